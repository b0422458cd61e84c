/*
 * Puts a web view into a GTK window and joins the page to the program. The scheme callback serves
 * the interface from an AssetServer, so register_asset_scheme has to run before a window loads an
 * asset address. Page messages, navigation requests and window signals arrive in Signals, which
 * calls the owner's handlers; events for the page go through emit, which holds them back while a
 * page is loading. The shell::Window calls that touch GTK pass through call_on_main, so the
 * window's state is used on the main thread and has no lock.
 */
#include "shell/gtk/web_window.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log.hpp"
#include "shell/bridge.hpp"
#include "shell/gtk/dropped_files.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/log_targets.hpp"
#include "shell/window_events.hpp"

namespace morva::shell::gtk {
namespace {

// Borrowed from the caller of register_asset_scheme: the server has to live as long as pages can
// ask for assets.
const AssetServer* g_asset_server = nullptr;

void free_body(gpointer data) { delete static_cast<std::string*>(data); }

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded asset for %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The closing slash makes the comparison cover the whole host: a longer host name that merely
  // begins with kAssetHost does not match.
  const std::string origin = fmt::format("{}://{}/", kAssetScheme, kAssetHost);
  // Only the one host of the scheme serves the interface.
  if (!g_asset_server || !uri || !std::string_view(uri).starts_with(origin))
    return finish_not_found(request, uri ? uri : "");
  std::optional<AssetResponse> response = g_asset_server->serve(path ? path : "/");
  if (!response) {
    LOG_WARN(kWebViewLogTarget, "embedded asset not found uri={}", uri);
    return finish_not_found(request, uri);
  }
  // The bytes point into this string and do not copy it, so it stays on the heap until free_body
  // runs with the last reference. data() is read after the move because a short text may sit
  // inside the string object itself.
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  webkit_uri_scheme_response_set_status(answer, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (response->csp) soup_message_headers_append(headers, "Content-Security-Policy", response->csp->c_str());
  // WebKit takes over the headers here, so they are not freed below; the answer, stream and bytes
  // are ours to release, as their users hold references of their own.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WindowResult ok() { return {}; }

}  // namespace

void register_asset_scheme(const AssetServer& server) {
  g_asset_server = &server;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
}

// Leading slashes are dropped, so "/a.html" and "a.html" give the same address. An empty page
// gives the bare origin with its slash, which script_message uses as its default prefix.
std::string asset_url(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}://{}/{}", kAssetScheme, kAssetHost, page);
}

// The GTK and WebKit signals of one window, with the last pointer press the
// window could be dragged from.
struct WebWindow::Signals {
  // gtk_window_close, used by request_close and window:close, arrives here as well, so those
  // closes too are a question to the owner. TRUE keeps GTK from destroying the window.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (window->handlers_.close_requested) window->handlers_.close_requested();
    return TRUE;  // the owner ends the program when it may
  }

