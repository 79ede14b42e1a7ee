/*
 * Checks the operations that work on an open folder: listing it, and examining, opening, making,
 * renaming, swapping and removing its entries by name. The tests build a small tree in a TempDir,
 * open a folder of it, act through that handle, and then look at the tree by path. Two rules run
 * through them: a name must be that of one entry, and the handle stays with its folder wherever
 * the path leads. Failures are compared by the system's text, so the tests also fix which error a
 * caller sees. FolderListing takes the handle over, so later calls reach the folder through
 * listing.folder().
 */
#include "platform/folder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/linux/folder_entry_kind.h"
#include "test_support/temp_dir.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;

// Every entry the listing gives, by name, or the error that ended it.
Result<std::map<std::string, std::optional<FileKind>>> list_all(FolderListing& listing) {
  // A map makes the result independent of the order in which the system lists the entries.
  std::map<std::string, std::optional<FileKind>> entries;
  for (;;) {
    auto entry = listing.next();
    // A call to next() has three outcomes: an error, an empty optional at the end, or an entry.
    // The outer result is tested first, as the inner optional exists just when there was no error.
    if (!entry) return fail(entry.error());
    if (!*entry) return entries;
    // emplace refuses a name already present, which would otherwise hide an entry listed twice.
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(entries.emplace((*entry)->name, (*entry)->kind).second) << "listed twice: " << (*entry)->name;
  }
}

TEST(FolderListing, GivesEveryEntryWithItsOwnKindAndNoDots) {
  TempDir dir;
  dir.write("file.md", "x");
  dir.mkdir("folder");
  // The three links lead to a folder, a file and nothing, and all must be reported as links: the
  // kind is the entry's own, not the target's.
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
  // Asking again after the end is no error and does not start the listing over.
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

// More entries than one read of the system returns.
TEST(FolderListing, ReadsLargeFoldersWhole) {
  TempDir dir;
  // The names are 201 to 204 bytes long, below the usual limit of 255, and come to about 300,000
  // bytes in total.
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
  // Making the listing does not report the wrong kind of handle; the error comes from the first
  // next().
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
  // A known type is believed without looking: "vanished" does not exist, yet DT_REG gives regular.
  // Just DT_UNKNOWN leads to an examination, which finds nothing under that name and leaves the
  // kind empty. The link is examined itself, so it is not reported as the folder it leads to.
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
  // The invalid names are refused by their form, before any lookup: "link/inside" does exist, but
  // has a slash. The last name is given its length, 8, to keep the zero byte; a C string would end
  // there and open "folder".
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
      // The parent holds three entries, so finding just "inside" shows that the handle leads to
      // the folder asked for.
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
  // The last part of the path is itself a link here and is followed, where open_folder_in refuses
  // one.
  TempDir dir;
  dir.write("real/inside", "");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto folder = open_folder(dir.path() / "link");
  ASSERT_TRUE(folder) << folder.error();
  // The path may pass through links, but what it ends at must be a folder.
  EXPECT_EQ(open_folder(dir.path() / "real/inside").error(), "Not a directory");
  EXPECT_EQ(open_folder(dir.path() / "missing").error(), "No such file or directory");
}

TEST(EntryStatus, ReportsTheLinkOrWhatItPointsTo) {
  TempDir dir;
  dir.write("file", "12345");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  // File times are on file_clock, so a count of milliseconds since 1970 is converted from the
  // system clock first.
  const auto at_ms = [](std::int64_t since_1970) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(since_1970)));
  };
  // The count ends in 123, so a time cut to whole seconds would not pass.
  fs::last_write_time(dir.path() / "file", at_ms(1'577'836'800'123));
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();

  const auto own = entry_status(*folder, "link", LinkFollowing::no_follow);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(own->kind, FileKind::symlink);
  const auto target = entry_status(*folder, "link", LinkFollowing::follow);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->kind, FileKind::regular);
  // The size is that of the five bytes in the file, where the link's own size would be the length
  // of the path it stores.
  EXPECT_EQ(target->size_bytes, 5u);
  EXPECT_EQ(target->modified_at_ms, 1'577'836'800'123u);

  // A link to nowhere has a status of its own; it is missing just when followed.
  EXPECT_EQ(entry_status(*folder, "dangling", LinkFollowing::no_follow)->kind, FileKind::symlink);
  EXPECT_EQ(entry_status(*folder, "dangling", LinkFollowing::follow).error(), "No such file or directory");
  // Following links does not loosen the rule for names: a path that leads out of the folder is
  // still refused.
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
  // Whichever entry came first is removed, as the order of the listing is not fixed. The name is
  // copied for use after the listing moves on.
  const std::string vanished = (*first)->name;
  fs::remove(dir.path() / vanished);
  EXPECT_EQ(open_folder_in(listing.folder(), vanished).error(), "No such file or directory");
  EXPECT_EQ(entry_status(listing.folder(), vanished, LinkFollowing::no_follow).error(), "No such file or directory");
  const auto rest = list_all(listing);
  ASSERT_TRUE(rest) << rest.error();
  // Of three entries one was taken before list_all began, so two remain, whether or not the system
  // had already read them.
  EXPECT_EQ(rest->size(), 2u);
}

