/*
 * Connects the shell's desktop services to GTK, GLib and POSIX: dialogs, opening addresses and
 * folders, starting an installer, and routing GLib's log. Apart from the blocking error box, a
 * dialog is shown with a heap-allocated answer object on its response signal; the handler later
 * takes that object back, releases the dialog and then calls the callback. GtkDialogs first moves
 * its work to the main thread, whereas open_file_dialog and show_blocking_error use GTK on the
 * calling thread, so they belong on the main thread.
 */
#include "shell/gtk/desktop_gtk.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "shell/gtk/main_thread.hpp"

extern char** environ;

namespace morva::shell::gtk {
namespace {

GtkMessageType message_type(MessageDialog::Level level) {
  switch (level) {
    case MessageDialog::Level::Info: return GTK_MESSAGE_INFO;
    case MessageDialog::Level::Warning: return GTK_MESSAGE_WARNING;
    case MessageDialog::Level::Error: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_WARNING;
}

// Carries the callback through the signal's untyped data pointer; dialog_response owns it from its
// first line on.
struct DialogAnswer {
  std::function<void(bool)> on_closed;
};

void dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogAnswer> answer(static_cast<DialogAnswer*>(data));
  // Disconnected before the dialog is destroyed, because data is freed when this function ends and
  // no further response may reach it. The callback runs last, with the dialog already gone.
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (answer->on_closed) answer->on_closed(response == GTK_RESPONSE_ACCEPT);
}

}  // namespace

// The posted work captures this, so the GtkDialogs object has to live until that work has run.
void GtkDialogs::show_message(MessageDialog spec, std::function<void(bool accepted)> on_closed) {
  // Callers may be on any thread; the dialog is made on the main thread,
  // without waiting for it.
  post_to_main([this, spec = std::move(spec), on_closed = std::move(on_closed)]() mutable {
    show_now(std::move(spec), std::move(on_closed));
  });
}

void GtkDialogs::show_now(MessageDialog spec, std::function<void(bool accepted)> on_closed) {
  GtkWindow* parent = spec.attach_to_main && main_ ? GTK_WINDOW(main_) : nullptr;
  // The message goes through %s, so a percent sign in it is shown and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(spec.level),
                                             GTK_BUTTONS_NONE, "%s", spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  if (spec.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.accept_label.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter accepts. Escape or closing the window gives a response other than ACCEPT, which
  // dialog_response reports as false.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(dialog_response), new DialogAnswer{std::move(on_closed)});
  gtk_widget_show(dialog);
}

void show_blocking_error(const std::string& title, const std::string& text) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // Runs a main loop of its own until the box is closed, so GTK must be initialised, but the
  // application's loop need not be running.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

namespace {

// A native chooser over `parent` (or none), opened at `start` when given.
GtkFileChooserNative* new_file_chooser(GtkWidget* parent, const std::string& title, bool directory,
                                       const std::string& start) {
  // The caller owns this reference, unlike that of a toplevel widget, so the response handlers
  // release it with g_object_unref. The null labels leave the button texts to GTK.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  return dialog;
}

struct FileDialogAnswer {
  bool multiple = false;
  std::function<void(json::Json)> on_answer;
};

// Gives null when cancelled, an array of paths when multiple was set, else one string. on_answer
// is called unchecked, so it must hold a function.
void file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialogAnswer> answer(static_cast<FileDialogAnswer*>(data));
  json::Json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json::Json paths = json::Json::array();
    for (GSList* item = files; item; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(files);
    if (answer->multiple)
      chosen = std::move(paths);
    else if (!paths.empty())
      chosen = paths.front();
  }
  g_object_unref(dialog);
  answer->on_answer(std::move(chosen));
}

struct PathDialogAnswer {
  std::function<void(PathAnswer)> on_closed;
};

// The one chosen item as a local path; a remote item has a URI only.
PathAnswer chosen_path(GtkFileChooser* chooser) {
  if (char* name = gtk_file_chooser_get_filename(chooser)) {
    std::string path(name);
    g_free(name);
    return std::optional<std::string>(std::move(path));
  }
  char* uri = gtk_file_chooser_get_uri(chooser);
  std::string text = uri ? fmt::format("not a local path: {}", uri) : std::string("nothing was chosen");
  g_free(uri);
  return std::unexpected(std::move(text));
}

void path_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PathDialogAnswer> answer(static_cast<PathDialogAnswer*>(data));
  // A success holding no path is the answer for a cancelled dialog.
  PathAnswer chosen = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_path(GTK_FILE_CHOOSER(dialog));
  g_object_unref(dialog);
  if (answer->on_closed) answer->on_closed(std::move(chosen));
}

}  // namespace

