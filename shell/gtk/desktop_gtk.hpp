#pragma once
// The desktop facilities of the shell on GTK: message dialogs, the blocking
// error box of a failed start, the file dialog the page may open, opening
// addresses and folders with the user's programs, the installer hand-over,
// and GLib's own log messages routed into the program's log.
#include <functional>
#include <string>

#include "base/json.hpp"
#include "shell/desktop.hpp"
#include "shell/dialogs.hpp"

typedef struct _GtkWidget GtkWidget;

namespace morva::shell::gtk {

class GtkDialogs final : public Dialogs {
 public:
  // `main` is the window dialogs attach to, or null.
  explicit GtkDialogs(GtkWidget* main = nullptr) : main_(main) {}
  void set_main(GtkWidget* main) { main_ = main; }

  // From any thread; the answer comes on the main thread.
  void show_message(MessageDialog dialog, std::function<void(bool accepted)> on_closed) override;
  void pick_path(PathDialog dialog, std::function<void(PathAnswer answer)> on_closed) override;

 private:
  void show_now(MessageDialog dialog, std::function<void(bool accepted)> on_closed);
  void pick_now(PathDialog dialog, std::function<void(PathAnswer answer)> on_closed);

  GtkWidget* main_;
};

// A modal error box without an owner window with the one OK button; returns
// when the user has closed it.
void show_blocking_error(const std::string& title, const std::string& text);

// The page's file dialog. Options (all optional): "title" text, "directory"
// and "multiple" booleans, "defaultPath" text. The answer is null when the
// user cancelled, else the chosen path, or a list of paths with "multiple".
// Fails with a text when the options are not readable.
Expected<void, std::string> open_file_dialog(GtkWidget* parent, const json::Json& options,
                                             std::function<void(json::Json answer)> on_answer);

// Opens an address with the default browser, or a folder given as an
// absolute path with the file manager.
class GioOpener final : public Opener {
 public:
  Expected<void, std::string> open(const std::string& target) override;
};

// Starts the downloaded package as a program of its own session, detached
// from the manager, which then leaves.
class DetachedInstaller final : public InstallerHandOver {
 public:
  Expected<void, std::string> start_installer(const std::filesystem::path& package) override;
};

// GLib, GTK and WebKit report through GLib's log; their messages go to the
// program's log under the window-system target, or the web-view target for
// WebKit's domains.
void route_glib_logs(std::string_view window_system_target, std::string_view web_view_target);

}  // namespace morva::shell::gtk
