// Files written ahead while a package downloads: what is written and when, what stops the
// writing, what the install takes of it, and that nothing of it outlives the install.
#include "plugins/download_staging.h"

#include <gtest/gtest.h>

#include <functional>

#include "plugins/install.h"
#include "plugins/installed_verify.h"
#include "security/base64.h"
#include "test_packages.h"
#include "test_support/failing_file_ops.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// Binary files large enough to arrive over many pieces.
std::map<std::string, std::string> larger_files() {
  auto files = test::default_files();
  for (int i = 0; i < 3; ++i) {
    std::string bytes(40000 + i, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 2654435761u + i) >> 11);
    files["data/blob-" + std::to_string(i) + ".bin"] = bytes;
  }
  return files;
}

struct DownloadStagingTest : ::testing::Test {
  test::TestStore store;
  const Json registry_source{{"registryEntry", {{"id", "demo"}, {"version", "1.0.0"}}}};

  // Hands the text to the stream and the staging in pieces, as the download's reader does;
  // `after_piece` looks at the folder after each.
  PackageTextStream arrive(std::string_view text, DownloadStaging& staging,
                           const std::function<void(std::size_t received)>& after_piece = {}) {
    PackageTextStream stream;
    for (std::size_t size = 0; size < text.size();) {
      size = std::min(size + 256, text.size());
      stream.advance(text.substr(0, size));
      staging.advance(stream, text.substr(0, size));
      if (after_piece) after_piece(size);
    }
    return stream;
  }

  // The download's staging folders in the store.
  std::vector<fs::path> staging_folders() const {
    std::vector<fs::path> folders;
    for (const auto& name : store.names_in())
      if (name.starts_with(".staging-")) folders.push_back(store.manager.installed_dir / name);
    return folders;
  }
};

TEST_F(DownloadStagingTest, EachFileIsWrittenOnceItArrivedAndTheInstallTakesTheFolder) {
  const auto files = larger_files();
  const std::string text = test::make_package(test::test_manifest("demo", "1.0.0"), files, store.key).dump();
  std::optional<PackageTextStream> stream;
  {
    DownloadStaging staging(store.manager);
    // A file is on disk once its content's closing quote arrived, before the package ends.
    const std::string last_path = "\"ui/index.html\":\"";
    const std::size_t last_content_end = text.find('"', text.find(last_path) + last_path.size());
    bool checked_midway = false;
    stream = arrive(text, staging, [&](std::size_t received) {
      if (checked_midway || received <= last_content_end) return;
      checked_midway = true;
      ASSERT_LT(received, text.size());
      ASSERT_EQ(staging_folders().size(), 1u);
      for (const auto& [path, bytes] : files) EXPECT_EQ(read_text(staging_folders()[0] / path), bytes) << path;
    });
    EXPECT_TRUE(checked_midway);

    auto checked = verify_package_text(text, store.manager.trust_store, &*stream);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(staging.files_for(*checked), files.size());
    const fs::path folder = staging.folder();

    auto view = install_plugin_package(store.manager, text, registry_source, &*stream, &staging);
    ASSERT_TRUE(view) << view.error();
    EXPECT_FALSE(fs::exists(folder));
  }
  EXPECT_EQ(store.names_in(), std::vector<std::string>{"demo"});
  EXPECT_EQ(store.names_in("demo"), std::vector<std::string>{"1.0.0"});
  EXPECT_TRUE(verify_installed_plugin_version(store.manager, "demo", "1.0.0"));
  for (const auto& [path, bytes] : files) EXPECT_EQ(read_text(store.version_dir("demo", "1.0.0") / path), bytes);
}