void GtkDialogs::pick_path(PathDialog spec, std::function<void(PathAnswer answer)> on_closed) {
  post_to_main([this, spec = std::move(spec), on_closed = std::move(on_closed)]() mutable {
    pick_now(std::move(spec), std::move(on_closed));
  });
}

void GtkDialogs::pick_now(PathDialog spec, std::function<void(PathAnswer answer)> on_closed) {
  GtkWidget* parent = spec.attach_to_main ? main_ : nullptr;
  GtkFileChooserNative* dialog =
      new_file_chooser(parent, spec.title, spec.kind == PathDialog::Kind::Folder, spec.start_folder);
  for (const PathDialog::Filter& filter : spec.filters) {
    GtkFileFilter* kind = gtk_file_filter_new();
    gtk_file_filter_set_name(kind, filter.name.c_str());
    for (const std::string& pattern : filter.patterns) gtk_file_filter_add_pattern(kind, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), kind);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(path_dialog_response), new PathDialogAnswer{std::move(on_closed)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Expected<void, std::string> open_file_dialog(GtkWidget* parent, const json::Json& options,
                                             std::function<void(json::Json answer)> on_answer) {
  // The options are read before the dialog is created, so a wrong type returns through TRY with
  // nothing to release and on_answer not called. An empty object gives a single-file dialog titled
  // Open.
  const json::Json* object = TRY(json::expect_object(options, "dialog options"));
  const std::string title = TRY(json::defaulted(*object, "title", json::read_string, std::string("Open")));
  const bool directory = TRY(json::defaulted(*object, "directory", json::read_bool, false));
  const bool multiple = TRY(json::defaulted(*object, "multiple", json::read_bool, false));
  const std::optional<std::string> start = TRY(json::nullable(*object, "defaultPath", json::read_string));
  GtkFileChooserNative* dialog = new_file_chooser(parent, title, directory, start.value_or(""));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  auto* answer = new FileDialogAnswer{multiple, std::move(on_answer)};
  g_signal_connect(dialog, "response", G_CALLBACK(file_dialog_response), answer);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return {};
}

Expected<void, std::string> GioOpener::open(const std::string& target) {
  std::string uri = target;
  if (target.starts_with('/')) {
    GError* error = nullptr;
    char* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (!file_uri) {
      std::string text = error ? error->message : "not a file name";
      if (error) g_error_free(error);
      return std::unexpected(text);
    }
    uri = file_uri;
    g_free(file_uri);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no program opens it";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return {};
}

Expected<void, std::string> DetachedInstaller::start_installer(const std::filesystem::path& package) {
  struct stat info {};
  if (::stat(package.c_str(), &info) != 0)
    return std::unexpected(fmt::format("{}: {}", package.string(), std::strerror(errno)));
  // The mask keeps the permission bits and drops the file type; the owner's execute bit is added,
  // so 0644 becomes 0744. A file with no execute bit could not be spawned below.
  if (::chmod(package.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0)
    return std::unexpected(fmt::format("{}: {}", package.string(), std::strerror(errno)));
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own detaches the installer from this program's terminal and process group, so
  // signals sent to that group do not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string program = package.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  // The error number is the return value, not errno. Success says that the installer was started,
  // not how it ends.
  const int failed = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::unexpected(fmt::format("start {}: {}", program, std::strerror(failed)));
  return {};
}

namespace {

// Views, not copies: the texts given to route_glib_logs must stay alive as long as GLib may log.
struct LogTargets {
  std::string_view window_system;
  std::string_view web_view;
};
LogTargets g_targets{};

// flags is a bit mask that can carry several bits, so the tests go from the most severe down.
log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

GLogWriterOutput write_glib_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    const auto* value = static_cast<const char*>(fields[i].value);
    if (!value) continue;
    const std::string_view text =
        fields[i].length < 0 ? std::string_view(value) : std::string_view(value, static_cast<size_t>(fields[i].length));
    if (key == "GLIB_DOMAIN") domain = text;
    if (key == "MESSAGE") message = text;
  }
  const bool web = domain.starts_with("WebKit") || domain.starts_with("JavaScriptCore");
  const std::string_view target = web ? g_targets.web_view : g_targets.window_system;
  // The text x from the domain Gtk becomes "Gtk: x"; without a domain the message stands alone.
  const std::string line = domain.empty() ? std::string(message) : fmt::format("{}: {}", domain, message);
  log::write(level_of(flags), target, nullptr, 0, line);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs(std::string_view window_system_target, std::string_view web_view_target) {
  // Set before the writer is installed, which reads them from its first call on. GLib takes a
  // writer function once per process, so this is to be called once.
  g_targets = {window_system_target, web_view_target};
  g_log_set_writer_func(write_glib_log, nullptr, nullptr);
}

}  // namespace morva::shell::gtk