  static std::string request_uri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        const std::string uri = request_uri(decision);
        // Without a handler the navigation is refused.
        if (window->handlers_.navigation && window->handlers_.navigation(uri))
          webkit_policy_decision_use(decision);
        else
          webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        const std::string uri = request_uri(decision);
        webkit_policy_decision_ignore(decision);
        if (window->handlers_.new_window_refused) window->handlers_.new_window_refused(uri);
        return TRUE;
      }
      default: return FALSE;
    }
  }

  // A script's window.open asks for the new view directly; refused the same.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (window->handlers_.new_window_refused) window->handlers_.new_window_refused(uri ? uri : "");
    return nullptr;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
      // From here emit queues, since a script run now could land in the page being left or come
      // before the new page listens.
      window->loading_ = true;
      if (window->handlers_.page_load) window->handlers_.page_load(PageLoad::Started);
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      // The handler runs while loading_ is still set, so events it emits on this thread join the
      // end of the queue and stay behind earlier ones.
      if (window->handlers_.page_load) window->handlers_.page_load(PageLoad::Finished);
      window->loading_ = false;
      std::vector<std::string> waiting;
      waiting.swap(window->waiting_events_);
      for (const std::string& script : waiting) window->run_script(script);
    }
  }

  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // Only the interface may speak to the program.
    const char* current = webkit_web_view_get_uri(window->view_);
    const std::string origin =
        window->options_.interface_origin.empty() ? asset_url("") : window->options_.interface_origin;
    if (!current || !std::string_view(current).starts_with(origin)) {
      LOG_WARN(kWebViewLogTarget, "bridge message refused from a page outside the interface");
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The page has to send its message as a string; an object or number is refused rather than
    // converted.
    if (!jsc_value_is_string(value)) {
      LOG_WARN(kWebViewLogTarget, "bridge message refused: not a text");
      return;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text ? text : "");
    g_free(text);
    if (window->handlers_.bridge_message) window->handlers_.bridge_message(std::move(message));
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // Kept for window:start_dragging: GTK's move drag needs the button, the position on the screen
    // and the time of the press. FALSE lets the web view handle the press too.
    window->press_ = Press{static_cast<int>(event->button), static_cast<int>(event->x_root),
                           static_cast<int>(event->y_root), event->time};
    return FALSE;
  }

  static gboolean button_release(GtkWidget*, GdkEventButton*, gpointer self) {
    // After the release a drag request has no press to start from and is refused.
    static_cast<WebWindow*>(self)->press_.reset();
    return FALSE;
  }

  // An attention request lasts until the user has come to the window. The
  // page hears each change of the keyboard focus.
  static void active_changed(GtkWindow* gtk_window, GParamSpec*, gpointer self) {
    const bool active = gtk_window_is_active(gtk_window) != FALSE;
    if (active) gtk_window_set_urgency_hint(gtk_window, FALSE);
    auto* window = static_cast<WebWindow*>(self);
    (void)window->emit(kWindowFocusEvent, json::compact(focus_payload(active)));
  }

  // The page hears the size of its view in physical pixels, once per change.
  static void view_allocated(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    // GTK allocates in logical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200. Negative
    // sizes become 0 before the unsigned cast.
    const int s = window->scale();
    const Extent size{static_cast<uint32_t>(std::max(0, allocation->width * s)),
                      static_cast<uint32_t>(std::max(0, allocation->height * s))};
    if (window->view_size_ && window->view_size_->width == size.width && window->view_size_->height == size.height)
      return;
    window->view_size_ = size;
    (void)window->emit(kWindowResizedEvent, json::compact(resized_payload(size)));
  }

  // Files dropped on the view reach the page as paths. WebKit goes on with
  // the drag as it would without these handlers.
  static void drag_data_received(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint,
                                 gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return;
    // The drag context ties the files to their drop. The data may come before drag_drop or after
    // it; in the second case dropping_ holds the position and the event goes out here.
    window->dragged_ = DraggedFiles{drag, dropped_file_paths(uris)};
    g_strfreev(uris);
    if (window->dropping_ && window->dropping_->drag == drag) {
      const Point at = window->dropping_->at;
      window->dropping_.reset();
      window->emit_drop(at);
    }
  }

  static gboolean drag_drop(GtkWidget*, GdkDragContext* drag, gint x, gint y, guint, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    const int s = window->scale();
    const Point at{x * s, y * s};
    if (window->dragged_ && window->dragged_->drag == drag)
      window->emit_drop(at);
    else
      window->dropping_ = PendingDrop{drag, at};
    return FALSE;
  }

  // TRUE tells WebKit the signal is handled: no context menu appears, and with refuse_print no
  // print dialog.
  static gboolean refuse(WebKitWebView*, gpointer, gpointer, gpointer) { return TRUE; }
  static gboolean refuse_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

  static void zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    // Setting the level fires this signal again, and the comparison ends the loop: a zoom of 1.2
    // is set to 1.0, and the second call finds 1.0 and does nothing.
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
  }
};

WebWindow::WebWindow(WebWindowOptions options, WebWindowHandlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {}

// The signals keep the raw address of the object, so it is built on the heap and stays there. When
// the window could not be made, the destructor copes with the null members.
Expected<std::unique_ptr<WebWindow>, std::string> WebWindow::create(WebWindowOptions options,
                                                                    WebWindowHandlers handlers) {
  if (!on_main_thread()) return std::unexpected(std::string("windows are created on the main thread"));
  std::unique_ptr<WebWindow> window(new WebWindow(std::move(options), std::move(handlers)));
  window->build();
  if (!window->window_ || !window->view_) return std::unexpected(std::string("the window system refused the window"));
  return window;
}

void WebWindow::build() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return;
  // Our own reference keeps window_ a valid pointer after gtk_widget_destroy, until the destructor
  // gives it back.
  g_object_ref_sink(window_);
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, options_.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(std::lround(options_.width)),
                              static_cast<int>(std::lround(options_.height)));
  gtk_window_set_decorated(w, options_.decorations);
  gtk_window_set_resizable(w, options_.resizable);
  if (options_.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (options_.transparent) {
    // Transparency needs a visual with an alpha channel, set before the window is realized; where
    // the screen has none the window keeps its default visual.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler_name(kBridgeHandlerName);
  // Connected before the handler is registered, so that no early message is missed. The name after
  // the colons limits the signal to this handler.
  g_signal_connect(content, ("script-message-received::" + handler_name).c_str(), G_CALLBACK(Signals::script_message),
                   this);
  webkit_user_content_manager_register_script_message_handler(content, handler_name.c_str());
  // Injected at document start, the bridge exists before the page's own scripts run. Frames inside
  // the page do not get it.
  WebKitUserScript* bridge =
      webkit_user_script_new(options_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!options_.user_agent.empty()) webkit_settings_set_user_agent(settings, options_.user_agent.c_str());
  // Every new-window request reaches the policy, which refuses it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (options_.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Signals::load_changed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(Signals::button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(Signals::button_release), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(Signals::active_changed), this);
  g_signal_connect(view_, "size-allocate", G_CALLBACK(Signals::view_allocated), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(Signals::drag_data_received), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(Signals::drag_drop), this);
  // The container takes the view's floating reference, so the view lives with the window and is
  // not released separately.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view alone is shown; the window stays hidden until show or focus.
  gtk_widget_show(GTK_WIDGET(view_));
  // Comes last, when the handlers and the bridge are in place for the first load.
  webkit_web_view_load_uri(view_, options_.start_url.c_str());
}

// Signals are cut first, since gtk_widget_destroy can emit some while this object is already going
// away. Destroying the window also destroys the view in it. The GTK calls run directly, so the
// object must be destroyed on the main thread.
WebWindow::~WebWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

// May be called again: the flag keeps the signals from being connected twice, while the developer
// tools and zoom are reset each time. It calls WebKit directly, so it belongs on the main thread.
Expected<void, std::string> WebWindow::disable_browser_accelerators() {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!settings) return std::unexpected(std::string("the web view has no settings object"));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!accelerators_disabled_) {
    g_signal_connect(view_, "context-menu", G_CALLBACK(Signals::refuse), this);
    g_signal_connect(view_, "print", G_CALLBACK(Signals::refuse_print), this);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(Signals::zoom_changed), this);
    accelerators_disabled_ = true;
  }
  webkit_web_view_set_zoom_level(view_, 1.0);
  return {};
}

