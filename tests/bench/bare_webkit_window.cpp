// The yardstick of the window-memory benchmark: a GTK window with one WebKitGTK view showing an
// empty page, nothing else, with its own data folders and the web process sandbox, as the
// application's. It draws as WebKit chooses to: with GL compositing, on a software rasterizer
// where there is no GPU. With --draw-as-the-application it draws as the application's view
// does (without GL where there is no GPU), so that the difference shows what the page holds.
//
// Usage: bench-bare-webkit-window DATA_DIR [--draw-as-the-application]
// Prints "loaded" on standard output once the empty page has finished loading; runs until the
// window is closed or the process is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/gtk/gtk.gpu.h"

namespace {

constexpr int window_width = 1180;
constexpr int window_height = 780;
constexpr const char* empty_page =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>空白页</title></head>"
    "<body></body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::puts("loaded");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool as_the_application = argc == 3 && std::string_view(argv[2]) == "--draw-as-the-application";
  if (argc != 2 && !as_the_application) {
    std::fprintf(stderr, "usage: %s DATA_DIR [--draw-as-the-application]\n", argv[0]);
    return 2;
  }
  const std::string data = std::string(argv[1]) + "/data";
  const std::string cache = std::string(argv[1]) + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);

  WebKitSettings* settings = webkit_settings_new();
  if (as_the_application && !morvek::shell::gpu_drawing_available())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "WebKitGTK 空白窗口");
  gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, empty_page, "about:blank");
  gtk_main();
  g_object_unref(context);
  return 0;
}
