#include "shell/gtk/gtk.webview.h"

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk.gpu.h"
#include "shell/gtk/gtk.memory.h"
#include "shell/gtk/gtk.origin.h"
#include "shell/gtk/gtk.scheme.h"

namespace morvek::shell {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A page of another origin would reach every command through the bridge: the view
      // stays on ours, in the top frame and in every frame.
      if (uri && is_navigable_uri(uri)) webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// The top frame never shows the plugin frame document: a load of it there is stopped as it
// starts, and should it still end as the top frame's document, or leave the view without
// one, the last page of ours the view showed comes back, with its bridge. (Frames may show
// it; only the top frame's loads reach these handlers.)
constexpr const char* shown_page_key = "morvek-shown-page";

void show_last_page(WebKitWebView* view) {
  const auto* last = static_cast<const char*>(g_object_get_data(G_OBJECT(view), shown_page_key));
  if (last) webkit_web_view_load_uri(view, last);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  if (event == WEBKIT_LOAD_STARTED && is_plugin_frame_uri(uri)) {
    webkit_web_view_stop_loading(view);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    if (is_plugin_frame_uri(uri)) show_last_page(view);
    else if (is_invoking_page_uri(uri))
      g_object_set_data_full(G_OBJECT(view), shown_page_key, g_strdup(uri), g_free);
  }
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* failing_uri, GError*, gpointer) {
  if (!failing_uri || !is_plugin_frame_uri(failing_uri)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_invoking_page_uri(uri)) show_last_page(view);
  return TRUE;  // no error page in its place
}

// A link or script that would open a window opens nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// alert, confirm and prompt show nothing: confirm answers no, prompt answers null. Leaving
// the page is never held up by a dialog nobody can see.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default:
      break;
  }
  return TRUE;
}

}  // namespace

WebKitWebContext* create_web_context(const Context& context, const std::filesystem::path& data_dir) {
  const std::string data = (data_dir / "data").string();
  const std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitMemoryPressureSettings* pressure = new_memory_pressure_settings();
  // The network process takes its settings from WebKit as it starts, with the first view.
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  auto* web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(web_context, TRUE);
  // The view shows one page of ours, served from the executable, and never goes back or
  // forward: a browser's caches of decoded resources and of pages left behind would only hold
  // copies of what the page store answers at once.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(web_context, context);
  return web_context;
}

WebKitWebView* create_page_view(WebKitWebContext* web_context, WebKitUserContentManager* content) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Without a GPU, compositing in GL runs on a software rasterizer: the page looks the same
  // drawn without it, and the web process keeps about half its memory.
  if (!gpu_drawing_available())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "settings", settings,
                                            nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  return view;
}

}  // namespace morvek::shell
