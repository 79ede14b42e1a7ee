/*
 * Supplies the product's constants and a variant of them for the test host. default_app_config
 * builds a fresh value on each call, and app_config_with_overrides starts from that value and
 * replaces only members whose setting has the expected JSON type. A setting that is missing or
 * mistyped leaves the default in place without an error.
 */
#include "app_state/app_config.h"

namespace morvek {
namespace {

// An empty string counts as text and does replace the field.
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
  // The About box and get_app_path show the shell context's version, not this field.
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
  // The addresses below are joined from web_url at this point, so a later repositoryWebUrl
  // override does not move them; updateEndpoint is a key of its own, while the two registry
  // addresses have none.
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

AppConfig app_config_with_overrides(const nlohmann::json& settings) {
  AppConfig config = default_app_config();
  if (!settings.is_object()) return config;
  override_text(settings, "repositoryWebUrl", config.repository.web_url);
  override_text(settings, "repositoryRawBaseUrl", config.repository.raw_base_url);
  override_text(settings, "repositoryApiBaseUrl", config.repository.api_base_url);
  override_text(settings, "guideImageCommit", config.repository.guide_image_commit);
  override_text(settings, "updateEndpoint", config.update_endpoint);
  override_text(settings, "updatePubkey", config.update_pubkey);
  // The member is optional, so override_text, which takes a plain string, cannot fill it.
  if (const auto dir = settings.find("applicationDir"); dir != settings.end() && dir->is_string())
    config.update_application_dir = dir->get<std::string>();
  // Accepts whole seconds from 1 to 3600. Parsed values such as 0, -5, 2.5 or 3601 are ignored
  // rather than clamped, so the 30-second default stays. A json value built in C++ from a plain
  // int is stored as signed and is ignored too.
  const auto override_seconds = [&](const char* key, std::chrono::seconds& value) {
    if (const auto found = settings.find(key); found != settings.end() && found->is_number_unsigned() &&
                                               found->get<std::uint64_t>() > 0 && found->get<std::uint64_t>() <= 3600)
      value = std::chrono::seconds(found->get<std::uint64_t>());
  };
  override_seconds("updateStallSeconds", config.update_stall_timeout);
  override_seconds("updateProbeSeconds", config.update_probe_timeout);
  // Entries that are not strings are skipped one by one; the list starts empty, so the result
  // holds just the given strings in their order.
  if (const auto connect_to = settings.find("connectTo"); connect_to != settings.end() && connect_to->is_array())
    for (const auto& entry : *connect_to)
      if (entry.is_string()) config.connect_to.push_back(entry.get<std::string>());
  return config;
}

}  // namespace morvek
