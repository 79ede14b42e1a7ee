// A test host on the GTK shell: the real window, web view, page and bridge, with handlers
// that report everything they see as JSON lines on stdout and take orders as JSON lines on
// stdin. It lets the shell test drive what the application's own handlers do not expose.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app_state/app_config.h"
#include "lib/app_context.h"
#include "shell/gtk/gtk.h"
#include "util/json_file.h"

namespace {

using morvek::shell::App;
using morvek::shell::Json;

// The handlers feed `report`, and so does the reader thread started once the application is ready.
// That thread turns each input line into one call of `order`, which acts on the `App` directly, on
// the main thread or on a worker. The handlers capture `this`, so the probe must outlive the
// application built with them.
class Probe {
 public:
  // Called from handlers, the reader thread and workers alike, so the mutex keeps two lines from
  // mixing.
  void report(const Json& line) {
    std::lock_guard lock(output_mutex_);
    // Indent -1 keeps the JSON on one line, and `replace` substitutes invalid UTF-8 where the
    // default would throw. `std::endl` flushes, so a driver reading a pipe sees the line at once.
    std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

  morvek::shell::Handlers handlers() {
    morvek::shell::Handlers handlers;
    handlers.build_menu = [](App&) -> morvek::Result<morvek::shell::Menu> {
      using morvek::shell::MenuEntry;
      morvek::shell::Menu menu;
      menu.submenus.push_back(
          {"探针", {MenuEntry::item("probe.item", "探针项", "CmdOrCtrl+Shift+S"),
                    MenuEntry::item("probe.zoom", "放大", "CmdOrCtrl+="),
                    MenuEntry::item("probe.disabled", "停用项", "CmdOrCtrl+Shift+D", false),
                    MenuEntry::item("probe.unparsable", "无快捷键", "CmdOrCtrl+Nonsense"),
                    MenuEntry::separator(),
                    MenuEntry::standard(morvek::shell::PredefinedItem::quit, "退出")}});
      menu.submenus.push_back(
          {"编辑", {MenuEntry::standard(morvek::shell::PredefinedItem::copy, "复制"),
                    MenuEntry::standard(morvek::shell::PredefinedItem::select_all, "全选")}});
      return menu;
    };
    handlers.on_menu_event = [this](App&, const std::string& id) { report({{"menu", id}}); };
    handlers.setup = [this](App&) -> morvek::Status {
      report({{"setup", true}});
      return {};
    };
    handlers.dispatch = [this](App& app, morvek::shell::Invocation& invocation) { return dispatch(app, invocation); };
    handlers.on_window_event = [this](App&, morvek::shell::Window&, morvek::shell::WindowEvent& event) {
      const bool close = event.kind == morvek::shell::WindowEvent::Kind::close_requested;
      // Only a close request can be held back; any other kind is merely reported, as "destroyed".
      if (close && hold_close_) event.prevent_close();
      report({{"window", close ? "close_requested" : "destroyed"}});
    };
    handlers.on_run_event = [this](App&, morvek::shell::RunEvent& event) {
      using Kind = morvek::shell::RunEvent::Kind;
      const char* kind = event.kind == Kind::ready ? "ready" : event.kind == Kind::exit ? "exit" : "exit_requested";
      if (event.kind == Kind::exit_requested && hold_exit_) event.prevent_exit();
      // `code` is null when the event carries none, which keeps it distinct from an exit code of
      // 0.
      report({{"run", kind}, {"code", event.code ? Json(*event.code) : Json()}});
      // Orders are read only from here on, so input written earlier waits in stdin. `app_` must
      // already be set, which `main` does before `run`.
      if (event.kind == Kind::ready) start_reader(*app_);
    };
    handlers.on_second_instance = [this](App& app, const std::vector<std::string>& args, const std::string& cwd) {
      report({{"second_instance", args}, {"cwd", cwd}});
      if (auto* window = app.main_window()) {
        (void)window->unminimize();
        (void)window->show();
        (void)window->focus();
      }
    };
    handlers.user_data_dir = [] {
      // An unset variable gives a path that should not exist, so a run without it does not fall
      // back on a real data folder.
      const char* dir = std::getenv("MORVEK_USER_DATA_DIR");
      return std::filesystem::path(dir ? dir : "/nonexistent");
    };
    return handlers;
  }

  void set_app(App* app) { app_ = app; }

 private:
  // Returns true when the command was taken and false, with the invocation untouched, for a name
  // it does not know.
  bool dispatch(App& app, morvek::shell::Invocation& invocation) {
    const std::string& command = invocation.command;
    // The way back for an `eval` order: the evaluated script's own result is dropped, so a script
    // hands over values by invoking this command.
    if (command == "probe_report") {
      report({{"report", invocation.args}});
      invocation.responder.resolve(nullptr);
      return true;
    }
    if (command == "probe_echo" || command == "probe_reject") {
      // Answered from a worker thread, as every host command is.
      auto responder = std::make_shared<morvek::shell::Responder>(std::move(invocation.responder));
      app.spawn([command, args = invocation.args, responder] {
        if (command == "probe_echo") responder->resolve(args);
        else responder->reject("探针拒绝");
      });
      return true;
    }
    return false;
  }

  void start_reader(App& app) {
    std::thread([this, &app] {
      std::string text;
      while (std::getline(std::cin, text)) {
        auto line = morvek::parse_json_text(text);
        // Lines that do not parse or are not objects are skipped without a report.
        if (line && line->is_object()) order(app, std::move(*line));
      }
      // Reached at end of input, so a driver that closes stdin or dies also asks the probe to
      // exit.
      app.request_exit(0);
    }).detach();
  }

  // One order of the driver; runs on the reader thread, like any worker.
  void order(App& app, Json line) {
    // The first matching key decides: {"eval": "...", "exit": 0} only evaluates. An object with no
    // known key does nothing.
    if (line.contains("eval")) {
      app.run_on_main([&app, script = line["eval"].get<std::string>()] {
        if (auto* window = app.main_window()) (void)window->eval_script(script);
      });
    } else if (line.contains("hold_close")) {
      // Stored before the report, so a driver that has read "held" can rely on the flag being in
      // force.
      hold_close_ = line["hold_close"].get<bool>();
      report({{"held", "close"}});
    } else if (line.contains("hold_exit")) {
      hold_exit_ = line["hold_exit"].get<bool>();
      report({{"held", "exit"}});
    } else if (line.contains("request_exit")) {
      app.request_exit(line["request_exit"].get<int>());
    } else if (line.contains("exit")) {
      app.exit(line["exit"].get<int>());
    } else if (line.contains("emit")) {
      // From this worker thread, as a task's reader would.
      auto sent = app.emit(line["emit"]["event"].get<std::string>(), line["emit"]["payload"]);
      report({{"emitted", sent.has_value()}});
    } else if (line.contains("message")) {
      morvek::shell::MessageOptions options;
      const Json& request = line["message"];
      options.title = request.value("title", "");
      options.message = request.value("message", "");
      options.level = morvek::shell::MessageLevel::warning;
      // `buttons` is an array of two labels; without it the option keeps its default.
      if (request.contains("buttons"))
        options.buttons = std::pair{request["buttons"][0].get<std::string>(), request["buttons"][1].get<std::string>()};
      options.refuse_first = request.value("refuse_first", false);
      // Run on a blocking worker so that the reader can take further orders while the dialog is
      // open; the answer may therefore follow later reports.
      app.spawn_blocking([this, &app, options] { report({{"message_answer", app.show_message(options)}}); });
    } else if (line.contains("pick")) {
      const Json& request = line["pick"];
      morvek::shell::PathDialogOptions options;
      const std::string kind = request.value("kind", "open-file");
      // Any unknown kind opens a file, as does a missing one.
      options.kind = kind == "save-file"     ? morvek::shell::PathDialogKind::save_file
                     : kind == "pick-folder" ? morvek::shell::PathDialogKind::pick_folder
                                             : morvek::shell::PathDialogKind::open_file;
      options.title = request.value("title", "");
      options.default_path = request.value("default_path", "");
      options.default_name = request.value("default_name", "");
      options.executables_only = request.value("executables_only", false);
      // Each filter is a name and a list, so ["Images", ["png", "jpg"]] becomes the name "Images"
      // with two patterns.
      for (const auto& filter : request.value("filters", Json::array()))
        options.filters.push_back({filter[0].get<std::string>(), filter[1].get<std::vector<std::string>>()});
      app.spawn_blocking([this, &app, options] {
        const auto chosen = app.pick_path(options);
        // Null means that no path came back.
        report({{"picked", chosen ? Json(*chosen) : Json()}});
      });
    } else if (line.contains("clipboard")) {
      auto written = app.write_clipboard(line["clipboard"].get<std::string>());
      report({{"clipboard_written", written.has_value()}});
    } else if (line.contains("window")) {
      const std::string what = line["window"].get<std::string>();
      // The order's values are copied into the task, since `line` is gone when `order` returns.
      app.run_on_main([this, &app, what, value = line.value("value", Json())] {
        auto* window = app.main_window();
        if (!window) return report({{"window_missing", what}});
        // The names are tested one after another and the state is reported in every case.
        // {"window": "zoom", "value": 1.5} sets the zoom and then reads it back, while an unlisted
        // name only reads.
        if (what == "fullscreen") (void)window->set_fullscreen(value.get<bool>());
        if (what == "zoom") (void)window->set_zoom(value.get<double>());
        if (what == "destroy") (void)window->destroy();
        auto fullscreen = window->is_fullscreen();
        auto zoom = window->zoom();
        // A reading that fails is reported as null.
        report({{"state", {{"title", window->title()},
                           {"fullscreen", fullscreen ? Json(*fullscreen) : Json()},
                           {"zoom", zoom ? Json(*zoom) : Json()}}}});
      });
    }
  }

  std::mutex output_mutex_;
  // Atomic because the reader thread writes these flags while the event handlers read them.
  std::atomic<bool> hold_close_ = false;
  std::atomic<bool> hold_exit_ = false;
  // Not owned; `main` holds the application.
  App* app_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  // Declared before `app`, so it is destroyed after the application whose handlers point to it.
  Probe probe;
  auto backend = morvek::shell::make_gtk_backend(argc, argv);
  auto context = morvek::make_app_context(morvek::default_app_config(), morvek::shell::embedded_page_store());
  auto app = backend->build(std::move(context), probe.handlers());
  if (!app) {
    // Goes to stderr, so stdout carries nothing but JSON lines.
    std::cerr << "probe: " << app.error() << std::endl;
    return 1;
  }
  probe.set_app(app->get());
  return (*app)->run();
}