TEST(OpenFolderIn, AFolderThatCannotBeReadFailsWithTheSystemsText) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  TempDir dir;
  dir.write("closed/inside", "");
  // Without permissions the folder can still be found by name, so the failure comes from opening
  // it.
  fs::permissions(dir.path() / "closed", fs::perms::none);
  auto parent = open_folder(dir.path());
  ASSERT_TRUE(parent) << parent.error();
  const auto opened = open_folder_in(*parent, "closed");
  // The permissions return before the assertion, which may leave the test, so that the folder can
  // be read and emptied again.
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Permission denied");
}

// What is made, renamed, swapped or removed lands in the folder held, though its path now
// leads elsewhere.
TEST(FolderChanges, LandInTheFolderHeldWhereverItsPathLeads) {
  TempDir dir;
  dir.write("held/old", "1");
  dir.write("held/replaced", "2");
  dir.mkdir("held/left");
  dir.write("held/right/inside", "");
  auto held = open_folder(dir.path() / "held");
  ASSERT_TRUE(held) << held.error();
  // The handle was opened before the rename and stays with the folder now called "moved". A new,
  // empty "held" takes the old path and would receive the changes of any code that went by path.
  fs::rename(dir.path() / "held", dir.path() / "moved");
  dir.mkdir("held");

  ASSERT_TRUE(make_folder_in(*held, "made", fs::perms::owner_all));
  auto created = create_file_in(*held, "created", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(created) << created.error().text;
  ASSERT_TRUE(write_all(*created, "new"));
  // The rename replaces an existing entry: "old" holds "1" and "replaced" holds "2", so "1" is
  // expected under the second name below.
  ASSERT_TRUE(rename_in(*held, "old", "replaced"));
  // Both are folders, but just "right" has something in it, so the swap shows by where "inside" is
  // found afterwards.
  ASSERT_TRUE(exchange_in(*held, "left", "right"));
  // The two entries made above are removed again through the same handle, so the final listing
  // must show neither.
  ASSERT_TRUE(remove_entry_in(*held, "created"));
  ASSERT_TRUE(remove_folder_in(*held, "made"));

  // Nothing reached the folder that now has the old path.
  EXPECT_TRUE(fs::is_empty(dir.path() / "held"));
  auto moved = open_folder(dir.path() / "moved");
  ASSERT_TRUE(moved) << moved.error();
  FolderListing listing(std::move(*moved));
  using Kinds = std::map<std::string, std::optional<FileKind>>;
  const auto entries = list_all(listing);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (Kinds{{"left", FileKind::directory}, {"replaced", FileKind::regular},
                             {"right", FileKind::directory}}));
  EXPECT_TRUE(fs::exists(dir.path() / "moved/left/inside"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "moved/right"));
  EXPECT_EQ(read_whole_file(dir.path() / "moved/replaced").value_or(""), "1");
}

