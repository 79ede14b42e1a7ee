/*
 * Walks real folder trees with list_markdown_tree and checks both things it gives back: the sorted
 * listing and the progress events sent on the way. The helper list collects the two side by side,
 * and relative_paths and counts reduce them to plain values that can be compared whole. The tests
 * fix the order of entries, the treatment of links, the entry limit and the counts in each event.
 * Two of them change the current folder or a folder's permissions and must restore them before the
 * first ASSERT, which may leave the test early.
 */
#include "documents/markdown_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "test_support/temp_dir.h"

namespace morvek {
namespace {

namespace fs = std::filesystem;

// Callers unpack this with structured bindings, so the order of the two fields matters.
struct Listed {
  Result<TreeListing> listing;
  std::vector<TreeProgress> events;
};

Listed list(const fs::path& root, std::size_t limit = max_tree_entries) {
  // The error is a placeholder that the next line overwrites. The callback appends to out.events
  // by reference, so events keep the order in which they were sent.
  Listed out{fail("not run"), {}};
  out.listing = list_markdown_tree(root.string(), [&](const TreeProgress& p) { out.events.push_back(p); }, limit);
  return out;
}

// Keeps the order of the listing, so comparing the result checks the sorting as well as the
// content. The mark " [dir]" tells a folder from a file of the same path.
std::vector<std::string> relative_paths(const TreeListing& listing) {
  std::vector<std::string> paths;
  for (const auto& entry : listing.entries)
    paths.push_back(entry.relative_path + (entry.kind == TreeEntry::Kind::directory ? " [dir]" : ""));
  return paths;
}

// scanned, matched, done of every event.
std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> counts(const std::vector<TreeProgress>& events) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> out;
  for (const auto& event : events) out.emplace_back(event.scanned, event.matched, event.done);
  return out;
}

TEST(MarkdownTreeTest, EmptyFolder) {
  TempDir dir;
  const auto [listing, events] = list(dir.path());
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->root, dir.path().string());
  EXPECT_TRUE(listing->entries.empty());
  EXPECT_FALSE(listing->truncated);
  using Counts = decltype(counts(events));
  // One event at the start, one for the root itself, which is scanned but never matched, and one
  // at the end. The extra parentheses stop the macro from splitting the list at its commas.
  EXPECT_EQ(counts(events), (Counts{{0, 0, false}, {1, 0, false}, {1, 0, true}}));
  for (const auto& event : events) EXPECT_EQ(event.directory_path, dir.path().string());
  // The path is pasted into the JSON text without escaping, which works as long as the temporary
  // path holds no quotes or backslashes.
  EXPECT_EQ(tree_progress_json(events.back()),
            Json::parse(R"({"directoryPath": ")" + dir.path().string() +
                        R"(", "scanned": 1, "matched": 0, "done": true, "error": ""})"));
}

TEST(MarkdownTreeTest, ProgressEveryHundredEntries) {
  TempDir dir;
  for (int i = 0; i < 250; ++i) dir.write("doc" + std::to_string(i) + ".md", "");
  const auto [listing, events] = list(dir.path());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->entries.size(), 250u);
  // Each report counts the entry it is sent for before that entry is listed.
  using Counts = decltype(counts(events));
  // At 100 scanned the walk has met the root and 99 documents, and the 99th is not listed yet,
  // which leaves 98. The last event has 1 + 250 = 251 scanned and everything matched.
  EXPECT_EQ(counts(events),
            (Counts{{0, 0, false}, {1, 0, false}, {100, 98, false}, {200, 198, false}, {251, 250, true}}));
}

TEST(MarkdownTreeTest, ListsFoldersAndDocumentsSortedByRelativePath) {
  TempDir dir;
  dir.write("README.md", "12345");
  dir.write("a.md", "");
  dir.write("a b.md", "");
  dir.write("a/b.md", "");
  dir.write("a/image.png", "");
  dir.write("a/deeper/c.MARKDOWN", "");
  dir.write("notes.txt", "");
  // Folders are listed even when no document lies in them or below them, as this one and
  // "z/only-images" show.
  dir.mkdir("empty");
  dir.mkdir("z/only-images");
  dir.write("z/only-images/1.png", "");
  const auto [listing, events] = list(dir.path());
  ASSERT_TRUE(listing);
  // The order is by the bytes of the whole relative path, not folder by folder. After "a" come a
  // space (20), a dot (2e) and a slash (2f), so "a b.md" and "a.md" stand between the folder "a"
  // and its contents. Capitals come before small letters, which puts README.md first.
  EXPECT_EQ(relative_paths(*listing),
            (std::vector<std::string>{"README.md", "a [dir]", "a b.md", "a.md", "a/b.md", "a/deeper [dir]",
                                      "a/deeper/c.MARKDOWN", "empty [dir]", "z [dir]", "z/only-images [dir]"}));
  EXPECT_EQ(events.back().scanned, 14u) << "the root and all 13 entries";
  // The 13 entries without the two pictures and notes.txt.
  EXPECT_EQ(events.back().matched, 10u);

  const TreeEntry& readme = listing->entries[0];
  EXPECT_EQ(readme.name, "README.md");
  EXPECT_EQ(readme.path, (dir.path() / "README.md").string());
  EXPECT_EQ(readme.size_bytes, 5u);
  const TreeEntry& folder = listing->entries[1];
  EXPECT_EQ(folder.size_bytes, 0u) << "folders report no size";
  // The modification time is copied from the entry itself because it depends on when the test
  // runs; the other values are fixed.
  EXPECT_EQ(tree_entry_json(listing->entries[6]),
            Json({{"name", "c.MARKDOWN"},
                  {"path", (dir.path() / "a/deeper/c.MARKDOWN").string()},
                  {"relativePath", "a/deeper/c.MARKDOWN"},
                  {"kind", "file"},
                  {"size", 0},
                  {"modifiedAt", listing->entries[6].modified_at_ms}}));
}

