/*
 * Checks how PKCS#11 return codes become error text, which module paths may be loaded, and how
 * users of one loaded module share its initialization. The loading tests call loadPkcs11Module and
 * compare its entry points with what dlsym gives, or expect its single refusal message. The
 * initialization tests nest Pkcs11Initialization objects and read the mock's call counts to see
 * when C_Initialize and C_Finalize really reach the library. That library is state shared by the
 * whole process, so scopes and the order of declarations decide what each check sees.
 */
#include "signer/HardwareException.h"
#include "signer/Pkcs11Call.h"
#include "signer/Pkcs11Initialization.h"
#include "signer/Pkcs11Module.h"
#include "signer/Pkcs11ModulePolicy.h"

#include "support/MockPkcs11Token.h"
#include "support/ScopedEnvironment.h"
#include "support/SoftHsmToken.h"
#include "support/TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using quori::signer::ckrName;
using quori::signer::HardwareException;
using quori::signer::loadPkcs11Module;
using quori::signer::Pkcs11Initialization;
using quori::signer::Pkcs11Module;
using quori::signer::pkcs11ModuleRefusal;
using quori::test::MockPkcs11Token;
using quori::test::ScopedEnvironment;
using quori::test::TempDir;

namespace {

// The standard's name of each value, spelled by the header's own macro.
#define NAMED(rv) \
  { rv, #rv }

// The # operator turns the argument into text before the macro is expanded, so #rv yields the CKR_
// name and not its number.
TEST(ReturnCodeNames, NamedValuesCarryTheStandardName) {
  const std::pair<CK_RV, const char*> named[] = {
      NAMED(CKR_HOST_MEMORY),
      NAMED(CKR_GENERAL_ERROR),
      NAMED(CKR_FUNCTION_FAILED),
      NAMED(CKR_ARGUMENTS_BAD),
      NAMED(CKR_ATTRIBUTE_READ_ONLY),
      NAMED(CKR_ATTRIBUTE_SENSITIVE),
      NAMED(CKR_ATTRIBUTE_TYPE_INVALID),
      NAMED(CKR_ATTRIBUTE_VALUE_INVALID),
      NAMED(CKR_DEVICE_ERROR),
      NAMED(CKR_DEVICE_MEMORY),
      NAMED(CKR_DEVICE_REMOVED),
      NAMED(CKR_FUNCTION_CANCELED),
      NAMED(CKR_FUNCTION_NOT_SUPPORTED),
      NAMED(CKR_KEY_HANDLE_INVALID),
      NAMED(CKR_KEY_SIZE_RANGE),
      NAMED(CKR_KEY_TYPE_INCONSISTENT),
      NAMED(CKR_KEY_FUNCTION_NOT_PERMITTED),
      NAMED(CKR_MECHANISM_INVALID),
      NAMED(CKR_MECHANISM_PARAM_INVALID),
      NAMED(CKR_OBJECT_HANDLE_INVALID),
      NAMED(CKR_OPERATION_ACTIVE),
      NAMED(CKR_PIN_INCORRECT),
      NAMED(CKR_PIN_EXPIRED),
      NAMED(CKR_PIN_LOCKED),
      NAMED(CKR_SESSION_CLOSED),
      NAMED(CKR_SESSION_HANDLE_INVALID),
      NAMED(CKR_SESSION_READ_ONLY),
      NAMED(CKR_SESSION_READ_ONLY_EXISTS),
      NAMED(CKR_TEMPLATE_INCOMPLETE),
      NAMED(CKR_TEMPLATE_INCONSISTENT),
      NAMED(CKR_TOKEN_NOT_RECOGNIZED),
      NAMED(CKR_TOKEN_WRITE_PROTECTED),
      NAMED(CKR_USER_ALREADY_LOGGED_IN),
      NAMED(CKR_USER_NOT_LOGGED_IN),
      NAMED(CKR_USER_PIN_NOT_INITIALIZED),
      NAMED(CKR_USER_TYPE_INVALID),
      NAMED(CKR_USER_TOO_MANY_TYPES),
      NAMED(CKR_BUFFER_TOO_SMALL),
      NAMED(CKR_CRYPTOKI_NOT_INITIALIZED),
  };
  // std::hex only shapes the message printed on a failure; ckrName is still given the plain value.
  for (const auto& [rv, name] : named) EXPECT_EQ(ckrName(rv), name) << std::hex << rv;
}

// Values without a name, success included, become their decimal number in parentheses: 0x104 is
// 260, so the text is "(260)". In the last row 0x31 alone is CKR_DEVICE_MEMORY, so a lookup that
// masked off the vendor bit would wrongly give a name instead of "(2147483697)".
TEST(ReturnCodeNames, OtherValuesAreShownInDecimal) {
  const std::pair<CK_RV, const char*> unnamed[] = {
      {0x104, "(260)"},  // CKR_USER_ANOTHER_ALREADY_LOGGED_IN
      {0x191, "(401)"},  // CKR_CRYPTOKI_ALREADY_INITIALIZED
      {CKR_OK, "(0)"},
      {CKR_CANCEL, "(1)"},
      {CKR_PIN_INVALID, "(161)"},
      {CKR_VENDOR_DEFINED, "(2147483648)"},
      {CKR_VENDOR_DEFINED + 0x31, "(2147483697)"},  // the low bits of a named value do not count
  };
  for (const auto& [rv, text] : unnamed) EXPECT_EQ(ckrName(rv), text) << std::hex << rv;
}

// The function part, with its space and parentheses, disappears when the function is empty. An
// unnamed code keeps its own parentheses, which is why 0x104 in "sign" reads "(260) (sign)".
TEST(HardwareExceptionText, NameThenFunctionInParentheses) {
  struct Case {
    CK_RV rv;
    const char* function;
    const char* text;
  };
  const Case cases[] = {
      {CKR_MECHANISM_INVALID, "signInit", "CKR_MECHANISM_INVALID (signInit)"},
      {CKR_PIN_INCORRECT, "", "CKR_PIN_INCORRECT"},
      {CKR_DEVICE_MEMORY, "createObject", "CKR_DEVICE_MEMORY (createObject)"},
      {0x104, "sign", "(260) (sign)"},
      {0x104, "", "(260)"},
  };
  for (const auto& c : cases) {
    try {
      throw HardwareException(c.rv, c.function);
    } catch (const std::exception& e) {  // a standard exception, caught as one
      EXPECT_STREQ(e.what(), c.text);
      // The reference keeps the thrown object's dynamic type, so the cast can get back to the
      // return code. The assertion must come before the pointer is used, since a failed cast gives
      // null.
      const auto* hardware = dynamic_cast<const HardwareException*>(&e);
      ASSERT_NE(hardware, nullptr);
      EXPECT_EQ(hardware->returnValue(), c.rv);
    }
  }
}

// A failure at a call site shows users the function as they have always read
// it and keeps the Cryptoki name, file and line for the log.
TEST(HardwareExceptionText, ACallSiteNamesTheCallForTheLog) {
  struct Case {
    quori::signer::Pkcs11CallSite site;
    CK_RV rv;
    const char* text;
  };
  const Case cases[] = {
      {PKCS11_SITE(SignInit), CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID (signInit)"},
      {PKCS11_SITE(GetSlotList), CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR (getSlotList)"},
      {PKCS11_SITE(Sign), 0x104, "(260) (sign)"},
      {PKCS11_SITE(Initialize), CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
      {PKCS11_SITE(Login), CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {PKCS11_SITE(Logout), CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
  };
  // Initialize, Login and Logout are shown without a function, while the log text names the
  // function for those sites too. The log gives the bare file name without folders, and the
  // expected line comes from the site itself, so rows can be moved without touching the
  // expectations.
  for (const auto& c : cases) {
    const HardwareException e(c.rv, c.site);
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(e.returnValue(), c.rv);
    EXPECT_EQ(e.function(), c.site.function);
    EXPECT_EQ(e.logText(), std::string(c.site.function) + ": " + ckrName(c.rv) +
                               " (Pkcs11LoaderTest.cpp:" + std::to_string(c.site.line) + ")");
  }
  // Without a call site there is nothing more to log than the text.
  const HardwareException bare(CKR_PIN_INCORRECT, "");
  EXPECT_EQ(bare.function(), "");
  EXPECT_EQ(bare.logText(), "CKR_PIN_INCORRECT");
}

// Passes only if loading throws a runtime_error with the one general message; the particular
// reason has to be asked of pkcs11ModuleRefusal. The HardwareException handler stands first so
// that such an error counts as a failure here even if it is a runtime_error as well.
void expectNotLoaded(const std::string& path) {
  try {
    loadPkcs11Module(path);
    ADD_FAILURE() << "loaded " << path;
  } catch (const HardwareException& e) {
    ADD_FAILURE() << path << ": " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Module not loaded") << path;
  }
}

TEST(ModuleLoader, OnlyAnAbsolutePathToARegularFileIsLoaded) {
  TempDir dir;
  quori::test::writeFile(dir.file("notes.so"), "not a library\n");
  // The path is worked out from the current folder, and the assertion below proves that it leads
  // to a file. Without that, the relative cases could be refused merely because nothing is there.
  const std::string relativeToHere =
      std::filesystem::relative(MockPkcs11Token::modulePath(), std::filesystem::current_path())
          .string();
  ASSERT_TRUE(quori::test::fileExists(relativeToHere));
  for (const std::string& path : {
           std::string(""),
           std::string("libquori_mock_pkcs11.so"),  // would be a library search
           relativeToHere,                          // exists, but relative
           "./" + relativeToHere,
           dir.path(),  // a folder
           dir.file("missing.so"),
           dir.file("notes.so"),  // a file that is no library
       }) {
    expectNotLoaded(path);
  }
  // The same file under the path modulePath() gives does load, so the two relative refusals above
  // come from the spelling and not from the file.
  EXPECT_NO_THROW(loadPkcs11Module(MockPkcs11Token::modulePath()));
}

// Modules nobody but root can have put in place, and those the rule refuses
// even for root: the library's constructor (it writes a marker file) must
// never run, whatever path names it.
TEST(ModuleLoader, OnlyModulesNobodyButRootCanChangeAreLoaded) {
  namespace fs = std::filesystem;
  TempDir writable;
  TempDir trusted;  // the test aid names it: owned by this user, 0700
  ScopedEnvironment environment;
  // Set before the first load because the loader is to accept this folder during the test. The
  // folder does not lift the ban on group or world write permission: others-write.so is refused in
  // it, while mock.so loads from it at the end.
  environment.set("QUORI_TEST_PKCS11_MODULE_DIR", trusted.path());
  // A constructor runs inside dlopen, so the marker's path has to be in the environment before any
  // load is tried.
  environment.set("QUORI_HOSTILE_MARKER", writable.file("constructor-ran"));
  fs::create_directory(writable.file("shared"));
  // Sets the mode outright, because create_directory is subject to the umask, which usually
  // removes the write permission this case depends on.
  fs::permissions(writable.file("shared"), fs::perms::all);  // others may write, as in /tmp
  fs::copy_file(QUORI_HOSTILE_MODULE, writable.file("shared/hostile.so"));
  fs::copy_file(QUORI_HOSTILE_MODULE, trusted.file("others-write.so"));
  // The add option keeps the copied permissions and sets one more bit, so the file stays readable
  // and the write bit is the only thing wrong with it.
  fs::permissions(trusted.file("others-write.so"), fs::perms::others_write, fs::perm_options::add);
  fs::copy_file(QUORI_HOSTILE_MODULE, trusted.file("group-writes.so"));
  fs::permissions(trusted.file("group-writes.so"), fs::perms::group_write, fs::perm_options::add);
  // The link lies in the accepted folder but its target does not. The expected reason names the
  // target's folder, so the rule has to follow the link and not judge the place where it lies.
  fs::create_symlink(writable.file("shared/hostile.so"), trusted.file("link.so"));
  fs::copy_file(QUORI_HOSTILE_MODULE, trusted.file("other-owner.so"));
  const bool root = geteuid() == 0;
  // Only root may give a file to another user. For anyone else the copy keeps the current owner,
  // so this case is neither set up nor checked.
  if (root) {
    ASSERT_EQ(chown(trusted.file("other-owner.so").c_str(), 65534, 65534), 0);
  }

  const struct {
    const char* name;
    std::string path;
    std::string reason;  // a part of the refusal
  } refused[] = {
      {"in a folder others may write to", writable.file("shared/hostile.so"),
       "writable by its group or others"},
      {"a file others may write to", trusted.file("others-write.so"),
       "writable by its group or others"},
      {"a file its group may write to", trusted.file("group-writes.so"),
       "writable by its group or others"},
      {"a link to a file in a folder others may write to", trusted.file("link.so"),
       "folder " + writable.file("shared") + " writable by its group or others"},
      {"a copy of a system module in a temporary folder", writable.file("shared/softhsm.so"),
       "writable"},
  };
  // The table holds only paths, so this copy may come after it, but it must come before the loop.
  // copy_file follows a link at the source, so a regular file is created.
  fs::copy_file(quori::test::SoftHsmToken::kModule, writable.file("shared/softhsm.so"));
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    // The rule is asked first and the loader second, which shows that loadPkcs11Module acts on the
    // refusal and does not leave it to its callers.
    const std::string refusal = pkcs11ModuleRefusal(r.path);
    EXPECT_NE(refusal, "");
    // Run by another user, the first fault found is the owner.
    if (root) {
      EXPECT_NE(refusal.find(r.reason), std::string::npos) << refusal;
    }
    expectNotLoaded(r.path);
  }
  if (root) {
    expectNotLoaded(trusted.file("other-owner.so"));
  }
  // A loader that opened the library first and refused it afterwards would throw the same message
  // and pass every check above. Only the marker tells the two apart, so it is looked for after all
  // the attempts.
  EXPECT_FALSE(quori::test::fileExists(writable.file("constructor-ran")))
      << "the library's code ran";

  // The system's own module (through the link Debian installs), which p11-kit
  // registers, and a module the test aid names.
  EXPECT_EQ(pkcs11ModuleRefusal(quori::test::SoftHsmToken::kModule), "");
  EXPECT_EQ(pkcs11ModuleRefusal("/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"), "");
  fs::copy_file(MockPkcs11Token::modulePath(), trusted.file("mock.so"));
  EXPECT_NO_THROW(loadPkcs11Module(trusted.file("mock.so")));
}

// The path string is the cache key. The link and its target get separate entries, each reporting
// its own path, although dlopen maps the file once and both share the same addresses.
TEST(ModuleLoader, ModulesAreCachedByTheirPathAsGiven) {
  TempDir dir;
  ScopedEnvironment environment;
  environment.set("QUORI_TEST_PKCS11_MODULE_DIR", dir.path());
  const std::string original = dir.file("copy.so");
  const std::string link = dir.file("link.so");
  std::filesystem::copy_file(MockPkcs11Token::modulePath(), original);
  std::filesystem::create_symlink(original, link);

  const Pkcs11Module first = loadPkcs11Module(original);
  const Pkcs11Module second = loadPkcs11Module(link);
  EXPECT_EQ(first.path(), original);
  EXPECT_EQ(second.path(), link);
  // Two spellings, one library in memory.
  EXPECT_EQ(first.C_OpenSession.address(), second.C_OpenSession.address());

  // With both names gone from the disk, only the cache can answer. "/./copy.so" would have led to
  // the same file but is a different string, so it misses the cache, and the loader finds nothing
  // to open.
  std::filesystem::remove(link);
  std::filesystem::remove(original);
  // A path loaded before is answered from the cache, without the file...
  const Pkcs11Module again = loadPkcs11Module(original);
  EXPECT_EQ(again.path(), original);
  EXPECT_EQ(again.C_Sign.address(), first.C_Sign.address());
  EXPECT_EQ(loadPkcs11Module(link).C_Sign.address(), first.C_Sign.address());
  // ...a new spelling of it is not.
  expectNotLoaded(dir.path() + "/./copy.so");
}

TEST(ModuleLoader, EntryPointsAreResolvedByName) {
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  // RTLD_NOLOAD gives a handle only if the library is already in memory, so a null here would mean
  // the loader had not kept it open. The handle takes a reference, which the dlclose at the end
  // gives back.
  void* library = dlopen(MockPkcs11Token::modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(module.C_FindObjectsFinal.address()),
            dlsym(library, "C_FindObjectsFinal"));
  EXPECT_EQ(reinterpret_cast<void*>(module.C_Decrypt.address()), dlsym(library, "C_Decrypt"));
  EXPECT_STREQ(module.C_Decrypt.name(), "C_Decrypt");
  dlclose(library);
}

// The call has to throw. Merely returning CKR_FUNCTION_NOT_SUPPORTED is a failure here, because a
// caller could overlook a returned code.
void expectMissing(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const HardwareException& e) {
    EXPECT_EQ(e.what(), text);
    EXPECT_EQ(e.returnValue(), static_cast<CK_RV>(CKR_FUNCTION_NOT_SUPPORTED));
  }
}

// A module lacking one function still loads, and the gap shows only when that function is called.
// The message then carries the full entry point name, C_ included, unlike the "signInit" form that
// call sites produce.
TEST(ModuleLoader, AMissingEntryPointIsReportedByNameNotCalled) {
  MockPkcs11Token mock;
  const Pkcs11Module module =
      loadPkcs11Module(MockPkcs11Token::moduleWithoutFindObjectsFinalPath());
  EXPECT_FALSE(module.C_FindObjectsFinal.available());
  EXPECT_TRUE(module.C_FindObjectsInit.available());

  // The rest of the module works.
  Pkcs11Initialization initialization(module);
  CK_SESSION_HANDLE session = 0;
  ASSERT_EQ(module.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
  // A null template with a count of 0 matches every object. The search stays active because its
  // final call cannot be made, and closing the session must succeed all the same.
  ASSERT_EQ(module.C_FindObjectsInit(session, nullptr, 0), CKR_OK);
  expectMissing([&] { module.C_FindObjectsFinal(session); },
                "CKR_FUNCTION_NOT_SUPPORTED (C_FindObjectsFinal)");
  EXPECT_EQ(module.C_CloseSession(session), CKR_OK);
}

TEST(ModuleLoader, ALibraryThatIsNoModuleFailsAtItsFirstCall) {
  // Loading succeeds (it is a library); using it reports what it lacks.
  const Pkcs11Module module = loadPkcs11Module(quori::test::binDir() + "/libQuoriSignerHostUI.so");
  expectMissing([&] { Pkcs11Initialization initialization(module); },
                "CKR_FUNCTION_NOT_SUPPORTED (C_Initialize)");
  CK_ULONG count = 0;
  expectMissing([&] { module.C_GetSlotList(CK_TRUE, nullptr, &count); },
                "CKR_FUNCTION_NOT_SUPPORTED (C_GetSlotList)");

  // A default-constructed module has no entry points at all and must fail in the same way. The
  // handle 1 given to C_Logout is arbitrary, since no library is reached.
  const Pkcs11Module none;
  expectMissing([&] { Pkcs11Initialization initialization(none); },
                "CKR_FUNCTION_NOT_SUPPORTED (C_Initialize)");
  expectMissing([&] { none.C_Logout(1); }, "CKR_FUNCTION_NOT_SUPPORTED (C_Logout)");
}

// Returns the result code of the call, not the count. With a null list C_GetSlotList only reports
// a number, which makes it a cheap probe: CKR_OK while the module is up,
// CKR_CRYPTOKI_NOT_INITIALIZED once it has been finalized.
CK_RV slotCount(const Pkcs11Module& module) {
  CK_ULONG count = 0;
  return module.C_GetSlotList(CK_TRUE, nullptr, &count);
}

TEST(ModuleInitialization, ASecondUserDoesNotFinalizeTheFirst) {
  MockPkcs11Token mock;
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  {
    Pkcs11Initialization first(module);
    CK_SESSION_HANDLE session = 0;
    // C_Finalize would end this session, so closing it with CKR_OK after the inner block shows
    // that the second user's end did not reach the library.
    ASSERT_EQ(module.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    {
      Pkcs11Initialization second(module);
      EXPECT_EQ(slotCount(module), CKR_OK);
    }
    // The first user's session survived the second user's end.
    EXPECT_EQ(slotCount(module), CKR_OK);
    EXPECT_EQ(module.C_CloseSession(session), CKR_OK);
  }
  EXPECT_EQ(slotCount(module), CKR_CRYPTOKI_NOT_INITIALIZED);
  // The first user makes the only call and the second just joins. Since failed calls are counted
  // too, a total of 1 also rules out a second C_Initialize that was answered with "already
  // initialized" and ignored.
  EXPECT_EQ(mock.count("C_Initialize"), 1u);
  EXPECT_EQ(mock.countOk("C_Initialize"), 1u);
  EXPECT_EQ(mock.countOk("C_Finalize"), 1u);

  // A later user starts the module again.
  Pkcs11Initialization later(module);
  EXPECT_EQ(slotCount(module), CKR_OK);
  EXPECT_EQ(mock.countOk("C_Initialize"), 2u);
}

TEST(ModuleInitialization, EachShareIsGivenBackOnce) {
  MockPkcs11Token mock;
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  // The shares run: kept 1, early 2, back to 1 on the first release and still 1 after the repeated
  // one, moved 2, then 2 through both moves, and 1 when the block ends. If a repeated release or a
  // moved-from object gave back a share, the count would reach 0 and finalize the module under
  // kept.
  Pkcs11Initialization kept(module);
  {
    Pkcs11Initialization early(module);
    early.release();
    early.release();
    EXPECT_FALSE(early.held());
    Pkcs11Initialization moved(module);
    Pkcs11Initialization target(std::move(moved));
    Pkcs11Initialization assigned;
    assigned = std::move(target);
    EXPECT_TRUE(assigned.held());
  }
  // Only the shares taken were given back: the module is still up.
  EXPECT_EQ(slotCount(module), CKR_OK);
  EXPECT_EQ(mock.count("C_Finalize"), 0u);
  // The last share finalizes the module at once, without waiting for the destructor, which then
  // has nothing left to give back.
  kept.release();
  EXPECT_EQ(slotCount(module), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST(ModuleInitialization, SpellingsOfOnePathShareTheCount) {
  MockPkcs11Token mock;
  TempDir dir;
  const std::string link = dir.file("mock-link.so");
  std::filesystem::create_symlink(MockPkcs11Token::modulePath(), link);
  const Pkcs11Module direct = loadPkcs11Module(MockPkcs11Token::modulePath());
  const Pkcs11Module linked = loadPkcs11Module(link);

  // The cache treats the two paths as different modules, but the count must belong to the library
  // they share. It goes 1, 2, 1 here; with a count for each path, the end of viaPath would
  // finalize the module while viaLink still used it.
  Pkcs11Initialization viaLink(linked);
  { Pkcs11Initialization viaPath(direct); }
  EXPECT_EQ(slotCount(linked), CKR_OK);
  EXPECT_EQ(mock.count("C_Initialize"), 1u);
  EXPECT_EQ(mock.count("C_Finalize"), 0u);
}

TEST(ModuleInitialization, AModuleInitializedElsewhereIsLeftInitialized) {
  MockPkcs11Token mock;
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  void* library = dlopen(MockPkcs11Token::modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  // Calling through dlsym goes around Pkcs11Initialization, whose count therefore knows nothing of
  // this start.
  auto initialize = reinterpret_cast<CK_C_Initialize>(dlsym(library, "C_Initialize"));
  auto finalize = reinterpret_cast<CK_C_Finalize>(dlsym(library, "C_Finalize"));
  ASSERT_EQ(initialize(nullptr), CKR_OK);  // another part of the process

  {
    Pkcs11Initialization ours(module);  // CKR_CRYPTOKI_ALREADY_INITIALIZED is no failure
    EXPECT_EQ(slotCount(module), CKR_OK);
  }
  EXPECT_EQ(slotCount(module), CKR_OK);
  EXPECT_EQ(mock.count("C_Finalize"), 0u);
  // Whoever started the module also ends it. CKR_OK confirms that it was still up, and the call
  // leaves the library uninitialized for its next user in this process.
  EXPECT_EQ(finalize(nullptr), CKR_OK);
  dlclose(library);
}

TEST(ModuleInitialization, AFailedStartTakesNoShare) {
  MockPkcs11Token::Options failing;
  failing.failures = {{"C_Initialize", CKR_DEVICE_ERROR}};
  MockPkcs11Token mock(failing);
  const Pkcs11Module module = loadPkcs11Module(MockPkcs11Token::modulePath());
  try {
    Pkcs11Initialization initialization(module);
    ADD_FAILURE() << "C_Initialize failure not reported";
  } catch (const HardwareException& e) {
    EXPECT_STREQ(e.what(), "CKR_DEVICE_ERROR");  // reported without a function name
  }
  // With the failure removed, the next user has to call C_Initialize again, giving 2 calls, and
  // its end finalizes the module. Had the failed attempt kept a share, the count would stay at 1
  // and the module would remain up after the block.
  mock.configure(MockPkcs11Token::Options{});
  {
    Pkcs11Initialization initialization(module);
    EXPECT_EQ(slotCount(module), CKR_OK);
  }
  EXPECT_EQ(mock.count("C_Initialize"), 2u);
  EXPECT_EQ(slotCount(module), CKR_CRYPTOKI_NOT_INITIALIZED);
}

}  // namespace
