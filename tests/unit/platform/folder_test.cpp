#include "platform/folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/folder_entry_kind.h"
#include "test_support/temp_dir.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;

// Every entry the listing gives, by name, or the error that ended it.
Result<std::map<std::string, std::optional<FileKind>>> list_all(FolderListing& listing) {
  std::map<std::string, std::optional<FileKind>> entries;
  for (;;) {
    auto entry = listing.next();
    if (!entry) return fail(entry.error());
    if (!*entry) return entries;
    EXPECT_TRUE(entries.emplace((*entry)->name, (*entry)->kind).second) << "listed twice: " << (*entry)->name;
  }
}

TEST(FolderListing, GivesEveryEntryWithItsOwnKindAndNoDots) {
  TempDir dir;
  dir.write("file.md", "x");
  dir.mkdir("folder");
  fs::create_symlink(dir.path() / "folder", dir.path() / "folder-link");
  fs::create_symlink(dir.path() / "file.md", dir.path() / "file-link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  FolderListing listing(std::move(*folder));
  const auto entries = list_all(listing);
  ASSERT_TRUE(entries) << entries.error();
  using Kinds = std::map<std::string, std::optional<FileKind>>;
  EXPECT_EQ(*entries, (Kinds{{"dangling", FileKind::symlink},
                             {"fifo", FileKind::other},
                             {"file-link", FileKind::symlink},
                             {"file.md", FileKind::regular},
                             {"folder", FileKind::directory},
                             {"folder-link", FileKind::symlink}}));
  // The end stays the end.
  const auto after = listing.next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

// More entries than one read of the system returns.
TEST(FolderListing, ReadsLargeFoldersWhole) {
  TempDir dir;
  const std::string long_name(200, 'n');
  for (int i = 0; i < 1500; ++i) dir.write(long_name + std::to_string(i), "");
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  FolderListing listing(std::move(*folder));
  const auto entries = list_all(listing);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->size(), 1500u);
}

TEST(FolderListing, AHandleThatIsNoFolderFailsWithTheSystemsText) {
  TempDir dir;
  const fs::path file = dir.write("file", "x");
  auto handle = open_for_reading(file);
  ASSERT_TRUE(handle) << handle.error();
  FolderListing listing(std::move(*handle));
  const auto entry = listing.next();
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "Not a directory");
}

// A file system that does not give the kind in its listing leaves it to an examination by
// name, which cannot tell the kind of an entry removed since.
TEST(ListedEntryKind, ExaminesTheEntryWhenTheTypeIsUnknown) {
  TempDir dir;
  dir.write("file", "");
  dir.mkdir("folder");
  fs::create_symlink(dir.path() / "folder", dir.path() / "link");
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  const struct {
    const char* name;
    unsigned char type;
    std::optional<FileKind> kind;
  } cases[] = {
      {"file", DT_UNKNOWN, FileKind::regular}, {"folder", DT_UNKNOWN, FileKind::directory},
      {"link", DT_UNKNOWN, FileKind::symlink}, {"vanished", DT_UNKNOWN, std::nullopt},
      {"vanished", DT_REG, FileKind::regular}, {"vanished", DT_SOCK, FileKind::other},
      {"vanished", DT_LNK, FileKind::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed_entry_kind(*folder, c.name, c.type), c.kind);
  }
}

TEST(OpenFolderIn, OpensAFolderButNeverALinkOrAnythingElse) {
  TempDir dir;
  dir.write("folder/inside", "");
  dir.write("file", "");
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "link");
  auto parent = open_folder(dir.path());
  ASSERT_TRUE(parent) << parent.error();
  const struct {
    std::string name;
    std::string error;  // empty for a folder that opens
  } cases[] = {
      {"folder", ""},
      {"link", "Not a directory"},
      {"file", "Not a directory"},
      {"missing", "No such file or directory"},
      {"", "Invalid argument"},
      {".", "Invalid argument"},
      {"..", "Invalid argument"},
      {"link/inside", "Invalid argument"},
      {std::string("folder\0x", 8), "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_folder_in(*parent, c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error();
      FolderListing listing(std::move(*opened));
      const auto entries = list_all(listing);
      ASSERT_TRUE(entries) << entries.error();
      EXPECT_EQ(entries->size(), 1u);
      EXPECT_TRUE(entries->contains("inside"));
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.error);
    }
  }
}

// The root the user picked may be a link; what is inside is opened by name alone.
TEST(OpenFolder, FollowsLinksOnTheWay) {
  TempDir dir;
  dir.write("real/inside", "");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto folder = open_folder(dir.path() / "link");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(open_folder(dir.path() / "real/inside").error(), "Not a directory");
  EXPECT_EQ(open_folder(dir.path() / "missing").error(), "No such file or directory");
}

TEST(EntryStatus, ReportsTheLinkOrWhatItPointsTo) {
  TempDir dir;
  dir.write("file", "12345");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  const auto at_ms = [](std::int64_t since_1970) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(since_1970)));
  };
  fs::last_write_time(dir.path() / "file", at_ms(1'577'836'800'123));
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();

  const auto own = entry_status(*folder, "link", LinkFollowing::no_follow);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->kind, FileKind::symlink);
  const auto target = entry_status(*folder, "link", LinkFollowing::follow);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->kind, FileKind::regular);
  EXPECT_EQ(target->size_bytes, 5u);
  EXPECT_EQ(target->modified_at_ms, 1'577'836'800'123u);

  EXPECT_EQ(entry_status(*folder, "dangling", LinkFollowing::no_follow)->kind, FileKind::symlink);
  EXPECT_EQ(entry_status(*folder, "dangling", LinkFollowing::follow).error(), "No such file or directory");
  EXPECT_EQ(entry_status(*folder, "../file", LinkFollowing::follow).error(), "Invalid argument");

  // A time before 1970 reads as 0.
  fs::last_write_time(dir.path() / "file", at_ms(-86'400'000));
  EXPECT_EQ(entry_status(*folder, "file", LinkFollowing::no_follow)->modified_at_ms, 0u);
}

// An entry removed after the listing read it is examined and opened as missing; the listing
// itself goes on.
TEST(FolderListing, AnEntryRemovedWhileTheFolderIsReadIsMissingByName) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) dir.mkdir(name);
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  FolderListing listing(std::move(*folder));
  const auto first = listing.next();
  ASSERT_TRUE(first && *first);
  const std::string vanished = (*first)->name;
  fs::remove(dir.path() / vanished);
  EXPECT_EQ(open_folder_in(listing.folder(), vanished).error(), "No such file or directory");
  EXPECT_EQ(entry_status(listing.folder(), vanished, LinkFollowing::no_follow).error(), "No such file or directory");
  const auto rest = list_all(listing);
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(rest->size(), 2u);
}

TEST(OpenFolderIn, AFolderThatCannotBeReadFailsWithTheSystemsText) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  TempDir dir;
  dir.write("closed/inside", "");
  fs::permissions(dir.path() / "closed", fs::perms::none);
  auto parent = open_folder(dir.path());
  ASSERT_TRUE(parent) << parent.error();
  const auto opened = open_folder_in(*parent, "closed");
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Permission denied");
}

}  // namespace
}  // namespace morvek::platform
