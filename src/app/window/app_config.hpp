#pragma once
// The compiled-in application configuration: the program's identity, its one
// window, the content security policy of the interface, the self-updater's
// settings and the shell operations the main window's page may call. Every
// value is fixed when the program is built; `generate_context` assembles it
// once at start and it stays read-only afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/self_update/manager_update.hpp"

namespace morva {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with decimal parts and no leading zeros; nothing else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string page;  // path within the embedded assets
  std::string title;
  double width = 0;  // inner size, logical pixels
  double height = 0;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool use_https_scheme = false;
  bool created_by_shell_at_start = true;
};

// One shell operation the page of the windows matching `window` may call.
struct GrantedOperation {
  std::string operation;
  std::string window;
};

struct AppConfig {
  std::string product_name;
  std::string package_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string dev_url;  // the development server; only development builds load from it
  std::vector<std::string> bundle_icons;
  std::vector<WindowConfig> windows;
  std::string csp;      // the production policy
  std::string dev_csp;  // the development policy
  UpdaterConfig updater;
  std::vector<GrantedOperation> granted;

  // The window entry with this label, or nullptr.
  const WindowConfig* find_window(std::string_view label) const;
  // Whether the page of window `label` may call the shell operation `operation`.
  bool is_granted(std::string_view operation, std::string_view label) const;
};

// The names of the shell operations granted to window "main", in grant order.
inline constexpr std::array<std::string_view, 10> kGrantedShellOperations = {
    "dialog:open",
    "event:listen",
    "event:unlisten",
    "process:restart",
    "webview:internal_toggle_devtools",
    "window:close",
    "window:minimize",
    "window:scale_factor",
    "window:start_dragging",
    "window:toggle_maximize",
};

// Builds the configuration. Throws std::runtime_error when one of the values
// parsed at build time (the development address, the version) does not parse;
// start-up treats that as fatal.
AppConfig generate_context();

}  // namespace morva
