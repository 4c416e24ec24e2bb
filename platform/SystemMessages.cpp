/*
 * Keeps a constant table from error code to English text and answers look-ups in it. find tries
 * the code as given and then, for a wrapped Win32 code, its low 16 bits; describe builds on find
 * and makes a text with the number where find has none. A caller that must tell a known code from
 * an unknown one, as FormatMessageW does, uses find; one that just prints uses describe. No state
 * changes between calls.
 */
#include "platform/SystemMessages.h"

#include "platform/WinError.h"

#include <cstdio>

namespace platform {

namespace {

// The place of an entry in the table does not affect the result as long as a code appears once,
// since lookUp takes the first match.
struct MessageEntry {
  DWORD code;
  // Keep it plain ASCII without a line break: FormatMessageW converts it from UTF-8 without
  // testing the result and appends the line break itself. Placeholders such as %1 are handed out
  // as they stand.
  const char* text;
};

// The system's English texts, as FormatMessage gives them.
constexpr MessageEntry kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_READ_FAULT, "The system cannot read from the specified device."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_INVALID_PASSWORD, "The specified network password is not correct."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_BAD_FILE_TYPE, "The file type being saved or retrieved has been blocked."},
    {ERROR_FILE_TOO_LARGE, "The file size exceeds the limit allowed and cannot be saved."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {NTE_BAD_UID, "Bad UID."},
    {NTE_BAD_HASH, "Bad Hash."},
    {NTE_BAD_KEY, "Bad Key."},
    {NTE_BAD_LEN, "Bad Length."},
    {NTE_BAD_DATA, "Bad Data."},
    {NTE_BAD_ALGID, "Invalid algorithm specified."},
    {NTE_BAD_FLAGS, "Invalid flags specified."},
    {NTE_BAD_TYPE, "Invalid type specified."},
    {NTE_BAD_KEY_STATE, "Key not valid for use in specified state."},
    {NTE_BAD_HASH_STATE, "Hash not valid for use in specified state."},
    {NTE_NO_KEY, "Key does not exist."},
    {NTE_NO_MEMORY, "Insufficient memory available for the operation."},
    {NTE_EXISTS, "Object already exists."},
    {NTE_PERM, "Access denied."},
    {NTE_NOT_FOUND, "Object was not found."},
    {NTE_BAD_PROVIDER, "Invalid provider specified."},
    {NTE_BAD_PROV_TYPE, "Invalid provider type specified."},
    {NTE_BAD_PUBLIC_KEY, "Provider's public key is invalid."},
    {NTE_BAD_KEYSET, "Keyset does not exist"},
    {NTE_PROV_TYPE_NOT_DEF, "Provider type not defined."},
    {NTE_KEYSET_NOT_DEF, "The keyset is not defined."},
    {NTE_BAD_KEYSET_PARAM, "The Keyset parameter is invalid."},
    {NTE_FAIL, "An internal error occurred."},
    {NTE_SILENT_CONTEXT,
     "Provider could not perform the action since the context was acquired as silent."},
    {NTE_INVALID_HANDLE, "The supplied handle is invalid."},
    {NTE_INVALID_PARAMETER, "The parameter is incorrect."},
    {NTE_BUFFER_TOO_SMALL, "The buffer supplied to a function was too small."},
    {NTE_NOT_SUPPORTED, "The requested operation is not supported."},
    {CRYPT_E_BAD_ENCODE, "An error occurred during encode or decode operation."},
    {CRYPT_E_NOT_FOUND, "Cannot find object or property."},
    {CRYPT_E_EXISTS, "The object or property already exists."},
    {CRYPT_E_NO_KEY_PROPERTY, "Cannot find the certificate and private key for decryption."},
    {CRYPT_E_ASN1_BADTAG, "ASN1 bad tag value met."},
};

// Scans the table from its start. The pointer returned is to a string literal, so callers may keep
// it and must not free it.
const char* lookUp(DWORD code) {
  for (const MessageEntry& entry : kMessages) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

}  // namespace

const char* SystemMessages::find(DWORD code) {
  // E_INVALIDARG (0x80070057) shows both steps: it has no entry of its own, its upper half matches
  // the wrapper test below, and its low half 0x57 is ERROR_INVALID_PARAMETER, which gives "The
  // parameter is incorrect."
  if (const char* text = lookUp(code)) return text;
  // HRESULT_FROM_WIN32: facility 7 with the severity bit set.
  if ((code & 0xFFFF0000u) == 0x80070000u) return lookUp(code & 0xFFFFu);
  return nullptr;
}

std::string SystemMessages::describe(DWORD code) {
  if (const char* text = find(code)) return text;
  // The longest result fits: 16 characters of fixed text, 8 hex digits and the terminator make 25
  // bytes.
  char unknown[32];
  std::snprintf(unknown, sizeof unknown, "Unknown error 0x%08X", static_cast<unsigned>(code));
  return unknown;
}

}  // namespace platform
