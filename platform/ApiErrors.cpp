/*
 * Maps C++ exceptions and errno values to the interface's error codes and hands bytes to callers
 * by the size-query protocol. A catch block calls current(), which rethrows to learn the
 * exception's type and sends errno-style codes on to fromErrno(). The result goes to fail(), which
 * sets the last error.
 */
#include "platform/ApiErrors.h"

#include "platform/WinError.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

namespace platform {

DWORD ApiErrors::fromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
      return ERROR_READ_FAULT;
    // A file of the stores that is no regular file (a FIFO, a device), or
    // one too large to be a certificate, a key or their properties.
    case EINVAL:
      return ERROR_BAD_FILE_TYPE;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    default:
      return ERROR_WRITE_FAULT;
  }
}

DWORD ApiErrors::current() {
  try {
    // Needs an exception in flight: a bare throw without one ends the process through
    // std::terminate.
    throw;
  } catch (const std::system_error& e) {
    // Only generic-category codes are read as errno values; another category gives NTE_FAIL
    // whatever its number.
    return e.code().category() == std::generic_category() ? fromErrno(e.code().value()) : NTE_FAIL;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return NTE_FAIL;
  }
}

void ApiErrors::setLastError(DWORD code) { SetLastError(code); }

BOOL ApiErrors::copyOut(const std::string& bytes, void* data, DWORD* length) {
  if (!length) return fail(E_INVALIDARG, FALSE);
  const auto size = static_cast<DWORD>(bytes.size());
  if (!data) {
    *length = size;
    return TRUE;
  }
  if (*length < size) {
    *length = size;
    return fail(ERROR_MORE_DATA, FALSE);
  }
  // *length may exceed size here; it is lowered to the bytes really written.
  std::memcpy(data, bytes.data(), bytes.size());
  *length = size;
  return TRUE;
}

}  // namespace platform
