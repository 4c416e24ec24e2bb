// The dialog library's exported entry points, as the host calls them.
//
// Every text is a NUL-terminated byte string (UTF-8). A "buffer" is a block of
// kDialogBufferSize bytes that the caller provides, filled with zero bytes; the
// library always ends the text it writes there with a NUL inside the block.
// A chosen text that does not fit (kDialogBufferSize bytes or more) is never
// cut: the dialog answers as cancelled instead.
//
// The W entry points take the same arguments as wide texts (buffers of
// kDialogBufferSize wide characters).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quori::ui {

constexpr std::size_t kDialogBufferSize = 2048;

// PIN or password entry: the entered text goes into buffer. 1 when something
// was entered, 0 when the user cancelled.
using GetUserPinProc = std::int32_t(char* buffer, const char* prompt, const char* label);
// The same with a second, confirming entry that must match the first.
using GetUserPinConfProc = std::int32_t(char* buffer, const char* prompt, const char* confirmLabel);
// File choice: buffer holds the proposed path on entry and the chosen path on
// return ("" when the user cancelled). 1 when a file was chosen, else 0.
using GetFilePathProc = std::int32_t(char* buffer);
// Choice of several files of one folder: folderBuffer receives the folder
// (ending in "/"), *fileList is set to the chosen names separated by "|", or
// left untouched (null) when the user cancelled. The list belongs to the
// library and stays valid until the next call; the caller never releases it.
// Returns the number of chosen files.
using GetMutipleFilePathsProc = std::int32_t(char* folderBuffer, char** fileList);
// File choice with the file's password. 1 when answered, 0 when cancelled
// (both buffers then hold "").
using GetFileWithPasswordProc = std::int32_t(char* pathBuffer, char* passwordBuffer);
// The password policy of the entries that follow; returns the previous one.
using SetPasswordPolicyProc = std::int32_t(std::int32_t policy);
// Two values of the caller, kept by the library; returns 1.
using SetFingerPrintAndSerialProc = std::int32_t(std::int32_t fingerprint, std::int32_t serial);
// JSON command: request is a JSON object text; *reply is set to the answer, a
// text allocated with new[] that the caller releases with delete[], or left
// untouched (null) when there is no answer. Returns 1 when a reply was set.
using ExecuteCommandProc = std::int32_t(const char* request, char** reply);
// The platform's message box: text under caption, with the style bits of type
// (0x40: information). It asks nothing: no script line is used; without a
// script it is shown on the display, if there is one. owner is not used.
// Returns 1 (IDOK).
using MessageBoxAProc = std::int32_t(void* owner, const char* text, const char* caption,
                                     std::uint32_t type);

using GetUserPinWProc = std::int32_t(wchar_t* buffer, const wchar_t* prompt, const wchar_t* label);
using GetUserPinConfWProc = std::int32_t(wchar_t* buffer, const wchar_t* prompt,
                                         const wchar_t* confirmLabel);
using GetFilePathWProc = std::int32_t(wchar_t* buffer);
using GetMutipleFilePathsWProc = std::int32_t(wchar_t* folderBuffer, wchar_t** fileList);
using GetFileWithPasswordWProc = std::int32_t(wchar_t* pathBuffer, wchar_t* passwordBuffer);

}  // namespace quori::ui
