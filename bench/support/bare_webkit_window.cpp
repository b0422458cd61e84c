// The baseline of the start-up benchmark: the least a WebKitGTK program does
// to show a page. One undecorated 400x640 window titled like the manager's, a
// web view that loads the bare placeholder page through the manager's own
// scheme, asset server and policy, and the window shown
// once the page has finished loading. Nothing else: no bridge, no back end.
// SIGTERM or closing the window ends it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "shell/gtk/asset_server.hpp"
#include "shell/gtk/web_window.hpp"
#include "src/app/window/app_config.hpp"

namespace {

constexpr const char* kTitle = "Morva App Manager";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_FINISHED && !gtk_widget_get_visible(GTK_WIDGET(window))) gtk_widget_show(GTK_WIDGET(window));
}

gboolean on_terminate(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_webkit_window: cannot open the display\n");
    return 1;
  }
  const morva::shell::AssetServer server(morva::shell::placeholder_interface_assets(), morva::generate_context().csp);

  morva::shell::gtk::register_asset_scheme(server);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 640);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
  g_unix_signal_add(SIGTERM, on_terminate, nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), morva::shell::gtk::asset_url("index.html").c_str());
  gtk_main();
  return 0;
}