// Names from outside (an archive's, a listing's) are made of one entry's name; anything else
// is refused before the system resolves it, so nothing lands outside the folder held.
TEST(FolderChanges, RefuseEveryNameThatIsNotOneEntrys) {
  // "sub" and "file" exist so that the other name in a rename or a swap is good and the refusal
  // can come just from the bad one.
  TempDir dir;
  dir.mkdir("held/sub");
  dir.write("held/file", "");
  auto held = open_folder(dir.path() / "held");
  ASSERT_TRUE(held) << held.error();
  constexpr auto mode = fs::perms::owner_all;
  // "../outside" would land beside the held folder and "sub/inner" below it. The last name is 6
  // bytes with a zero byte inside; cut off there it would be "file", an entry that exists.
  const std::string refused[] = {"", ".", "..", "../outside", "sub/inner", std::string("file\0x", 6)};
  for (const std::string& name : refused) {
    // PrintToString shows the zero byte as an escape, so the trace tells this name from "file".
    SCOPED_TRACE(testing::PrintToString(name));
    EXPECT_EQ(make_folder_in(*held, name, mode).error().text, "Invalid argument");
    // A bad name must not count as taken, or a caller that retries with other names would treat it
    // as bad luck.
    EXPECT_FALSE(make_folder_in(*held, name, mode).error().name_taken);
    EXPECT_EQ(create_file_in(*held, name, mode).error().text, "Invalid argument");
    EXPECT_EQ(open_file_in(*held, name).error(), "Invalid argument");
    EXPECT_EQ(remove_entry_in(*held, name).error(), "Invalid argument");
    EXPECT_EQ(remove_folder_in(*held, name).error(), "Invalid argument");
    // The bad name is tried in both positions, as source and as destination, since each has to be
    // checked on its own.
    EXPECT_EQ(rename_in(*held, "file", name).error(), "Invalid argument");
    EXPECT_EQ(rename_in(*held, name, "renamed").error(), "Invalid argument");
    EXPECT_EQ(exchange_in(*held, "sub", name).error(), "Invalid argument");
    EXPECT_EQ(exchange_in(*held, name, "sub").error(), "Invalid argument");
  }
  // Nothing was made, moved or removed anywhere.
  const auto names_in = [](const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  };
  // The outer folder is looked at too, because "../outside" would have appeared there.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"held"}));
  EXPECT_EQ(names_in(dir.path() / "held"), (std::set<std::string>{"file", "sub"}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "held/sub"));
}

// A caller picking names at random tries another name when one is taken, by an entry of any
// kind, a link to nowhere included, and gives up on every other failure.
TEST(CreateIn, TellsATakenNameFromAnyOtherFailure) {
  TempDir dir;
  dir.write("file", "kept");
  dir.mkdir("folder");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  // An open regular file serves as the parent, which gives a failure that has nothing to do with
  // the name.
  auto not_a_folder = open_for_reading(dir.path() / "file");
  ASSERT_TRUE(not_a_folder) << not_a_folder.error();
  // The failure of making a folder and of creating a file, in this order.
  const auto failures = [](const FileHandle& parent, const char* name) {
    constexpr auto mode = fs::perms::owner_all;
    const auto made = make_folder_in(parent, name, mode);
    const auto created = create_file_in(parent, name, mode);
    EXPECT_FALSE(made);
    EXPECT_FALSE(created);
    // error() may be read just from a failed result, so an unexpected success puts an empty
    // failure in its place after the EXPECT has reported it.
    return std::vector<CreateFailure>{made ? CreateFailure{} : made.error(),
                                      created ? CreateFailure{} : created.error()};
  };
  // The parent is held by reference, so the table needs both handles above to outlive it.
  const struct {
    const FileHandle& parent;
    const char* name;
    bool taken;
    const char* text;
  } cases[] = {
      {*folder, "file", true, "File exists"},
      {*folder, "folder", true, "File exists"},
      {*folder, "dangling", true, "File exists"},
      {*not_a_folder, "x", false, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const CreateFailure& failure : failures(c.parent, c.name)) {
      EXPECT_EQ(failure.name_taken, c.taken);
      EXPECT_EQ(failure.text, c.text);
    }
  }
  // Creating a file through the dangling link would have made its target, so "gone" must still be
  // missing.
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  EXPECT_EQ(read_whole_file(dir.path() / "file").value_or(""), "kept");
}

// A new entry gets its mode less the umask, as the system makes any; set_mode afterwards is
// exact.
TEST(CreateIn, GivesTheModeLessTheUmask) {
  TempDir dir;
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  // The system takes the umask's bits away: 0777 & ~027 = 0750. The old umask returns before the
  // assertions, as it holds for the whole process.
  const mode_t saved = ::umask(027);
  const auto made = make_folder_in(*folder, "made", fs::perms::all);
  const auto created = create_file_in(*folder, "created", fs::perms::all);
  ::umask(saved);
  ASSERT_TRUE(made) << made.error().text;
  ASSERT_TRUE(created) << created.error().text;
  const auto mode_of = [&](const char* name) { return fs::symlink_status(dir.path() / name).permissions(); };
  EXPECT_EQ(mode_of("made"), static_cast<fs::perms>(0750));
  EXPECT_EQ(mode_of("created"), static_cast<fs::perms>(0750));
  // Opened for reading as well as writing.
  ASSERT_TRUE(write_all(*created, "abc"));
  // The buffer is larger than what is left: from offset 1 of "abc" there are two bytes, and the
  // count returned says how many are valid.
  char buffer[8];
  const auto read = read_at(*created, 1, buffer);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::string_view(buffer, *read), "bc");
}