// No completion callback is given, so the script's value and its errors are dropped. Must run on
// the main thread; emit and eval_script get there through call_on_main.
void WebWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Carries out a named operation and returns the answer as JSON text: "null" for a plain success, a
// number for the scale. It works without call_on_main, so the caller must be on the main thread.
Expected<std::string, std::string> WebWindow::window_operation(std::string_view operation) {
  GtkWindow* w = GTK_WINDOW(window_);
  if (operation == "window:close") {
    gtk_window_close(w);
    return "null";
  }
  if (operation == "window:minimize") {
    gtk_window_iconify(w);
    return "null";
  }
  if (operation == "window:toggle_maximize") {
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
    return "null";
  }
  if (operation == "window:start_dragging") {
    // press_ is empty before the first press and after a release, so a request without a recorded
    // press fails.
    if (!press_) return std::unexpected(std::string("no pointer press to drag the window from"));
    gtk_window_begin_move_drag(w, press_->button, press_->x_root, press_->y_root, press_->time);
    return "null";
  }
  if (operation == "window:scale_factor") return fmt::format("{}", scale());
  if (operation == "webview:internal_toggle_devtools") {
    // The inspector exists only while the developer tools are switched on,
    // which the safety gate prevents.
    if (webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) {
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
      if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
      else
        webkit_web_inspector_show(inspector);
    }
    return "null";
  }
  return std::unexpected(fmt::format("unknown window operation {}", operation));
}

// GTK 3's factor is a whole number; the methods below multiply by it to get physical pixels and
// divide by it to get back.
int WebWindow::scale() const { return gtk_widget_get_scale_factor(window_); }

// --- shell::Window: every call runs on the main thread ------------------------------

WindowResult WebWindow::show() {
  // Capturing by reference works here and below because call_on_main returns after the lambda has
  // run, or after the loop has stopped and the job leaves it alone.
  return call_on_main([&] {
    gtk_widget_show(window_);
    return ok();
  });
}

WindowResult WebWindow::hide() {
  return call_on_main([&] {
    gtk_widget_hide(window_);
    return ok();
  });
}

WindowResult WebWindow::focus() {
  return call_on_main([&] {
    // Presenting also shows a hidden window and restores a minimized one.
    gtk_window_present(GTK_WINDOW(window_));
    return ok();
  });
}

WindowResult WebWindow::unminimize() {
  return call_on_main([&] {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return ok();
  });
}

WindowResult WebWindow::minimize() {
  return call_on_main([&] {
    gtk_window_iconify(GTK_WINDOW(window_));
    return ok();
  });
}

WindowResult WebWindow::request_close() {
  return call_on_main([&] {
    // The request ends in delete_event, so success does not mean that the window is gone.
    gtk_window_close(GTK_WINDOW(window_));
    return ok();
  });
}

WindowResult WebWindow::set_title(std::string title) {
  return call_on_main([&] {
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    return ok();
  });
}

Expected<bool, std::string> WebWindow::is_focused() {
  return call_on_main_for<bool>(
      [&]() -> Expected<bool, std::string> { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; });
}

