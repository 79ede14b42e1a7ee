/*
 * Starts real children such as `sh` and `env` through the system's process operations and checks
 * what the host then sees of them. A test spawns from a `ChildCommand`, reads the child's output
 * through the returned handles and waits on its job. The job also decides when the process id is
 * given up: waiting leaves the ended child as a zombie, and dropping the job lets it go. The last
 * two tests start no child through these operations but replace the running program itself, once
 * inside a death test and then with programs that cannot start.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "platform/environment.h"
#include "task_test_support.h"
#include "tasks/process_tree.h"
#include "test_support/temp_dir.h"

namespace morvek {
namespace {

using platform::ChildCommand;
using platform::ReadOutcome;
using platform::SpawnFailure;

const platform::ProcessOps& ops = platform::system_process_ops();

// The fixed folder and PATH keep the script independent of the environment the tests run in.
ChildCommand shell_command(const std::string& script) {
  return ChildCommand{"/bin/sh", {"-c", script}, "/", {{"PATH", "/usr/bin:/bin"}}};
}

// Everything the child writes to its standard output, up to its end.
std::string read_all(const platform::SpawnedChild& child) {
  std::string text;
  std::array<char, 4096> buffer;
  for (;;) {
    // With no time limit the read blocks until data, the end, an error or a cancellation. Whatever
    // is not data ends the loop, so a failed read shows up in the caller as a text that is too
    // short.
    const auto outcome = ops.read_output(child.output, *child.read_cancel, buffer, std::nullopt);
    if (!outcome || outcome->kind != ReadOutcome::Kind::data) return text;
    text.append(buffer.data(), outcome->bytes);
  }
}

TEST(ChildProcess, StartFailuresCarryTheSystemsText) {
  const std::pair<ChildCommand, std::string> cases[] = {
      {ChildCommand{"/nonexistent/python3", {}, "/", {}}, "No such file or directory"},
      {ChildCommand{"/etc", {}, "/", {}}, "Permission denied"},
      {ChildCommand{"/bin/sh", {"-c", "true"}, "/nonexistent-folder", {}}, "No such file or directory"},
      {ChildCommand{"sh-that-is-nowhere", {}, "/", {{"PATH", "/usr/bin:/bin"}}}, "No such file or directory"},
  };
  for (const auto& [command, text] : cases) {
    // The stage is `start` in each case, also when only the working folder is missing: the third
    // case has a good program and still gives the text of a missing file.
    const auto started = ops.spawn(command);
    ASSERT_FALSE(started) << command.program;
    EXPECT_EQ(started.error().stage, SpawnFailure::Stage::start);
    EXPECT_EQ(started.error().text, text) << command.program;
  }
}

TEST(ChildProcess, ArgumentsAndVariablesThatCannotBePassedAreRefused) {
  // The explicit length 3 keeps the zero byte inside the string. Passed on as a C string, the
  // argument would end after "a".
  EXPECT_FALSE(ops.spawn(ChildCommand{"/bin/sh", {std::string("a\0b", 3)}, "/", {}}));
  // Variables travel as "name=value", so the name "A=B" with value "1" would reach the child as A
  // with value "B=1".
  EXPECT_FALSE(ops.spawn(ChildCommand{"/bin/sh", {}, "/", {{"A=B", "1"}}}));
  EXPECT_FALSE(ops.spawn(ChildCommand{"/bin/sh", {}, "/", {{"", "1"}}}));
}

TEST(ChildProcess, ReceivesExactlyItsEnvironmentAndFindsItsProgramOnItsPath) {
  // The name has no slash, so it is looked up on the PATH given to the child. `env` prints its
  // variables in the order received, which makes the comparison exact.
  auto child = ops.spawn(ChildCommand{"env", {}, "/", {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}}});
  ASSERT_TRUE(child) << child.error().text;
  EXPECT_EQ(read_all(*child), "PATH=/usr/bin:/bin\nONLY=this\n");
  EXPECT_EQ(ops.wait_for_exit(*child->job), 0);
}

TEST(ChildProcess, ExitStatusOfASignalIs128PlusItsNumber) {
  auto exited = ops.spawn(shell_command("exit 7"));
  // `$$` is the shell's own id, so the shell ends itself by the signal. SIGTERM is 15, which gives
  // 143.
  auto signalled = ops.spawn(shell_command("kill -TERM $$"));
  ASSERT_TRUE(exited && signalled);
  EXPECT_EQ(ops.wait_for_exit(*exited->job), 7);
  EXPECT_EQ(ops.wait_for_exit(*signalled->job), 128 + SIGTERM);
}

TEST(ChildProcess, LeadsItsOwnGroupAndStaysUnreapedWhileItsJobLives) {
  auto child = ops.spawn(shell_command("exit 0"));
  ASSERT_TRUE(child);
  const auto pid = static_cast<pid_t>(child->pid);
  // This holds whether or not the child has ended already, because a zombie keeps its process id
  // and group.
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(ops.wait_for_exit(*child->job), 0);
  EXPECT_EQ(ops.wait_for_exit(*child->job), 0) << "the wait does not reap";
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "a zombie keeps its id";
  // Dropping the job reaps the child; only then does its entry in /proc disappear.
  child->job.reset();
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  std::optional<platform::SpawnedChild> child;
  // The handles are moved out of the thread, so the job outlives it and the kill must come from
  // the thread's end. Without that, `sleep` would run its full minute and exit with 0.
  std::thread([&] {
    auto started = ops.spawn(shell_command("sleep 60"));
    if (started) child = std::move(*started);
  }).join();
  ASSERT_TRUE(child);
  EXPECT_EQ(ops.wait_for_exit(*child->job), 128 + SIGKILL);
}

TEST(ChildProcess, KillingTheTreeEndsTheWholeGroup) {
  // A shell without job control leaves its background process in its own group. The script prints
  // that process's id and then waits, so both are alive when the tree is killed.
  auto child = ops.spawn(shell_command("sleep 60 & echo $!; wait"));
  ASSERT_TRUE(child);
  std::array<char, 64> buffer;
  const auto line = ops.read_output(child->output, *child->read_cancel, buffer, std::chrono::milliseconds(5000));
  ASSERT_TRUE(line && line->kind == ReadOutcome::Kind::data);
  // The number is followed by a newline, where `stoul` stops.
  const auto grandchild = static_cast<std::uint32_t>(std::stoul(std::string(buffer.data(), line->bytes)));

  EXPECT_TRUE(kill_process_tree(child->job, child->pid));
  EXPECT_EQ(ops.wait_for_exit(*child->job), 128 + SIGKILL);
  // The grandchild is no child of this process and has no job to wait on, so its end is observed
  // by its id.
  EXPECT_TRUE(wait_until_gone(grandchild));
}

TEST(ChildProcess, WithoutAJobTheTreeIsKilledByItsProcessId) {
  auto child = ops.spawn(shell_command("sleep 60"));
  ASSERT_TRUE(child);
  // The test still holds the job, so the id stays valid and the exit status can be read
  // afterwards.
  EXPECT_TRUE(kill_process_tree(nullptr, child->pid));
  EXPECT_EQ(ops.wait_for_exit(*child->job), 128 + SIGKILL);
  // Process id 0 would name the host's own group.
  EXPECT_FALSE(kill_process_tree(nullptr, 0));
}

TEST(ChildProcess, WritingToAnEndedChildFailsWithoutEndingTheHost) {
  // The script closes its standard input and exits. Waiting for the exit first makes sure that no
  // reader is left, so the write meets a broken pipe; the SIGPIPE that normally goes with it would
  // end the test program.
  auto child = ops.spawn(shell_command("exec 0<&-; exit 0"));
  ASSERT_TRUE(child);
  ASSERT_EQ(ops.wait_for_exit(*child->job), 0);
  const Status written = ops.write_input(*child->input, "hello\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe");
}

TEST(ChildProcess, ReadsTimeOutAndCanBeCancelled) {
  auto child = ops.spawn(shell_command("sleep 60"));
  ASSERT_TRUE(child);
  std::array<char, 64> buffer;
  auto outcome = ops.read_output(child->output, *child->read_cancel, buffer, std::chrono::milliseconds(20));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ReadOutcome::Kind::timeout);
  // The cancellation comes before the next read starts and must still reach it. That read has no
  // time limit, so a forgotten cancellation would hang the test.
  ops.cancel_reads(*child->read_cancel);
  outcome = ops.read_output(child->output, *child->read_cancel, buffer, std::nullopt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ReadOutcome::Kind::cancelled);
  // Neither the timeout nor the cancellation touched the child, which is still running here.
  EXPECT_TRUE(ops.kill_job(*child->job));
  EXPECT_EQ(ops.wait_for_exit(*child->job), 128 + SIGKILL);
}

// The program takes the process over with exactly the arguments and variables given, none of
// the host's: the death test's child is the process replaced.
TEST(ReplaceRunningProgram, RunsTheProgramInPlaceWithExactlyItsArgumentsAndEnvironment) {
  // The threadsafe style runs the test program afresh for the death test instead of continuing in
  // a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // If the host had no HOME, the script's check that HOME is unset would prove nothing.
  ASSERT_TRUE(platform::env_var("HOME"));
  // With `sh -c`, the argument after the script becomes `$0`, here "named". `${HOME+x}` is empty
  // only when HOME is unset, not when it is merely empty. A failed check leads to exit code 1
  // instead of 7.
  const std::string script = R"([ "$ONLY" = this ] && [ "$0" = named ] && [ -z "${HOME+x}" ] && exit 7; exit 1)";
  EXPECT_EXIT(platform::replace_running_program("/bin/sh", {"sh", "-c", script, "named"}, {{"ONLY", "this"}}),
              testing::ExitedWithCode(7), "");
}

// A program that cannot start leaves the host running as it was, with the system's text.
TEST(ReplaceRunningProgram, AProgramThatCannotStartReturnsTheSystemsText) {
  TempDir dir;
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {"/nonexistent/morvek", "No such file or directory"},
      {dir.path(), "Permission denied"},
      {dir.write("not-executable", "#!/bin/sh\n"), "Permission denied"},
  };
  // The call comes back only on failure; a program that did start would take the place of the test
  // run.
  for (const auto& [program, text] : cases)
    EXPECT_EQ(platform::replace_running_program(program, {program.string()}, {}), text) << program;
}

}  // namespace
}  // namespace morvek