TEST(RemoveIn, RemovesTheEntryItselfAndAFolderOnlyWhenEmpty) {
  TempDir dir;
  dir.write("target/inside", "");
  dir.mkdir("empty");
  dir.write("file", "");
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  // The rows run in order on one folder, so "file" is first refused as a folder and removed as an
  // entry just at the end. "target" is still full when its removal is tried, as the row before
  // takes away the link and not what it leads to.
  const struct {
    const char* name;
    bool as_folder;
    const char* error;  // none when removed
  } cases[] = {
      {"link", false, nullptr},
      {"target", false, "Is a directory"},
      {"target", true, "Directory not empty"},
      {"file", true, "Not a directory"},
      {"missing", false, "No such file or directory"},
      {"missing", true, "No such file or directory"},
      {"empty", true, nullptr},
      {"file", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.as_folder ? " as a folder" : ""));
    const auto removed = c.as_folder ? remove_folder_in(*folder, c.name) : remove_entry_in(*folder, c.name);
    if (!c.error) {
      EXPECT_TRUE(removed) << removed.error();
      // The status is taken without following links, so a link still in place would be noticed
      // even if its target were gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / c.name)));
    } else {
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error(), c.error);
    }
  }
  // Neither removing the link nor the two refused attempts on "target" touched what is inside.
  EXPECT_TRUE(fs::exists(dir.path() / "target/inside"));
}

TEST(ExchangeIn, TwoEntriesTradePlacesAndBothMustExist) {
  TempDir dir;
  dir.write("first/one", "");
  dir.write("second/two", "");
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  ASSERT_TRUE(exchange_in(*folder, "first", "second"));
  // The folders trade names with their contents: "two" was in "second" and is now found in
  // "first".
  EXPECT_TRUE(fs::exists(dir.path() / "first/two"));
  EXPECT_TRUE(fs::exists(dir.path() / "second/one"));
  // A plain rename would succeed here and move "first" to "missing"; the swap refuses, in either
  // order of the names.
  EXPECT_EQ(exchange_in(*folder, "first", "missing").error(), "No such file or directory");
  EXPECT_EQ(exchange_in(*folder, "missing", "first").error(), "No such file or directory");
  // "first" still has the content of the successful swap, so the two failures changed nothing.
  EXPECT_TRUE(fs::exists(dir.path() / "first/two"));
}

// Anything but a link opens, without waiting for a FIFO's writer: the caller refuses what is
// no regular file by its kind.
TEST(OpenFileIn, OpensAnythingButALinkWithoutBlocking) {
  TempDir dir;
  dir.write("file", "text");
  dir.mkdir("folder");
  // Opening a FIFO for reading normally waits for a writer. There is none here, so a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.path() / "file", dir.path() / "link");
  auto folder = open_folder(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  // The link fails with a different text than in open_folder_in, which answers "Not a directory":
  // here no folder is demanded, so the refusal to follow is what the system reports.
  const struct {
    const char* name;
    std::optional<FileKind> kind;  // none when it does not open
    const char* error;
  } cases[] = {
      {"file", FileKind::regular, ""},
      {"folder", FileKind::directory, ""},
      {"fifo", FileKind::other, ""},
      {"link", std::nullopt, "Too many levels of symbolic links"},
      {"missing", std::nullopt, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = open_file_in(*folder, c.name);
    if (!c.kind) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), c.error);
      continue;
    }
    ASSERT_TRUE(opened) << opened.error();
    // The kind is read from the open handle, so it describes what was opened even if the name has
    // since passed to another entry.
    EXPECT_EQ(status_of(*opened)->kind, *c.kind);
  }
  // Opening without waiting does not change how a regular file is read: its whole content still
  // comes back.
  EXPECT_EQ(read_to_end(*open_file_in(*folder, "file")).value_or(""), "text");
}

}  // namespace
}  // namespace morvek::platform
