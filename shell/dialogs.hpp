#pragma once
// Native message dialogs and pickers of a folder or a file. A dialog is
// shown without waiting: the answer arrives later through the callback, on
// the window system's thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"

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

struct PathDialog {
  enum class Kind { Folder, File };

  // One kind of file the file picker offers, e.g. {"MSIX", {"*.msix"}}.
  struct Filter {
    std::string name;
    std::vector<std::string> patterns;
  };

  Kind kind = Kind::Folder;
  std::string title;
  // The folder it opens at; empty: the system's choice.
  std::string start_folder;
  // The file picker only; none: every file.
  std::vector<Filter> filters;
  bool attach_to_main = true;
};

// The chosen path; none when the dialog was cancelled; the reason when the
// chosen item is not a path of the file system.
using PathAnswer = Expected<std::optional<std::string>, std::string>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `on_closed(true)` when the accept button was pressed; false for the
  // other button and for every other way of closing the dialog.
  virtual void show_message(MessageDialog dialog, std::function<void(bool accepted)> on_closed) = 0;
  // Lets the user pick one folder or one file.
  virtual void pick_path(PathDialog dialog, std::function<void(PathAnswer answer)> on_closed) = 0;
};

}  // namespace morva::shell
