#include "shell/gtk/gtk.window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk.app.h"
#include "shell/gtk/gtk.bridge.h"
#include "shell/gtk/gtk.origin.h"
#include "shell/gtk/gtk.webview.h"

// Last, because Xlib defines `Status` as a macro, which would rename ours.
#include <gdk/gdkx.h>
#undef Status

namespace morvek::shell {
namespace {

constexpr int window_icon_pixels = 16;
constexpr std::string_view icon_key = "/assets/icon.png";

GdkPixbuf* load_window_icon(const PageStore* store) {
  if (!store) return nullptr;
  const auto bytes = store->get(icon_key);
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool loaded =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* icon = nullptr;
  if (loaded) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader))
      icon = gdk_pixbuf_scale_simple(full, window_icon_pixels, window_icon_pixels, GDK_INTERP_BILINEAR);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

// The X server's clock, so the window manager takes the focus request as the user's own and
// not as a window stealing focus.
guint32 focus_time(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface && GDK_IS_X11_WINDOW(surface)) return gdk_x11_get_server_time(surface);
  return GDK_CURRENT_TIME;
}

}  // namespace

GtkMainWindow::GtkMainWindow(GtkApp& app, WebKitWebContext* web_context, const Menu& menu,
                             const std::string& bridge_token)
    : app_(app), label_(app.context().window.label) {
  const WindowConfig& config = app.context().window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = load_window_icon(app.context().page_store)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  menu_actions_.item = [this](const std::string& id) { app_.menu_item_activated(id); };
  menu_actions_.predefined = [this](PredefinedItem which) { run_predefined(which); };
  GtkWidget* menu_bar = build_menu_bar(menu, accelerators, menu_actions_);
  g_object_unref(accelerators);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  view_ = create_page_view(web_context, content);
  attach_bridge(app, content, view_, bridge_token);
  g_object_unref(content);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);

  const std::string url = page_url(config.url);
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

GtkMainWindow::~GtkMainWindow() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

int GtkMainWindow::on_delete(GtkWidget*, void*, void* self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  // TRUE keeps the window: the window-event handler held the close back.
  return window->app_.window_close_requested(*window) ? TRUE : FALSE;
}

void GtkMainWindow::on_destroy(GtkWidget*, void* self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  window->window_ = nullptr;
  window->view_ = nullptr;
  window->app_.window_destroyed();
}

int GtkMainWindow::on_window_state(GtkWidget*, void* event, void* self) {
  auto* window = static_cast<GtkMainWindow*>(self);
  const auto* state = static_cast<GdkEventWindowState*>(event);
  window->fullscreen_ = (state->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  window->maximized_ = (state->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void GtkMainWindow::run_predefined(PredefinedItem which) {
  // Quit ends the loop at once: no exit request, so nothing can hold it back.
  if (which == PredefinedItem::quit) return app_.exit(0);
  if (!view_) return;
  switch (which) {
    case PredefinedItem::cut: return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_CUT);
    case PredefinedItem::copy: return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_COPY);
    case PredefinedItem::paste: return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_PASTE);
    case PredefinedItem::select_all:
      return webkit_web_view_execute_editing_command(view_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case PredefinedItem::quit: return;
  }
}

Status GtkMainWindow::gone() const { return fail("the window " + label_ + " has been destroyed"); }

GtkWindow* GtkMainWindow::gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

std::string GtkMainWindow::title() const {
  if (!window_) return app_.context().window.title;
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return title ? title : "";
}

Status GtkMainWindow::unminimize() {
  if (!window_) return gone();
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Status GtkMainWindow::show() {
  if (!window_) return gone();
  gtk_widget_show(window_);
  return {};
}

Status GtkMainWindow::focus() {
  if (!window_) return gone();
  gtk_window_present_with_time(GTK_WINDOW(window_), focus_time(window_));
  return {};
}

Status GtkMainWindow::destroy() {
  if (!window_) return gone();
  // The destroy handler clears the pointers; the host learns of it on the next turn.
  gtk_widget_destroy(window_);
  return {};
}

Result<bool> GtkMainWindow::is_fullscreen() const {
  if (!window_) return std::unexpected(gone().error());
  return fullscreen_;
}

Result<bool> GtkMainWindow::is_maximized() const {
  if (!window_) return std::unexpected(gone().error());
  return maximized_;
}

Status GtkMainWindow::set_fullscreen(bool fullscreen) {
  if (!window_) return gone();
  if (fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
  else gtk_window_unfullscreen(GTK_WINDOW(window_));
  // The window manager confirms later; until then the state asked for is the best answer,
  // so that a quick second toggle goes back rather than asking for the same state again.
  fullscreen_ = fullscreen;
  return {};
}

Result<double> GtkMainWindow::zoom() const {
  if (!view_) return std::unexpected(gone().error());
  return webkit_web_view_get_zoom_level(view_);
}

Status GtkMainWindow::set_zoom(double factor) {
  if (!view_) return gone();
  webkit_web_view_set_zoom_level(view_, factor);
  return {};
}

Status GtkMainWindow::eval_script(const std::string& script) {
  if (!view_) return gone();
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

void GtkMainWindow::deliver_event(const std::string& event, const Json& payload) {
  if (view_) shell::deliver_event(view_, next_event_id_++, event, payload);
}

}  // namespace morvek::shell
