#include "shell/updater/update_probe.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "shell/updater.h"
#include "util/text.h"

namespace morvek::shell {
namespace {

// Enough of standard error to show what the loader or the program said last.
constexpr std::size_t kept_error_bytes = 2048;
// What the word is searched in; a program that writes more before it is no version of ours.
constexpr std::size_t max_probe_output_bytes = 64 * 1024;

// Keeps the last bytes of a stream, starting at a whole character.
class Tail {
 public:
  void append(std::string_view bytes) {
    text_.append(bytes);
    if (text_.size() > 2 * kept_error_bytes) text_.erase(0, text_.size() - kept_error_bytes);
  }
  std::string text() const {
    std::string_view kept(text_);
    if (kept.size() > kept_error_bytes) kept.remove_prefix(kept.size() - kept_error_bytes);
    while (!kept.empty() && is_utf8_continuation_byte(kept.front())) kept.remove_prefix(1);
    std::string cleaned = lossy_utf8(kept);
    while (!cleaned.empty() && (cleaned.back() == '\n' || cleaned.back() == '\r' || cleaned.back() == ' '))
      cleaned.pop_back();
    return cleaned;
  }

 private:
  std::string text_;
};

bool has_word_line(std::string_view output) {
  std::size_t start = 0;
  for (std::size_t end = output.find('\n'); end != std::string_view::npos; end = output.find('\n', start)) {
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == update_probe_word) return true;
    start = end + 1;
  }
  return false;
}

// Ends the run when the time is up, unless it was called off first.
class Deadline {
 public:
  Deadline(const platform::ProcessOps& ops, const platform::ProcessJob& job, std::chrono::milliseconds timeout)
      : thread_([this, &ops, &job, timeout] {
          std::unique_lock lock(mutex_);
          if (changed_.wait_for(lock, timeout, [this] { return called_off_; })) return;
          expired_ = true;
          lock.unlock();
          (void)ops.kill_job(job);
        }) {}
  ~Deadline() { call_off(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Answers whether the time ran out first.
  bool call_off() {
    {
      std::lock_guard lock(mutex_);
      called_off_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool called_off_ = false;
  bool expired_ = false;
  std::thread thread_;
};

// Reads a pipe to its end, the last bytes kept.
void keep_tail_of(const platform::ProcessOps& ops, const platform::SpawnedChild& child, const platform::FileHandle& pipe,
                 Tail& tail) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto read = ops.read_output(pipe, *child.read_cancel, buffer, std::nullopt);
    if (!read || read->kind != platform::ReadOutcome::Kind::data) return;
    tail.append(std::string_view(buffer.data(), read->bytes));
  }
}

}  // namespace

Status probe_new_version(const std::filesystem::path& executable, std::string_view version,
                         std::chrono::milliseconds timeout, const platform::ProcessOps& ops) {
  const auto refused = [&](const std::string& why) {
    return fail(fmt::format("新版本 {} 无法启动：{}", version, why));
  };
  platform::ChildCommand command;
  command.program = executable;
  command.args = {std::string(update_probe_argument)};
  command.working_dir = executable.parent_path();
  for (auto& [name, value] : ops.host_environment())
    if (name != update_failure_variable) command.environment.emplace_back(std::move(name), std::move(value));
  auto child = ops.spawn(command);
  if (!child) return refused(child.error().text);

  Tail errors;
  std::thread error_reader([&] { keep_tail_of(ops, *child, child->error, errors); });
  std::string output;
  bool up = false;
  Deadline deadline(ops, *child->job, timeout);
  std::array<char, 4096> buffer{};
  while (!up && output.size() < max_probe_output_bytes) {
    const auto read = ops.read_output(child->output, *child->read_cancel, buffer, std::nullopt);
    if (!read || read->kind != platform::ReadOutcome::Kind::data) break;
    output.append(buffer.data(), read->bytes);
    up = has_word_line(output);
  }
  // Nothing of the probe may outlive it, also once it has said its word.
  if (up || output.size() >= max_probe_output_bytes) (void)ops.kill_job(*child->job);
  const auto status = ops.wait_for_exit(*child->job);
  const bool expired = deadline.call_off();
  error_reader.join();
  if (up) return {};
  if (expired)
    return refused(fmt::format("{} 秒内没有报告启动完成",
                               std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  std::string why = status ? fmt::format("未报告启动完成就已退出，退出码 {}", *status)
                           : "未报告启动完成就已结束：" + status.error();
  if (const std::string said = errors.text(); !said.empty()) why += "：" + said;
  return refused(why);
}

}  // namespace morvek::shell
