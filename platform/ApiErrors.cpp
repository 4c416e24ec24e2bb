#include "platform/ApiErrors.h"

#include "platform/WinError.h"

#include <cerrno>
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
    default:
      return ERROR_WRITE_FAULT;
  }
}

DWORD ApiErrors::current() {
  try {
    throw;
  } catch (const std::system_error& e) {
    return e.code().category() == std::generic_category() ? fromErrno(e.code().value()) : NTE_FAIL;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return NTE_FAIL;
  }
}

void ApiErrors::setLastError(DWORD code) { SetLastError(code); }

}  // namespace platform