TEST(MarkdownTreeTest, FileSortsBeforeFolderOfTheSamePath) {
  // No disk can hold a file and a folder under one path, so the entries are built by hand.
  TreeEntry file{"x", "/r/x", "x", TreeEntry::Kind::file, 0, 0};
  TreeEntry folder{"x", "/r/x", "x", TreeEntry::Kind::directory, 0, 0};
  EXPECT_TRUE(compare_tree_entries(file, folder));
  EXPECT_FALSE(compare_tree_entries(folder, file));
  // An entry must not come before itself, or the comparison would break the strict order that
  // std::sort requires.
  EXPECT_FALSE(compare_tree_entries(file, file));
  TreeEntry upper{"B", "", "B", TreeEntry::Kind::file, 0, 0};
  TreeEntry lower{"a", "", "a", TreeEntry::Kind::file, 0, 0};
  // In UTF-8 this begins with the byte c3. Read as a signed char that is -61 and would sort before
  // "a" (97).
  TreeEntry accented{"é", "", "é", TreeEntry::Kind::file, 0, 0};
  EXPECT_TRUE(compare_tree_entries(upper, lower));
  EXPECT_TRUE(compare_tree_entries(lower, accented)) << "UTF-8 bytes compare unsigned";
}

TEST(MarkdownTreeTest, LinksAreNeitherListedAsFoldersNorEntered) {
  TempDir dir;
  // The target lies outside the listed root, so if a link were entered, secret.md would turn up in
  // the listing.
  const fs::path elsewhere = dir.mkdir("elsewhere");
  dir.write("elsewhere/secret.md", "");
  const fs::path root = dir.mkdir("root");
  dir.write("root/real.md", "");
  fs::create_directory_symlink(elsewhere, root / "folder-link");
  fs::create_directory_symlink(elsewhere, root / "folder-link.md");
  fs::create_symlink(root / "real.md", root / "file-link.md");
  fs::create_symlink(root / "gone.md", root / "dangling.md");
  const auto [listing, events] = list(root);
  ASSERT_TRUE(listing);
  // A link named like a document is listed by its name alone, as a file.
  EXPECT_EQ(relative_paths(*listing),
            (std::vector<std::string>{"dangling.md", "file-link.md", "folder-link.md", "real.md"}));
  EXPECT_EQ(listing->entries[0].size_bytes, 0u) << "no metadata behind a dangling link";
  EXPECT_EQ(listing->entries[0].modified_at_ms, 0u);
}

TEST(MarkdownTreeTest, RootThatIsALinkIsFollowed) {
  TempDir dir;
  dir.write("real/a.md", "");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  // The trailing slash is dropped from the reported root, and paths go on using the link's name
  // instead of its target.
  const auto [listing, events] = list(dir.path() / "link/");
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->root, (dir.path() / "link").string());
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].path, (dir.path() / "link/a.md").string());
}

TEST(MarkdownTreeTest, RootThatIsNoFolderFailsWithoutEvents) {
  TempDir dir;
  const fs::path file = dir.write("a.md", "");
  // A root that is a link is judged by what it points to, so this one fails with the same text as
  // the file itself.
  fs::create_symlink(file, dir.path() / "file-link");
  const struct {
    fs::path root;
    std::string error;
  } cases[] = {
      {file, "请选择一个文件夹。"},
      {dir.path() / "file-link", "请选择一个文件夹。"},
      {dir.path() / "missing", "No such file or directory"},
  };
  for (const auto& [root, error] : cases) {
    SCOPED_TRACE(root);
    const auto [listing, events] = list(root);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), error);
    // The root is checked before the first event goes out, so a listener never sees a walk begin
    // that cannot take place.
    EXPECT_TRUE(events.empty());
  }
}

