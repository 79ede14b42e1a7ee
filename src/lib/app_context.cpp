/*
 * Assembles what the shell is handed at start-up: one window record, the product's identity, the
 * page policy, the updater settings and the access list. Product values are copied out of the
 * AppConfig, while the size and label of the window are fixed here. The label "main" ties the
 * parts together, because the grants built by the permission function name that same window.
 */
#include "lib/app_context.h"

#include "shell/page_scripts.h"

namespace morvek {

// Expands the compact table into one entry per command. The grants apply to the window labelled
// "main", so a window with another label gets nothing from this list.
shell::Permissions main_window_permissions() {
  // Grouped by owner so that the shared prefix is written once. Being static, it is built on the
  // first call and reused afterwards.
  static const std::vector<std::pair<const char*, std::vector<const char*>>> core_defaults = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor",
                  "scene_identifier", "theme", "title"}},
  };
  shell::Permissions permissions;
  // The key joins owner and command: "event" with "emit" becomes "plugin:event|emit". Its grant is
  // appended to the list under that key, and a name missing from the table gets no entry at all.
  for (const auto& [owner, commands] : core_defaults)
    for (const char* command : commands)
      permissions.allowed[std::string("plugin:") + owner + "|" + command].push_back(
          shell::Grant{.local_only = true, .windows = {"main"}, .webviews = {}});
  return permissions;
}

// The config is only read during the call. The store is different: the context keeps its address.
shell::Context make_app_context(const AppConfig& config, const shell::PageStore& store) {
  shell::Context context;
  context.product_name = config.product_name;
  context.identifier = config.identifier;
  context.version = config.version;
  // The label must stay equal to the window name in the grants, or the page loses its access to
  // the core commands. The minimum size lies below the initial 1180 by 780, so the window can open
  // at its initial size.
  context.window = shell::WindowConfig{.label = "main",
                                       .title = config.display_name,
                                       .url = "index.html",
                                       .width = 1180,
                                       .height = 780,
                                       .min_width = 980,
                                       .min_height = 640,
                                       .center = true};
  context.content_security_policy = config.content_security_policy;
  context.updater = shell::UpdaterSettings{
      .endpoints = {config.update_endpoint}, .pubkey = config.update_pubkey, .install_mode = "passive"};
  // A pointer, not a copy, so the store has to outlive the context and whatever the context is
  // moved into.
  context.page_store = &store;
  context.permissions = main_window_permissions();
  context.init_scripts = {std::string(shell::shell_api_script())};
  return context;
}

}  // namespace morvek
