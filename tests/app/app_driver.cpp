// The real application `morvek`, with one addition for the application tests: the test can
// have the page run a script, and the page can report values back. Everything else is the
// application itself on the GTK backend: its handlers, states, commands, menu and guards.
//
// A task is started the way the page starts one, by a script calling the page's bridge; the
// page has no screen yet that a test could click to do the same.
//
// Orders on standard input, one JSON object a line:  {"eval": "<script>"}
// Reports on standard output, one JSON object a line:
//   {"report": <args>}                     the page called `driver_report` with <args>
//   {"run": "ready"|"exit_requested"|"exit", "code": …, "prevented": bool}
//   {"window": "close_requested"|"destroyed", "prevented": bool}
//   {"window": "close_arrived"}              a close request, before the handler sees it
// Each run and window event is reported after the application's own handler has seen it: a
// close request that asks first is then reported only once its question is answered, so its
// arrival is reported as well.
//
// For the update tests the driver takes the headless host's seams: MORVEK_DRIVER_SETTINGS names
// a JSON file of test-only values (service addresses, the update key), and a version marker
// `VERSION` beside the executable gives the version it reports, so that a copy of the driver
// installed by an update shows the version it was installed as.
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/run.h"
#include "platform/environment.h"
#include "platform/read_json.h"
#include "shell/gtk/gtk.h"
#include "util/json_file.h"

namespace {

using morvek::shell::App;
using morvek::shell::Json;
using morvek::shell::RunEvent;
using morvek::shell::WindowEvent;

constexpr std::string_view report_command = "driver_report";

class Reports {
 public:
  void write(const Json& line) {
    std::lock_guard lock(mutex_);
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

 private:
  std::mutex mutex_;
};

std::string run_event_name(RunEvent::Kind kind) {
  switch (kind) {
    case RunEvent::Kind::ready: return "ready";
    case RunEvent::Kind::exit_requested: return "exit_requested";
    case RunEvent::Kind::exit: return "exit";
  }
  return "";
}

// Runs each script the test sends in the page of the window `main`.
void start_script_reader(App& app) {
  std::thread([&app] {
    std::string text;
    while (std::getline(std::cin, text)) {
      auto order = morvek::parse_json_text(text);
      if (!order || !order->is_object() || !order->contains("eval") || !(*order)["eval"].is_string()) continue;
      app.run_on_main([&app, script = (*order)["eval"].get<std::string>()] {
        if (auto* window = app.main_window()) (void)window->eval_script(script);
      });
    }
  }).detach();
}

// Wraps the GTK backend: the application's handlers are handed on unchanged, each run and
// window event is reported once the application has handled it, and one extra page command
// carries the page's reports.
class DrivenBackend final : public morvek::shell::Backend {
 public:
  DrivenBackend(std::unique_ptr<morvek::shell::Backend> inner, std::shared_ptr<Reports> reports)
      : inner_(std::move(inner)), reports_(std::move(reports)) {}

  morvek::Result<std::unique_ptr<App>> build(morvek::shell::Context context,
                                             morvek::shell::Handlers handlers) override {
    if (auto version = marker_version()) context.version = *version;
    auto on_run_event = std::move(handlers.on_run_event);
    handlers.on_run_event = [reports = reports_, on_run_event](App& app, RunEvent& event) {
      if (on_run_event) on_run_event(app, event);
      reports->write({{"run", run_event_name(event.kind)},
                      {"code", event.code ? Json(*event.code) : Json()},
                      {"prevented", event.exit_prevented}});
      if (event.kind == RunEvent::Kind::ready) start_script_reader(app);
    };
    auto on_window_event = std::move(handlers.on_window_event);
    handlers.on_window_event = [reports = reports_, on_window_event](App& app, morvek::shell::Window& window,
                                                                      WindowEvent& event) {
      const bool close = event.kind == WindowEvent::Kind::close_requested;
      if (close) reports->write({{"window", "close_arrived"}});
      if (on_window_event) on_window_event(app, window, event);
      reports->write({{"window", close ? "close_requested" : "destroyed"}, {"prevented", event.close_prevented}});
    };
    auto dispatch = std::move(handlers.dispatch);
    handlers.dispatch = [reports = reports_, dispatch](App& app, morvek::shell::Invocation& invocation) {
      if (invocation.command != report_command) return dispatch && dispatch(app, invocation);
      reports->write({{"report", invocation.args}});
      invocation.responder.resolve(nullptr);
      return true;
    };
    return inner_->build(std::move(context), std::move(handlers));
  }

 private:
  static std::optional<std::string> marker_version() {
    const auto executable = morvek::platform::executable_path();
    if (!executable) return std::nullopt;
    std::ifstream marker(executable->parent_path() / "VERSION");
    std::string version;
    if (!marker || !std::getline(marker, version) || version.empty()) return std::nullopt;
    return version;
  }

  std::unique_ptr<morvek::shell::Backend> inner_;
  std::shared_ptr<Reports> reports_;
};

}  // namespace

Json driver_settings() {
  const auto path = morvek::platform::env_var("MORVEK_DRIVER_SETTINGS");
  if (!path || path->empty()) return Json::object();
  auto settings = morvek::read_json_file(*path);
  if (!settings) {
    std::cerr << settings.error() << std::endl;
    return Json::object();
  }
  return *settings;
}

int main(int argc, char** argv) {
  // As the application's own entry: an update's probe of this program as the new version.
  if (morvek::is_update_probe(argc, argv)) return morvek::answer_update_probe();
  DrivenBackend backend(morvek::shell::make_gtk_backend_for_tests(argc, argv, driver_settings()),
                        std::make_shared<Reports>());
  return morvek::run(backend);
}
