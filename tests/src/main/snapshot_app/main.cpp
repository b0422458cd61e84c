// The desktop program with its own interface, whose web view draws the page
// it shows into a file when asked: on SIGUSR2 the main window's web view
// takes its snapshot of the visible page (the engine's own rendering, not
// what the window system shows) and writes it to the file named by
// MORVA_TEST_SNAPSHOT, as a PAM image (RGB with alpha, "P7"), and next to it
// as PNG for a person to look at. The file appears at once, complete: it is
// written beside it and then renamed.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/asset_table.hpp"
#include "src/main/startup.hpp"

namespace {

WebKitWebView* main_web_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* at = windows; at && !found; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (child && WEBKIT_IS_WEB_VIEW(child) && gtk_widget_get_mapped(GTK_WIDGET(at->data)))
      found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// Un-premultiplies cairo's native ARGB into RGBA bytes.
bool write_pam(cairo_surface_t* surface, const std::filesystem::path& file) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return false;
  const std::filesystem::path part = file.string() + ".part";
  FILE* out = std::fopen(part.c_str(), "wb");
  if (!out) return false;
  std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint32_t pixel = row[x];
      const unsigned a = pixel >> 24;
      auto channel = [&](unsigned shift) {
        const unsigned premultiplied = (pixel >> shift) & 0xff;
        return static_cast<unsigned char>(a == 0 ? 0 : std::min(255u, (premultiplied * 255 + a / 2) / a));
      };
      const unsigned char rgba[4] = {channel(16), channel(8), channel(0), static_cast<unsigned char>(a)};
      std::fwrite(rgba, 1, 4, out);
    }
  }
  const bool written = std::fclose(out) == 0;
  std::error_code ec;
  if (written) std::filesystem::rename(part, file, ec);
  return written && !ec;
}

void snapshot_taken(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const char* file = std::getenv("MORVA_TEST_SNAPSHOT");
  if (!surface) {
    std::fprintf(stderr, "snapshot failed: %s\n", error ? error->message : "no surface");
    if (error) g_error_free(error);
    return;
  }
  if (file) {
    cairo_surface_write_to_png(surface, (std::string(file) + ".png").c_str());
    if (!write_pam(surface, file)) std::fprintf(stderr, "snapshot not written to %s\n", file);
  }
  cairo_surface_destroy(surface);
}

gboolean take_snapshot(gpointer) {
  if (WebKitWebView* view = main_web_view())
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                                 nullptr, snapshot_taken, nullptr);
  else
    std::fprintf(stderr, "snapshot: no main window shown\n");
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  g_unix_signal_add(SIGUSR2, take_snapshot, nullptr);
  return morva::run(argc, argv, morva::shell::embedded_interface_assets());
}
