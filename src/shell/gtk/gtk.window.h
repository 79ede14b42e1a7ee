#pragma once
// The window `main`: a GTK window holding the menu bar and the page's web view.
#include <memory>

#include "shell/gtk/gtk.menu.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace morvek::shell {

class GtkApp;

class GtkMainWindow final : public Window {
 public:
  // Creates and shows the window from the configured record and starts loading the page.
  GtkMainWindow(GtkApp& app, WebKitWebContext* web_context, const Menu& menu,
                const std::string& bridge_token);
  ~GtkMainWindow() override;
  GtkMainWindow(const GtkMainWindow&) = delete;
  GtkMainWindow& operator=(const GtkMainWindow&) = delete;

  std::string label() const override { return label_; }
  std::string title() const override;
  Status unminimize() override;
  Status show() override;
  Status focus() override;
  Status destroy() override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_maximized() const override;
  Status set_fullscreen(bool fullscreen) override;
  Result<double> zoom() const override;
  Status set_zoom(double factor) override;
  Status eval_script(const std::string& script) override;

  void deliver_event(const std::string& event, const Json& payload);
  // Nothing once the window is destroyed.
  GtkWindow* gtk_window() const;
  bool alive() const { return window_ != nullptr; }

 private:
  static int on_delete(GtkWidget* widget, void* event, void* self);
  static void on_destroy(GtkWidget* widget, void* self);
  static int on_window_state(GtkWidget* widget, void* event, void* self);
  void run_predefined(PredefinedItem which);
  Status gone() const;

  GtkApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  MenuActions menu_actions_;
  bool fullscreen_ = false;
  bool maximized_ = false;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace morvek::shell
