#pragma once

#include "QuoriSignerHostUI/DialogProvider.h"

#include <string>
#include <vector>

namespace quori::ui {

// The interactive dialogs, shown through zenity. Without a display (neither
// DISPLAY nor WAYLAND_DISPLAY set) or without zenity every dialog answers as
// cancelled. zenity's output comes back through a pipe; nothing reaches the
// host's standard output.
class ZenityDialogs : public DialogProvider {
 public:
  DialogAnswer pin(const std::string& prompt, const std::string& label) override;
  DialogAnswer confirmedPin(const std::string& prompt, const std::string& confirmLabel) override;
  DialogAnswer filePath(const std::string& initial) override;
  DialogAnswer filePaths() override;
  DialogAnswer fileWithPassword() override;
  DialogAnswer command(const std::string& request) override;
  // zenity --info, titled by the caption; returns when the user closed it.
  void inform(const std::string& text, const std::string& caption) override;

 private:
  // Runs zenity with args; true when the user confirmed (exit status 0), with
  // its output (one trailing line feed removed) in out.
  bool run(const std::vector<std::string>& args, std::string& out);
  bool ask(const std::string& question);
  void tell(const std::string& error);
};

}  // namespace quori::ui
