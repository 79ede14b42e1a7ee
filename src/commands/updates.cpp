/*
 * Answers whether a newer build is on offer, and installs one, doing the slow work on the blocking
 * pool. A check asks the updater first and turns to the latest-release query only when the updater
 * reports an error. An install refuses while a task runs, takes the install mark in the shared
 * task slot, and looks at the slot once more through a gate handed to the download. The slot's
 * mutex guards the mark and the closing flag. A committed install ends in a restart that takes the
 * responder along; an outcome without a commit gives the flags back and answers the caller.
 */
#include "commands/updates.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "app_state/app_config.h"
#include "net/fetch.h"
#include "platform/environment.h"
#include "shell/updater.h"
#include "tasks/task_state.h"
#include "util/json_file.h"
#include "util/versions.h"

namespace morvek::commands {
namespace {

constexpr std::string_view task_running_text = "当前有迁移任务正在运行，请先等待任务完成或停止任务后再更新。";
constexpr std::string_view install_running_text = "下载或安装更新失败：已有一个更新正在安装，请等待它完成。";
constexpr std::string_view release_user_agent = "morvek-update-checker";
// 1,048,576 bytes, handed to the fetch as its limit, because the release answer is held in memory
// whole before it is parsed.
constexpr std::uint64_t release_answer_limit = 1024 * 1024;

// Returned by value, so a pool task can capture the settings and outlive the call that read them.
// Without a registered AppConfig the defaults stand in.
AppConfig config_of(const shell::App& app) {
  if (const auto config = app.state<AppConfig>()) return *config;
  return default_app_config();
}

std::string releases_page(const AppConfig& config) { return config.repository.web_url + "/releases"; }

shell::UpdaterConfig updater_config(const shell::App& app, const AppConfig& config) {
  shell::UpdaterConfig updater;
  updater.endpoints = {config.update_endpoint};
  updater.pubkey = config.update_pubkey;
  updater.current_version = app.context().version;
  if (config.update_application_dir) updater.application_dir = *config.update_application_dir;
  updater.repository = config.repository;
  updater.package_stall_timeout = config.update_stall_timeout;
  updater.probe_timeout = config.update_probe_timeout;
  return updater;
}

// A missing date or note becomes "", so these keys hold strings. The offer's version is taken
// without a "v": "1.4.0" gives the tag "v1.4.0".
Json offered(const std::string& current, const shell::UpdateOffer& offer, const AppConfig& config,
             bool can_install) {
  return Json{{"currentVersion", current},
              {"latestVersion", offer.version},
              {"latestTag", "v" + offer.version},
              {"releaseUrl", releases_page(config)},
              {"releaseName", "Morvek v" + offer.version},
              {"publishedAt", offer.published_at.value_or("")},
              {"notes", offer.notes.value_or("")},
              {"hasUpdate", true},
              {"canInstall", can_install}};
}

// Carries the same keys as offered(), so the page can read either answer the same way; the current
// version stands in for the latest one.
Json up_to_date(const std::string& current, const AppConfig& config) {
  return Json{{"currentVersion", current},
              {"latestVersion", current},
              {"latestTag", "v" + current},
              {"releaseUrl", releases_page(config)},
              {"releaseName", "Morvek v" + current},
              {"publishedAt", ""},
              {"notes", ""},
              {"hasUpdate", false},
              {"canInstall", false}};
}

// The code-hosting service's latest release, when the updater could not answer.
Json latest_release_answer(const std::string& current, const AppConfig& config) {
  auto body = fetch_remote_bytes(config.repository.api_base_url + "/releases/latest", release_user_agent,
                                 release_answer_limit, UrlPolicy::HttpsOnly, config.repository);
  // Failures travel inside the Json, since the pool task that calls this returns Json and has no
  // error channel of its own.
  if (!body) return failure(body.error());
  auto release = parse_json_text(*body);
  if (!release) return failure("解析更新信息失败：" + release.error());
  // Null when the root is not an object or the key is absent, so an unexpected answer falls to the
  // defaults below. The pointer reaches into `release` and is good only while that lives.
  const auto member = [&](const char* key) -> const Json* {
    if (!release->is_object()) return nullptr;
    const auto found = release->find(key);
    return found == release->end() ? nullptr : &*found;
  };
  const Json* tag = member("tag_name");
  // A tag that is absent or not a string is compared as "0.0.0", the lowest plain version.
  std::string latest = tag && tag->is_string() ? tag->get<std::string>() : "0.0.0";
  // "v1.2.3" has its first other character at index 1, so one character goes and "1.2.3" remains.
  // A text of nothing but "v" finds none, and the minimum turns that into its full length, leaving
  // "".
  latest.erase(0, std::min(latest.find_first_not_of("vV"), latest.size()));
  const Json* url = member("html_url");
  const Json* name = member("name");
  const Json* published = member("published_at");
  // The name falls back to the tag, then to the bare version. Only an absent key falls back; a
  // value that is present is passed on as it came.
  const Json release_name = name ? *name : tag ? *tag : Json(latest);
  // `canInstall` is false here because an install starts with the updater's own check, which has
  // just failed.
  return Json{{"success", true},
              {"data",
               {{"currentVersion", current},
                {"latestVersion", latest},
                {"latestTag", tag ? *tag : Json("v" + latest)},
                {"releaseUrl", url ? *url : Json(releases_page(config))},
                {"releaseName", release_name},
                {"publishedAt", published ? *published : Json("")},
                {"hasUpdate", compare_versions(latest, current) == std::strong_ordering::greater},
                {"canInstall", false}}}};
}

// The slot's mark that an install runs, taken for one install and given back when it ends
// without a restart. A second install meanwhile would exchange the folder again and delete
// the original version with the folder it replaced.
class InstallClaim {
 public:
  // Looks and marks under one lock, so of two calls arriving together one gets the claim and the
  // other nullopt.
  static std::optional<InstallClaim> take(const std::shared_ptr<TaskSlot>& slot) {
    std::lock_guard lock(slot->mutex);
    if (slot->task.update_installing) return std::nullopt;
    slot->task.update_installing = true;
    return InstallClaim(slot);
  }
  // Moving empties the source's pointer. Otherwise the destructor of a moved-from claim would
  // clear the mark while the install still runs.
  InstallClaim(InstallClaim&& other) noexcept : slot_(std::move(other.slot_)) {}
  InstallClaim(const InstallClaim&) = delete;
  InstallClaim& operator=(const InstallClaim&) = delete;
  InstallClaim& operator=(InstallClaim&&) = delete;
  ~InstallClaim() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->task.update_installing = false;
  }
  // The folder was exchanged: the mark stays until the restart ends the process.
  void keep() { slot_.reset(); }

