// The platform's message box, shown by the dialog library.
#pragma once

#include "platform/WinTypes.h"

// Styles and answers of the message box.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;

// Shows text under caption through the export "MessageBoxA" of the dialog
// library beside the executable (libQuoriSignerHostUI.so), which records the
// call and shows it on the user's display; the box asks nothing. Returns what
// the library answers (IDOK), or 0 when the library or its export is missing
// and nothing was shown. owner is passed on; no window is ever needed.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
