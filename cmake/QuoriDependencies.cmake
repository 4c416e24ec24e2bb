# Locates the libraries the host links. With QUORI_STATIC_DEPS the heavy ones
# (libcrypto, Crypto++, jsoncpp, Boost) are linked from their static archives:
# the host starts once per request, and every shared object costs start-up time.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

if(QUORI_STATIC_DEPS)
  set(Boost_USE_STATIC_LIBS ON)
endif()
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system locale)

function(quori_find_lib var)
  # quori_find_lib(VAR static-name shared-name header-dir)
  set(static_name ${ARGV1})
  set(shared_name ${ARGV2})
  if(QUORI_STATIC_DEPS)
    find_library(${var} NAMES ${static_name} ${shared_name} REQUIRED)
  else()
    find_library(${var} NAMES ${shared_name} REQUIRED)
  endif()
endfunction()

quori_find_lib(QUORI_LIBCRYPTO libcrypto.a crypto)
quori_find_lib(QUORI_LIBCRYPTOPP libcryptopp.a cryptopp)
# Debian ships jsoncpp as a shared object only.
find_library(QUORI_LIBJSONCPP NAMES jsoncpp REQUIRED)

add_library(quori_deps_openssl INTERFACE)
target_link_libraries(quori_deps_openssl INTERFACE ${QUORI_LIBCRYPTO} ${CMAKE_DL_LIBS} Threads::Threads)

add_library(quori_deps_cryptopp INTERFACE)
target_link_libraries(quori_deps_cryptopp INTERFACE ${QUORI_LIBCRYPTOPP})

add_library(quori_deps_jsoncpp INTERFACE)
target_include_directories(quori_deps_jsoncpp INTERFACE /usr/include/jsoncpp)
target_link_libraries(quori_deps_jsoncpp INTERFACE ${QUORI_LIBJSONCPP})

# easylogging++ ships as a header and a source file to compile in.
add_library(quori_easylogging STATIC /usr/include/easylogging++.cc)
target_include_directories(quori_easylogging SYSTEM PUBLIC /usr/include)
target_compile_options(quori_easylogging PRIVATE -w)
target_compile_definitions(quori_easylogging PUBLIC
  ELPP_NO_DEFAULT_LOG_FILE
  ELPP_FEATURE_PERFORMANCE_TRACKING)
# The crash log is built in, but its signal handlers are installed by the
# program only when logging is on. Only the library and the two sources that
# touch crash handling (Common's LogConfiguration.cpp and CrashLog.cpp) see
# these.
set(QUORI_EASYLOGGING_CRASH_LOG ELPP_FEATURE_CRASH_LOG ELPP_DISABLE_DEFAULT_CRASH_HANDLING)
target_compile_definitions(quori_easylogging PRIVATE ${QUORI_EASYLOGGING_CRASH_LOG})