 private:
  explicit InstallClaim(std::shared_ptr<TaskSlot> slot) : slot_(std::move(slot)) {}
  // Null once moved from or kept, which tells the destructor to leave the mark alone. Shared, so
  // the slot outlives the claim.
  std::shared_ptr<TaskSlot> slot_;
};

// What an install comes to: the call's answer, or the installed executable to restart
// into, which answers the call once it runs.
using InstallOutcome = std::variant<Json, std::filesystem::path>;

// Runs on the pool and repeats the check, as nothing is carried over from check_for_updates. An
// error means the install failed or had nothing to do, a Json that a task took precedence, a path
// that the folder was exchanged.
Result<InstallOutcome> install_offered_update(shell::App& app, TaskSlot& slot, const shell::Updater& updater) {
  const auto offer = updater.check();
  if (!offer) return fail("检查签名更新失败：" + offer.error());
  // The outer result tells whether the check worked; the inner one is empty when there is nothing
  // newer.
  if (!*offer) return fail("当前已经是最新版本。");
  if (auto installable = updater.installable(); !installable)
    return fail("下载或安装更新失败：" + installable.error());

  std::uint64_t downloaded = 0;
  const auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    // Each call brings the length of one piece, so the sum is kept here: pieces of 4096 and 1024
    // bytes report 4096, then 5120. An unknown total is sent as null.
    downloaded += length;
    (void)app.emit("update-progress", Json{{"phase", "downloading"},
                                            {"downloadedBytes", downloaded},
                                            {"totalBytes", total ? Json(*total) : Json()}});
  };
  // The last look at the task slot closes it: from here until the restart no run can
  // start, because the restart would end it. One that started meanwhile wins instead.
  bool closed = false;
  const auto gate = [&] {
    std::lock_guard lock(slot.mutex);
    if (slot.task.current) return false;
    // `closed` remembers that this call shut the slot, so that the code after the download reopens
    // it only in that case.
    slot.task.closed_for_update = closed = true;
    return true;
  };
  auto installed = updater.download_and_install(**offer, on_chunk, gate);
  // Returns with the slot still closed, which has to last until the restart.
  if (installed && installed->committed) return InstallOutcome{installed->executable};
  if (closed) {
    std::lock_guard lock(slot.mutex);
    slot.task.closed_for_update = false;
  }
  if (!installed) return fail("下载或安装更新失败：" + installed.error());
  // Neither an error nor a commit: the gate refused because a task had started during the
  // download.
  return InstallOutcome{failure(std::string(task_running_text))};
}

}  // namespace

