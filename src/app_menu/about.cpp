/*
 * Fills the About box from the registered AppConfig, or from the built-in one when none is
 * registered, and leaves `closed` to the box's callback.
 */
#include "app_menu/about.h"

#include <fmt/format.h>

#include "app_state/app_config.h"

namespace morvek {

void show_about_dialog(shell::App& app, std::function<void(nlohmann::json)> closed) {
  const auto config = app.state<AppConfig>();
  const AppConfig fallback = default_app_config();
  // Refers to one of two locals, which both live until the function returns.
  const AppConfig& product = config ? *config : fallback;
  shell::MessageOptions box;
  box.title = "关于 " + product.display_name;
  box.message = fmt::format(
      "{}\n\n版本：{}\n作者：{}\nGitHub：{}\n微信：{}\n\n请只处理自己有权限访问的内容，并遵守目标平台服务条款。",
      product.slogan, app.context().version, product.author, product.repository.web_url,
      product.contact_id);
  box.level = shell::MessageLevel::info;
  app.show_message_async(box, [closed = std::move(closed)](bool) { closed({{"success", true}}); });
}

}  // namespace morvek
