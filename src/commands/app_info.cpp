/*
 * Answers two page commands: the application's paths and version at once, and the About box when
 * it is closed.
 */
#include "commands/app_info.h"

#include "app_menu/about.h"
#include "app_state/app_state.h"
#include "util/path_fold.h"

namespace morvek::commands {

Result<Answer> get_app_path(shell::App& app, shell::Invocation& invocation) {
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  const AppState& paths = *state;
  return Json{
      {"appPath", path_text(paths.app_dir)},
      {"appVersion", app.context().version},
      {"userData", path_text(paths.user_data_dir)},
      {"dataRoot", path_text(paths.user_data_dir)},
      {"projectRoot", path_text(paths.python_dir)},
  };
}

Result<Answer> show_about(shell::App& app, shell::Invocation& invocation) {
  // std::function needs a copyable callback, so the responder moves into a shared pointer; the
  // call stays open until the box closes.
  show_about_dialog(app, [responder = share_responder(invocation)](Json answer) {
    responder->resolve(std::move(answer));
  });
  return answered_later;
}

}  // namespace morvek::commands