Result<Answer> check_for_updates(shell::App& app, shell::Invocation& invocation) {
  const AppConfig config = config_of(app);
  const std::string current = app.context().version;
  auto updater = shell::Updater::create(updater_config(app, config));
  if (!updater) return fail("初始化更新器失败：" + updater.error());
  // Configuration, version and updater are captured by value, because the task may run after this
  // function has returned.
  return answer_from_blocking_pool(app, invocation, [config, current, updater = std::move(*updater)] {
    const auto offer = updater.check();
    // The updater's own error is dropped: the release query answers in its place.
    if (!offer) return latest_release_answer(current, config);
    if (!*offer) return Json{{"success", true}, {"data", up_to_date(current, config)}};
    // An obstacle to installing does not fail the check; it only turns `canInstall` off.
    const bool can_install = updater.installable().has_value();
    return Json{{"success", true}, {"data", offered(current, **offer, config, can_install)}};
  });
}

Result<Answer> install_update(shell::App& app, shell::Invocation& invocation) {
  auto runtime = MORVEK_TRY(required_state<TaskRuntime>(app, invocation, "runtime"));
  const std::shared_ptr<TaskSlot> slot = runtime->slot;
  // An early refusal that spares the download. A task may still start after it, which the gate
  // catches later.
  if (current_task_state(*slot).running) return failure(std::string(task_running_text));
  const AppConfig config = config_of(app);
  auto updater = shell::Updater::create(updater_config(app, config));
  if (!updater) return fail("初始化更新器失败：" + updater.error());
  // Taken after the other early returns, so none of them has a mark to give back.
  auto claim = InstallClaim::take(slot);
  if (!claim) return fail(std::string(install_running_text));

  // The pool's tasks must be copyable; the copies share the responder and the claim, and one
  // of them runs.
  auto shared_claim = std::make_shared<std::optional<InstallClaim>>(std::move(claim));
  app.spawn_blocking([&app, slot, responder = share_responder(invocation), command = invocation.command,
                      updater = std::move(*updater), shared_claim] {
    // Moved into a local, so the mark goes back when this run ends, also by an exception, and not
    // whenever the pool drops its last copy.
    std::optional<InstallClaim> claimed = std::move(*shared_claim);
    fenced(*responder, command, [&] {
      auto outcome = install_offered_update(app, *slot, updater);
      if (outcome) {
        if (const auto* executable = std::get_if<std::filesystem::path>(&*outcome)) {
          // Must come before the return, or the local claim's destructor would clear the mark
          // while the restart is under way.
          if (claimed) claimed->keep();
          return app.restart(*executable, std::move(*responder));
        }
      }
      // The mark goes before the answer: a caller that asks again once answered must not be
      // told that this install still runs.
      claimed.reset();
      if (!outcome) return answer(*responder, fail(std::move(outcome.error())));
      // Errors and the executable have returned above, so the Json is the one alternative left.
      answer(*responder, std::get<Json>(std::move(*outcome)));
    });
  });
  return answered_later;
}

void report_restored_version(shell::App& app) {
  const auto why = platform::env_var(shell::update_failure_variable);
  // Unset or empty means an ordinary start, with nothing to tell.
  if (!why || why->empty()) return;
  shell::MessageOptions box;
  box.title = "更新失败";
  // The version running now is the restored one, so the context's own version is the right one to
  // name.
  box.message = fmt::format("{}。已恢复原来的版本 {}。", *why, app.context().version);
  box.level = shell::MessageLevel::error;
  app.show_message_async(box, [](bool) {});
}

}  // namespace morvek::commands
