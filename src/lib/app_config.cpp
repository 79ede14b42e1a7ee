/*
 * Builds the application's configuration and turns it into the context the shell starts from.
 * default_app_config supplies the fixed values, app_config_with_overrides lays the JSON settings
 * over them, and make_app_context combines the result with the main window, its permissions and
 * the init script. Overrides have to be applied before the context is made, because it takes the
 * values as they are at that moment. Nothing here reports an error: settings of the wrong type are
 * passed over.
 */
#include "lib/app_config.h"

#include "shell/page_scripts.h"

namespace morvek {
namespace {

// A missing key or a value that is not a string keeps the default. An empty string is still a
// string and replaces it.
void override_text(const nlohmann::json& settings, const char* key, std::string& field) {
  const auto found = settings.find(key);
  if (found != settings.end() && found->is_string()) field = found->get<std::string>();
}

}  // namespace

AppConfig default_app_config() {
  AppConfig config;
  config.product_name = "墨维克";
  config.display_name = "墨维克 Morvek";
  config.slogan = "让知识没有壁垒，多平台文档互转";
  config.version = "1.5.1";
  config.identifier = "com.morvek.app";
  config.author = "vostrelin";
  config.contact_id = "vostrelin";
  config.repository.owner = "vostrelin";
  config.repository.name = "morvek";
  config.repository.web_url = "https://github.com/vostrelin/morvek";
  config.repository.raw_base_url = "https://raw.githubusercontent.com/vostrelin/morvek/";
  config.repository.api_base_url = "https://api.github.com/repos/vostrelin/morvek";
  config.repository.guide_image_commit = "5b7e0c2d9a41f3e86c1d0b4a7f92e3c58d6a1b07";
  // This address and the two registry addresses below are put together from web_url here, so
  // web_url has to be set first. Overriding repositoryWebUrl later does not change them; the
  // update address has its own key, updateEndpoint.
  config.update_endpoint = config.repository.web_url + "/releases/latest/download/latest.json";
  config.plugin_registry_url = config.repository.web_url + "/releases/download/plugins-latest/registry.json";
  config.experimental_plugin_registry_url =
      config.repository.web_url + "/releases/download/plugins-experimental/registry.json";
  config.update_pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjYyQzg2OTNGQTA3QkExOQpSV1FadWdmNms0"
      "WXN0dThpdlpHZ3NZTkVPTVNMSitwak1TbCtTb1B2S2NuZlg4MS9oY0xlczRKZgo=";
  // Math and diagrams write style attributes and style elements when they render; styles
  // alone are relaxed for them, scripts never. Markdown's own styles are removed by the page.
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self'; "
      "style-src-elem 'self' 'unsafe-inline'; style-src-attr 'unsafe-inline'; "
      "img-src 'self' data: asset:; connect-src 'self' ipc: http://ipc.localhost; "
      "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'self'";
  return config;
}

// Settings are taken one by one, so a value of the wrong type does not stop the others from
// applying. Anything but a JSON object, null included, gives the plain defaults.
AppConfig app_config_with_overrides(const nlohmann::json& settings) {
  AppConfig config = default_app_config();
  if (!settings.is_object()) return config;
  override_text(settings, "repositoryWebUrl", config.repository.web_url);
  override_text(settings, "repositoryRawBaseUrl", config.repository.raw_base_url);
  override_text(settings, "repositoryApiBaseUrl", config.repository.api_base_url);
  override_text(settings, "guideImageCommit", config.repository.guide_image_commit);
  override_text(settings, "updateEndpoint", config.update_endpoint);
  override_text(settings, "updatePubkey", config.update_pubkey);
  if (const auto dir = settings.find("applicationDir"); dir != settings.end() && dir->is_string())
    config.update_application_dir = dir->get<std::string>();
  // Entries that are not strings are skipped and the rest keep their order. The defaults add none,
  // so without this setting nothing is appended.
  if (const auto connect_to = settings.find("connectTo"); connect_to != settings.end() && connect_to->is_array())
    for (const auto& entry : *connect_to)
      if (entry.is_string()) config.connect_to.push_back(entry.get<std::string>());
  return config;
}

// Grants the main window a fixed list of core commands. The keys join owner and command, so
// "event" with "listen" becomes "plugin:event|listen". A command missing from the table gets no
// entry here.
shell::Permissions main_window_permissions() {
  // Built once, on the first call, and only read afterwards; the permissions themselves are
  // assembled anew for each caller, who may change its own copy.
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
  // Indexing creates the list for a new key and push_back adds to it, so a command repeated under
  // one owner would get a second grant and not replace the first. The grant names the window
  // "main", the label set in make_app_context; the two have to change together.
  for (const auto& [owner, commands] : core_defaults)
    for (const char* command : commands)
      permissions.allowed[std::string("plugin:") + owner + "|" + command].push_back(
          shell::Grant{.local_only = true, .windows = {"main"}, .webviews = {}});
  return permissions;
}

// Expects a finished configuration. The display name becomes the window's title, while the product
// name is handed over separately.
shell::Context make_app_context(const AppConfig& config, const shell::PageStore& store) {
  shell::Context context;
  context.product_name = config.product_name;
  context.identifier = config.identifier;
  context.version = config.version;
  context.window = shell::WindowConfig{.label = "main",
                                       .title = config.display_name,
                                       .url = "index.html",
                                       .width = 1180,
                                       .height = 780,
                                       .min_width = 980,
                                       .min_height = 640,
                                       .center = true};
  context.content_security_policy = config.content_security_policy;
  // The single endpoint and the key come from the same configuration, so overrides of
  // updateEndpoint and updatePubkey reach the updater together.
  context.updater = shell::UpdaterSettings{
      .endpoints = {config.update_endpoint}, .pubkey = config.update_pubkey, .install_mode = "passive"};
  // The context keeps the address and not a copy, so the store has to outlive it.
  context.page_store = &store;
  context.permissions = main_window_permissions();
  // Wrapped in a std::string, so the list owns its text independently of what shell_api_script
  // returned.
  context.init_scripts = {std::string(shell::shell_api_script())};
  return context;
}

}  // namespace morvek
