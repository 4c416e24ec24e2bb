// Shows one message box through the platform's stand-in and prints what it
// answered. The tests start copies of it beside the dialog library, beside a
// library without the export, and alone.
#include "platform/MessageBox.h"

#include <cstdio>

int main() {
  std::printf("%d\n",
              MessageBoxA(nullptr, "Certificado j\xC3\xA1 existe.", "Aviso", MB_ICONINFORMATION));
  return 0;
}
