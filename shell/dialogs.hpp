#pragma once
// Native message dialogs. A dialog is shown without waiting: the answer
// arrives later through the callback, on the window system's thread.
#include <functional>
#include <optional>
#include <string>

namespace morva::shell {

struct MessageDialog {
  enum class Level { Info, Warning, Error };

  std::string title;
  std::string message;  // lines separated by line feeds
  Level level = Level::Warning;
  std::string accept_label;
  // None: a dialog with the accept button alone.
  std::optional<std::string> cancel_label;
  // Attach the dialog to the main window (when it exists).
  bool attach_to_main = true;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `on_closed(true)` when the accept button was pressed; false for the
  // other button and for every other way of closing the dialog.
  virtual void show_message(MessageDialog dialog, std::function<void(bool accepted)> on_closed) = 0;
};

}  // namespace morva::shell
