#pragma once

#include <string>
#include <vector>

namespace quori::ui {

// Appends every dialog call, as one JSON line, to the file that
// QUORI_DIALOG_RECORD names: {"function":NAME,"arguments":[...]}. Only the
// arguments the caller passed are recorded, never what the user answered.
class DialogRecorder {
 public:
  // Whether calls are recorded (QUORI_DIALOG_RECORD names a file): an
  // argument that is costly to quote is quoted only then.
  static bool recording();
  // arguments: each already a JSON value text (a quoted string or a number).
  static void record(const std::string& function, const std::vector<std::string>& arguments);
};

}  // namespace quori::ui