TEST(MarkdownTreeTest, RelativeRootIsTakenFromTheCurrentFolder) {
  TempDir dir;
  dir.write("sub/a.md", "");
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process. Both listings are made before it is set back,
  // and the assertions wait until after that, so a failure cannot leave later tests in a deleted
  // folder.
  fs::current_path(dir.path());
  const auto relative = list("sub");
  // An empty root means the current folder itself.
  const auto empty = list("");
  fs::current_path(previous);
  ASSERT_TRUE(relative.listing);
  EXPECT_EQ(relative.listing->root, (dir.path() / "sub").string());
  ASSERT_TRUE(empty.listing);
  EXPECT_EQ(empty.listing->root, dir.path().string());
  EXPECT_EQ(relative_paths(*empty.listing), (std::vector<std::string>{"sub [dir]", "sub/a.md"}));
}

TEST(MarkdownTreeTest, LimitStopsTheWalkAtTheFirstEntryTooMany) {
  TempDir dir;
  // 4999 documents and the folder "pictures" make 5000 entries, exactly the limit.
  for (int i = 0; i < 4999; ++i) dir.write("d" + std::to_string(i) + ".md", "");
  dir.write("pictures/a.png", "");  // the folder is listed, its picture is not
  {
    const auto [listing, events] = list(dir.path());
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->entries.size(), 5000u);
    EXPECT_FALSE(listing->truncated) << "exactly the limit";
  }
  // The 5001st entry. Which one is left out depends on the order in which the disk returns them,
  // so only counts are checked from here on.
  dir.write("one-more.md", "");
  const auto [listing, events] = list(dir.path());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->entries.size(), 5000u);
  EXPECT_TRUE(listing->truncated);
  EXPECT_TRUE(events.back().done);
  EXPECT_EQ(events.back().matched, 5000u);
  // A set drops repeats, so 5000 left in it means that no entry was listed twice.
  std::set<std::string> unique;
  for (const auto& entry : listing->entries) unique.insert(entry.relative_path);
  EXPECT_EQ(unique.size(), 5000u);
}

TEST(MarkdownTreeTest, DeepTreesAreWalkedWhole) {
  // Deeper than the number of folders kept open, with siblings left at every level.
  TempDir dir;
  std::vector<std::string> expected;
  std::string folder;
  for (int depth = 0; depth < 25; ++depth) {
    // Each round goes one level down: "level0", then "level0/level1", and so on for 25 levels.
    // Every level adds four expected entries: two documents, the folder and its "side".
    folder += (folder.empty() ? "" : "/") + std::string("level") + std::to_string(depth);
    for (const char* name : {"a.md", "z.md"}) {
      dir.write(folder + "/" + name, "");
      expected.push_back(folder + "/" + name);
    }
    dir.mkdir(folder + "/side");
    expected.push_back(folder + " [dir]");
    expected.push_back(folder + "/side [dir]");
  }
  // Sorts by the bare path, since the " [dir]" mark is no part of what the listing is ordered by.
  // On equal paths the document would go first, as in compare_tree_entries.
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    const auto key = [](const std::string& s) { return s.substr(0, s.find(" [dir]")); };
    return key(a) != key(b) ? key(a) < key(b) : a.ends_with(".md") && !b.ends_with(".md");
  });
  const auto [listing, events] = list(dir.path());
  ASSERT_TRUE(listing);
  EXPECT_EQ(relative_paths(*listing), expected);
}

TEST(MarkdownTreeTest, ModificationTimesInMilliseconds) {
  TempDir dir;
  const fs::path recent = dir.write("recent.md", "");
  const fs::path ancient = dir.write("ancient.md", "");
  // The file clock need not count from 1970, so the time has to be converted and not just cast.
  const auto at = [](std::chrono::milliseconds since_1970) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(since_1970));
  };
  // The odd 123 milliseconds would be lost if times were cut to whole seconds.
  fs::last_write_time(recent, at(std::chrono::milliseconds(1'577'836'800'123)));
  // One day before 1970. The field is unsigned, so a negative time must become 0 and not wrap to a
  // huge number.
  fs::last_write_time(ancient, at(std::chrono::milliseconds(-86'400'000)));
  const auto [listing, events] = list(dir.path());
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 2u);
  EXPECT_EQ(listing->entries[0].relative_path, "ancient.md");
  EXPECT_EQ(listing->entries[0].modified_at_ms, 0u);
  EXPECT_EQ(listing->entries[1].modified_at_ms, 1'577'836'800'123u);
}

TEST(MarkdownTreeTest, UnreadableFolderIsListedWithoutItsContents) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  TempDir dir;
  dir.write("closed/inside.md", "");
  dir.write("open.md", "");
  fs::permissions(dir.path() / "closed", fs::perms::none);
  const auto [listing, events] = list(dir.path());
  // Given back before any assertion, so that the temporary folder can be removed even when the
  // test fails.
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  ASSERT_TRUE(listing);
  // A folder that cannot be opened costs only its contents; the walk goes on and still succeeds.
  EXPECT_EQ(relative_paths(*listing), (std::vector<std::string>{"closed [dir]", "open.md"}));
}

}  // namespace
}  // namespace morvek
