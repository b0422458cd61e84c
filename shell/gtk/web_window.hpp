#pragma once
// A top-level GTK window holding one WebKit web view: the desktop window of
// shell::Window on Linux. The page is served from the embedded assets under
// the shell's own scheme; the script bridge carries calls in and answers and
// events out; the navigation policy and the refusal of new windows are the
// owner's callbacks.
//
// The object lives on the main thread; its shell::Window calls may come from
// any thread and are run there.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "shell/gtk/asset_server.hpp"
#include "shell/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace morva::shell::gtk {

// The origin of the embedded interface: "jxo://localhost". The scheme is
// registered as secure, so the page has a secure context.
inline constexpr std::string_view kAssetScheme = "jxo";
inline constexpr std::string_view kAssetHost = "localhost";

// Serves the embedded assets under the asset scheme for every web view of
// the process. Called once on the main thread before any web view exists.
void register_asset_scheme(const AssetServer& server);

// The address of a file of the embedded interface ("index.html").
std::string asset_url(std::string_view page);

struct WebWindowOptions {
  std::string label;
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  std::string start_url;
  // Only pages below this address may speak to the program; empty means the
  // embedded interface (asset_url("")).
  std::string interface_origin;
  std::string user_agent;
  std::string bridge_script;
};

enum class PageLoad { Started, Finished };

// The owner's side. Each runs on the main thread.
struct WebWindowHandlers {
  // A top-level navigation: true lets it go on.
  std::function<bool(const std::string& url)> navigation;
  // A request for a new window, always refused; this hears of it.
  std::function<void(const std::string& url)> new_window_refused;
  std::function<void(PageLoad)> page_load;
  // One message of the script bridge, as the page sent it.
  std::function<void(std::string message)> bridge_message;
  // The window system asks the window to close; the window never closes by
  // itself, the owner ends the program when it may.
  std::function<void()> close_requested;
};

class WebWindow final : public Window {
 public:
  // Builds the window hidden and starts loading the start address.
  static Expected<std::unique_ptr<WebWindow>, std::string> create(WebWindowOptions options, WebWindowHandlers handlers);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Switches off the web view's own browser features: the developer tools
  // and their keys, the default context menu, printing from the page and
  // zooming. The page still sees every key. Main thread only.
  Expected<void, std::string> disable_browser_accelerators();

  // Runs `script` in the page without waiting (main thread only).
  void run_script(const std::string& script);

  // The shell operations of the script bridge that act on the window itself:
  // "window:close", "window:minimize", "window:toggle_maximize",
  // "window:start_dragging", "window:scale_factor" and
  // "webview:internal_toggle_devtools". The JSON text of the answer, or the
  // failure. Main thread only.
  Expected<std::string, std::string> window_operation(std::string_view operation);

  GtkWidget* native() const { return window_; }

  std::string label() const override { return options_.label; }
  WindowResult show() override;
  WindowResult hide() override;
  WindowResult focus() override;
  WindowResult unminimize() override;
  WindowResult minimize() override;
  WindowResult request_close() override;
  WindowResult set_title(std::string title) override;
  Expected<bool, std::string> is_focused() override;
  WindowResult request_user_attention() override;
  // Sent while a document loads, the event reaches it once it has loaded.
  // The window sends its page its own resize ("window://resized") and focus
  // ("window://focus") events the same way.
  WindowResult emit(std::string_view event, std::string payload_json) override;
  WindowResult eval_script(std::string script) override;
  Expected<bool, std::string> is_maximized() override;
  WindowResult unmaximize() override;
  Expected<double, std::string> scale_factor() override;
  Expected<Point, std::string> outer_position() override;
  Expected<Extent, std::string> outer_size() override;
  Expected<std::optional<Area>, std::string> current_monitor_work_area() override;
  Expected<std::optional<Area>, std::string> primary_monitor_work_area() override;
  WindowResult set_min_size(std::optional<LogicalExtent> size) override;
  WindowResult set_size(LogicalExtent size) override;
  WindowResult set_resizable(bool resizable) override;
  WindowResult set_shadow(bool shadow) override;
  WindowResult set_position(Point position) override;

 private:
  WebWindow(WebWindowOptions options, WebWindowHandlers handlers);
  void build();
  int scale() const;
  void emit_drop(Point at);

  struct Signals;
  // The last pointer press in the page, which a drag starts from.
  struct Press {
    int button = 0;
    int x_root = 0;
    int y_root = 0;
    uint32_t time = 0;
  };

  WebWindowOptions options_;
  WebWindowHandlers handlers_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool accelerators_disabled_ = false;
  // Events sent while a document loads wait until it has loaded, so that
  // its listeners hear them.
  bool loading_ = true;
  std::vector<std::string> waiting_events_;
  std::optional<Press> press_;
  // The view's size the page last heard of (physical pixels).
  std::optional<Extent> view_size_;
  // Files dragged over the view: WebKit asks for the drag's data when it
  // enters, so the paths may come before the drop or, still on their way,
  // after it. Both belong to one drag context.
  struct DraggedFiles {
    const void* drag = nullptr;
    std::vector<std::string> paths;
  };
  struct PendingDrop {
    const void* drag = nullptr;
    Point at;
  };
  std::optional<DraggedFiles> dragged_;
  std::optional<PendingDrop> dropping_;
};

}  // namespace morva::shell::gtk