TEST_F(DownloadStagingTest, WhatTheInstallWouldNotWriteStopsTheWritingAndNothingOfItStays) {
  const auto text_with = [this](std::function<void(Json&)> change) {
    Json package = test::make_package(test::test_manifest("demo", "1.0.0"), larger_files(), store.key);
    change(package);
    test::reseal(package, store.key);
    return package.dump();
  };
  const auto with_file = [&](std::string path) {
    return text_with([path](Json& p) { p["files"][path] = encode_base64("x"); });
  };
  // Each with the file that must never be written, relative to the staging folder.
  const struct {
    const char* name;
    std::string text;
    std::string never;
  } cases[] = {
      {"a path leading out", with_file("data/../../../escape.py"), "../../escape.py"},
      {"an absolute path", with_file("/tmp/morvek-staging-escape.py"), "/tmp/morvek-staging-escape.py"},
      {"a management file", with_file(".morvek-install.json"), ".morvek-install.json"},
      {"a case collision", with_file("Readme.md"), "Readme.md"},
      {"a python cache", with_file("data/__pycache__/x.pyc"), "data/__pycache__"},
      {"a content not Base64", text_with([](Json& p) { p["files"]["data/blob-1.bin"] = "Zg"; }), "data/blob-1.bin"},
      {"a member before the files", text_with([](Json& p) { p["aaa"] = 1; }), "README.md"},
  };
  for (const auto& c : cases) {
    {
      DownloadStaging staging(store.manager);
      arrive(c.text, staging);
      const auto folders = staging_folders();
      ASSERT_LE(folders.size(), 1u) << c.name;
      // Where no folder was made, the path is read against one in the store, as the writing
      // would have placed it: never against the working folder, which may hold any file.
      const fs::path folder = folders.empty() ? store.manager.installed_dir / ".staging-" : folders[0];
      EXPECT_FALSE(fs::exists(folder / c.never)) << c.name;
      auto checked = verify_package_text(c.text, store.manager.trust_store);
      if (checked) {
        EXPECT_EQ(staging.files_for(*checked), 0u) << c.name;
      }
      EXPECT_TRUE(staging.finish()) << c.name;
    }
    EXPECT_EQ(store.names_in(), std::vector<std::string>{}) << c.name;
  }

  // A package refused once whole, after all its files were written.
  test::TestKey stranger;
  Json foreign = test::make_package(test::test_manifest("demo", "1.0.0"), larger_files(), stranger);
  const std::string text = foreign.dump();
  {
    DownloadStaging staging(store.manager);
    const PackageTextStream stream = arrive(text, staging);
    ASSERT_EQ(staging_folders().size(), 1u);
    auto refused = install_plugin_package(store.manager, text, registry_source, &stream, &staging);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "插件签名校验失败，文件可能已被篡改");
  }
  EXPECT_EQ(store.names_in(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(store.manager.state_file));
}

TEST_F(DownloadStagingTest, AFailedWriteLeavesTheFilesToTheInstallAndAFailedFlushFailsIt) {
  const auto files = larger_files();
  const std::string text = test::make_package(test::test_manifest("demo", "1.0.0"), files, store.key).dump();
  const std::string ahead_prefix = (store.manager.installed_dir / ".staging-").string();
  const auto written_ahead = [ahead_prefix](const fs::path& path) { return path.string().starts_with(ahead_prefix); };

  // Only the writing ahead fails: the install writes every file itself.
  test::FailingFileOps failing_ahead([&](std::string_view op, const fs::path& path, const fs::path&) {
    return op == "create_new_file" && written_ahead(path) && test::named(path, "blob-1")
               ? std::optional<std::string>("disk full")
               : std::nullopt;
  });
  store.manager.file_ops = &failing_ahead;
  {
    DownloadStaging staging(store.manager);
    const PackageTextStream stream = arrive(text, staging);
    auto view = install_plugin_package(store.manager, text, registry_source, &stream, &staging);
    ASSERT_TRUE(view) << view.error();
  }
  EXPECT_EQ(store.names_in(), std::vector<std::string>{"demo"});
  EXPECT_TRUE(verify_installed_plugin_version(store.manager, "demo", "1.0.0"));

  // A flush made meanwhile that failed fails the install as one of its own would.
  test::TestStore other;
  other.manager.trust_store = store.manager.trust_store;
  test::FailingFileOps failing_flush = test::FailingFileOps::failing("sync_file", "I/O error");
  other.manager.file_ops = &failing_flush;
  {
    DownloadStaging staging(other.manager);
    const PackageTextStream stream = arrive(text, staging);
    auto refused = install_plugin_package(other.manager, text, registry_source, &stream, &staging);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "I/O error");
  }
  for (const auto& name : other.names_in()) EXPECT_FALSE(name.starts_with(".staging-")) << name;
  EXPECT_EQ(other.names_in("demo"), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(other.manager.state_file));
}

}  // namespace
}  // namespace morvek
