#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/updater.h"
#include "test_support/temp_dir.h"

namespace morvek::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An application folder whose executable writes its marker, then what the failure variable
// holds, into the file named by its first argument.
void make_folder(const TempDir& temp, const std::string& relative, const std::string& version,
                 const std::string& executable) {
  temp.write(relative + "/VERSION", version + "\n");
  temp.write(relative + "/resources/data.txt", version);
  const fs::path program = temp.write(relative + "/morvek", executable);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

std::string reporting_script(const std::string& marker) {
  return "#!/bin/sh\nprintf '%s|%s' '" + marker + "' \"${MORVEK_UPDATE_FAILURE-unset}\" > \"$1\"\n";
}

// Runs exec_installed_update in a child, as the shell's restart does, with the failure
// variable of an earlier restart still set; answers the child's exit status.
int restart_in_child(const fs::path& executable, const fs::path& report) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(update_failure_variable, "an earlier failure", 1);
    const std::string why = exec_installed_update(executable, {"ignored", report.string()});
    std::ofstream(report) << "returned|" << why;
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateRestart, StartsTheNewVersionOrPutsTheOldOneBackAndStartsItWithTheReason) {
  struct Case {
    const char* name;
    std::string new_executable;
    std::string expected_version;   // in the application folder afterwards
    std::string expected_previous;  // in the replaced folder's place afterwards
    std::string report_prefix;
  };
  const Case cases[] = {
      {"a new version that starts", reporting_script("new"), "1.6.0", "1.5.1", "new|unset"},
      // No interpreter line and no machine code: the system cannot start it.
      {"a new version that cannot start", "not a program\n", "1.5.1", "1.6.0", "old|无法启动新版本 "},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    TempDir temp;
    make_folder(temp, "opt/morvek", "1.6.0", item.new_executable);
    make_folder(temp, "opt/.morvek.previous", "1.5.1", reporting_script("old"));
    const fs::path application = fs::canonical(temp.path() / "opt/morvek");
    const fs::path report = temp.path() / "report.txt";

    EXPECT_EQ(restart_in_child(application / "morvek", report), 0) << read_file(report);
    const std::string reported = read_file(report);
    EXPECT_TRUE(reported.starts_with(item.report_prefix)) << reported;
    EXPECT_EQ(read_file(application / "VERSION"), item.expected_version + "\n");
    EXPECT_EQ(read_file(temp.path() / "opt/.morvek.previous/VERSION"), item.expected_previous + "\n");
    if (item.expected_version == "1.5.1") {
      EXPECT_NE(reported.find((application / "morvek").string()), std::string::npos);
    }
  }
}

TEST(UpdateRestart, SaysWhyWhenTheReplacedFolderIsGoneToo) {
  TempDir temp;
  make_folder(temp, "opt/morvek", "1.6.0", "not a program\n");
  const fs::path application = fs::canonical(temp.path() / "opt/morvek");
  const fs::path report = temp.path() / "report.txt";
  EXPECT_EQ(restart_in_child(application / "morvek", report), 3);
  const std::string reported = read_file(report);
  EXPECT_TRUE(reported.starts_with("returned|无法启动新版本 ")) << reported;
  EXPECT_NE(reported.find("也无法恢复原来的版本"), std::string::npos) << reported;
  EXPECT_EQ(read_file(application / "VERSION"), "1.6.0\n");
}

}  // namespace
}  // namespace morvek::shell
