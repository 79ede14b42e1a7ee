#include "commands/app_info.h"

#include "app_state/app_state.h"
#include "lib/about.h"
#include "util/path_fold.h"

namespace morvek::commands {

void get_app_path(shell::App& app, shell::Invocation& invocation) {
  auto state = required_state<AppState>(app, invocation, "state");
  if (!state) return invocation.responder.reject(state.error());
  const AppState& paths = **state;
  invocation.responder.resolve(Json{
      {"appPath", path_text(paths.app_dir)},
      {"appVersion", app.context().version},
      {"userData", path_text(paths.user_data_dir)},
      {"dataRoot", path_text(paths.user_data_dir)},
      {"projectRoot", path_text(paths.python_dir)},
  });
}

void show_about(shell::App& app, shell::Invocation& invocation) {
  show_about_dialog(app, [responder = share_responder(invocation)](Json answer) {
    responder->resolve(std::move(answer));
  });
}

}  // namespace morvek::commands