WindowResult WebWindow::request_user_attention() {
  return call_on_main([&] {
    gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
    return ok();
  });
}

// The dragged files, once: a drop of no local file says nothing.
void WebWindow::emit_drop(Point at) {
  std::vector<std::string> paths = dragged_ ? std::move(dragged_->paths) : std::vector<std::string>{};
  dragged_.reset();
  if (!paths.empty()) (void)emit(kDragDropEvent, json::compact(drop_payload(paths, at)));
}

WindowResult WebWindow::emit(std::string_view event, std::string payload_json) {
  // Built on the calling thread; the choice between queue and page is made on the main thread,
  // where load_changed changes loading_. Success means queued or handed to WebKit, not that the
  // page has handled the event.
  std::string script = event_script(event, payload_json);
  return call_on_main([&] {
    if (loading_)
      waiting_events_.push_back(std::move(script));
    else
      run_script(script);
    return ok();
  });
}

// Unlike emit this does not wait for a load to finish: the script goes to whatever page the view
// holds now.
WindowResult WebWindow::eval_script(std::string script) {
  return call_on_main([&] {
    run_script(script);
    return ok();
  });
}

Expected<bool, std::string> WebWindow::is_maximized() {
  return call_on_main_for<bool>(
      [&]() -> Expected<bool, std::string> { return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE; });
}

WindowResult WebWindow::unmaximize() {
  return call_on_main([&] {
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return ok();
  });
}

Expected<double, std::string> WebWindow::scale_factor() {
  return call_on_main_for<double>([&]() -> Expected<double, std::string> { return scale(); });
}

Expected<Point, std::string> WebWindow::outer_position() {
  return call_on_main_for<Point>([&]() -> Expected<Point, std::string> {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    // Logical to physical: a window at 100, 50 with scale 2 is reported at 200, 100.
    return Point{x * scale(), y * scale()};
  });
}

Expected<Extent, std::string> WebWindow::outer_size() {
  return call_on_main_for<Extent>([&]() -> Expected<Extent, std::string> {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return Extent{static_cast<uint32_t>(std::max(0, width * scale())),
                  static_cast<uint32_t>(std::max(0, height * scale()))};
  });
}

namespace {

// A monitor's work area in physical pixels.
std::optional<Area> work_area(GdkMonitor* monitor) {
  // No monitor gives an empty area, which the callers below return as a success; an error means
  // that the call did not run.
  if (!monitor) return std::nullopt;
  GdkRectangle r{};
  gdk_monitor_get_workarea(monitor, &r);
  // The monitor's own factor is used, which may differ from the window's. A width of 1920 at scale
  // 2 gives 3840.
  const int s = gdk_monitor_get_scale_factor(monitor);
  return Area{r.x * s, r.y * s, static_cast<uint32_t>(std::max(0, r.width * s)),
              static_cast<uint32_t>(std::max(0, r.height * s))};
}

}  // namespace

Expected<std::optional<Area>, std::string> WebWindow::current_monitor_work_area() {
  return call_on_main_for<std::optional<Area>>([&]() -> Expected<std::optional<Area>, std::string> {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* native = gtk_widget_get_window(window_);
    // A window that has not been realized has no native window yet; the first monitor stands in.
    GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native) : nullptr;
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return work_area(monitor);
  });
}

Expected<std::optional<Area>, std::string> WebWindow::primary_monitor_work_area() {
  return call_on_main_for<std::optional<Area>>([&]() -> Expected<std::optional<Area>, std::string> {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor, as under Wayland; the first one is used then.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return work_area(monitor);
  });
}

WindowResult WebWindow::set_min_size(std::optional<LogicalExtent> size) {
  return call_on_main([&] {
    // Without a size the zeroed hints go out with no flags, which removes an earlier minimum.
    GdkGeometry hints{};
    if (size) {
      hints.min_width = static_cast<int>(std::lround(size->width));
      hints.min_height = static_cast<int>(std::lround(size->height));
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
    return ok();
  });
}

WindowResult WebWindow::set_size(LogicalExtent size) {
  return call_on_main([&] {
    const int width = static_cast<int>(std::lround(size.width));
    const int height = static_cast<int>(std::lround(size.height));
    // The default size serves a window not shown yet, the resize one that is already on screen.
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return ok();
  });
}

WindowResult WebWindow::set_resizable(bool resizable) {
  return call_on_main([&] {
    gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
    return ok();
  });
}

// X11 windows without decorations draw no shadow of their own.
WindowResult WebWindow::set_shadow(bool) { return ok(); }

WindowResult WebWindow::set_position(Point position) {
  return call_on_main([&] {
    // The reverse of outer_position, in whole numbers: 201 at scale 2 moves to 100, which reads
    // back as 200.
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
    return ok();
  });
}

}  // namespace morva::shell::gtk
