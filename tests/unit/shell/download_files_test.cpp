// The files of a download on the GTK backend: names that fit, the placeholder that holds the
// final name, and a temporary file that takes the final name only when complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "download_files.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using shell::gtk::DownloadFiles;
using shell::gtk::fit_name;
using shell::gtk::name_limit;
using shell::gtk::proposed_destination;

// Repeats by bytes. "ü" is two bytes in UTF-8, so repeat("ü", 150) is 300 bytes.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Reads the whole file as bytes. A file that cannot be opened reads as the empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next line runs.
void write(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Collects the file names of one directory into a sorted set. The comparisons therefore do not
// depend on the order in which entries are listed.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Worked cases of fit_name. ".pdf" takes 4 bytes, so a 249-byte limit leaves 245 for the stem. 150
// "ü" with ".pdf" keeps 122 characters (244 bytes), leaving one byte unused rather than splitting
// a character. Without an extension it keeps 124 (248 bytes). 246 bytes of room hold 61 four-byte
// characters. Only ".gz" counts as the extension. A leading dot belongs to the stem. An extension
// longer than the limit is cut like a stem.
TEST(DownloadFiles, FitNameKeepsTheExtensionAndWholeCharacters) {
  struct Row {
    const char* what;
    std::string name;
    std::size_t limit;
    std::string expected;
  };
  const Row rows[] = {
      {"short enough", "rapor.pdf", 249, "rapor.pdf"},
      {"exactly the limit", repeat("a", 245) + ".pdf", 249, repeat("a", 245) + ".pdf"},
      {"ASCII stem cut", repeat("a", 296) + ".pdf", 249, repeat("a", 245) + ".pdf"},
      {"two-byte characters, odd room", repeat("ü", 150) + ".pdf", 249, repeat("ü", 122) + ".pdf"},
      {"two-byte characters, no extension", repeat("ü", 150), 249, repeat("ü", 124)},
      {"four-byte characters", repeat("\U0001F600", 80) + ".txt", 250,
       repeat("\U0001F600", 61) + ".txt"},
      {"last extension only", repeat("b", 300) + ".tar.gz", 100, repeat("b", 97) + ".gz"},
      {"leading dot is no extension", "." + repeat("c", 300), 249, "." + repeat("c", 248)},
      {"an extension with no room", "a." + repeat("x", 300), 249, "a." + repeat("x", 247)},
  };
  for (const Row& row : rows) {
    const std::string fitted = fit_name(row.name, row.limit);
    EXPECT_EQ(fitted, row.expected) << row.what;
    // Every fitted name, whatever the case, stays within its byte limit.
    EXPECT_LE(fitted.size(), row.limit) << row.what;
  }
}

// proposed_destination always stays in the given folder and keeps only the last path component, so
// "a/b.pdf" becomes "b.pdf". An empty name, ".", or ".." yields an empty file name.
TEST(DownloadFiles, TheProposalLeavesNamingToTheHookWhenWebKitHasNoName) {
  korvanta::test::TempDir dir;
  // The test relies on a folder allowing at least 255-byte names, so that the long row's
  // arithmetic holds.
  const std::size_t limit = name_limit(dir.path());
  ASSERT_GE(limit, 255u);
  struct Row {
    std::string suggested;
    std::string name;  // empty: no file name
  };
  const Row rows[] = {
      {"rapor.pdf", "rapor.pdf"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"...", "..."},  // WebKit suggests "" for it; a name it does pass is a name
      {"a/b.pdf", "b.pdf"},
      {repeat("r", 296) + ".pdf", repeat("r", limit - 6 - 4) + ".pdf"},  // room for " (999)"
  };
  for (const Row& row : rows) {
    const fs::path proposed = proposed_destination(dir.path(), row.suggested);
    EXPECT_EQ(proposed.parent_path(), dir.path()) << row.suggested;
    EXPECT_EQ(proposed.filename().string(), row.name) << row.suggested;
  }
}

// Each test gets its own temporary folder. reserve drops the error and keeps only whether a
// reservation was made.
class ReservedDownload : public ::testing::Test {
 protected:
  std::optional<DownloadFiles> reserve(const std::string& name) {
    // reserve returns a result. The reservation is moved out of it because the caller keeps it and
    // it owns files on disk.
    auto files = DownloadFiles::reserve(dir.path() / name);
    if (!files) return std::nullopt;
    return std::move(*files);
  }
  korvanta::test::TempDir dir;
};

// Reserving at once makes an empty placeholder at the final name and a temporary beside it. A
// second reservation of the same name is numbered " (1)". That reservation is dropped unsettled at
// the end of its block, so after the commit only "rapor.pdf" remains.
TEST_F(ReservedDownload, TheNameIsHeldAtOnceAndTakenOnlyByTheCompleteFile) {
  auto files = reserve("rapor.pdf");
  ASSERT_TRUE(files);
  // The hook's existence test of the next download sees the name taken.
  EXPECT_TRUE(fs::exists(dir.path() / "rapor.pdf"));
  EXPECT_EQ(fs::file_size(dir.path() / "rapor.pdf"), 0u);
  EXPECT_EQ(files->temporary().parent_path(), dir.path());
  EXPECT_TRUE(fs::exists(files->temporary()));
  {
    auto second = DownloadFiles::reserve(dir.path() / "rapor.pdf");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->destination(), dir.path() / "rapor (1).pdf") << "held twice";
  }

  write(files->temporary(), "all the bytes");
  // Committing moves the temporary's bytes onto the final name in place of the placeholder.
  ASSERT_TRUE(files->commit());
  EXPECT_EQ(read(dir.path() / "rapor.pdf"), "all the bytes");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"rapor.pdf"});
  // Dropping a committed reservation leaves its file in place.
  files.reset();  // a settled download leaves its file
  EXPECT_EQ(read(dir.path() / "rapor.pdf"), "all the bytes");
}

// A final name as long as the folder allows must still leave the temporary short enough. Adding
// the 11 characters of ".wkdownload" must fit in 255 bytes.
TEST_F(ReservedDownload, ATemporaryNameFitsBesideAnyFinalName) {
  const std::string longest(name_limit(dir.path()), 'a');
  auto files = reserve(longest);
  ASSERT_TRUE(files);
  // WebKit adds ".wkdownload" to it.
  EXPECT_LE(files->temporary().filename().string().size() + 11, 255u);
  write(files->temporary(), "x");
  EXPECT_TRUE(files->commit());
}

// Existing files, a dangling link and a link to a file all count as taken. Reserving them moves on
// to the next free number. "mevcut (1).pdf" already exists, so "mevcut.pdf" gets " (2)". A wanted
// "rapor (3).pdf" continues its number to " (4)".
TEST_F(ReservedDownload, ATakenNameIsNeverOpenedFollowedOrRemovedButNumbered) {
  write(dir.path() / "mevcut.pdf", "the user's own");
  write(dir.path() / "mevcut (1).pdf", "the user's own too");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "kopuk.pdf");
  fs::create_symlink(dir.path() / "mevcut.pdf", dir.path() / "bag.pdf");
  write(dir.path() / "rapor (3).pdf", "the hook's choice, taken a moment later");
  struct Row {
    const char* wanted;
    const char* reserved;
  };
  const Row rows[] = {
      {"mevcut.pdf", "mevcut (2).pdf"},
      {"kopuk.pdf", "kopuk (1).pdf"},  // a dangling link
      {"bag.pdf", "bag (1).pdf"},
      {"rapor (3).pdf", "rapor (4).pdf"},
  };
  // Holds every reservation until the end, so each placeholder stays on disk while the later rows
  // are reserved.
  std::vector<DownloadFiles> held;
  for (const Row& row : rows) {
    auto files = DownloadFiles::reserve(dir.path() / row.wanted);
    ASSERT_TRUE(files) << row.wanted << ": " << files.error().message;
    EXPECT_EQ(files->destination(), dir.path() / row.reserved);
    // The reserved name is a new empty placeholder, never one of the existing files.
    EXPECT_EQ(fs::file_size(files->destination()), 0u) << row.wanted;
    held.push_back(std::move(*files));
  }
  // A missing folder fails. So does a 300-byte name: reserve refuses a name over the folder's
  // limit instead of shortening it.
  EXPECT_FALSE(DownloadFiles::reserve(dir.path() / "yok" / "a.pdf")) << "a missing folder";
  EXPECT_FALSE(DownloadFiles::reserve(dir.path() / std::string(300, 'a'))) << "too long";
  EXPECT_EQ(read(dir.path() / "mevcut.pdf"), "the user's own");
  EXPECT_EQ(read(dir.path() / "mevcut (1).pdf"), "the user's own too");
  // The dangling link is left as it was, and its target is never created, as the next line checks.
  EXPECT_EQ(fs::read_symlink(dir.path() / "kopuk.pdf"), dir.path() / "nowhere");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  // Clearing drops the unsettled reservations. The remaining listing shows they removed their own
  // placeholders and none of the files that were already there.
  held.clear();
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"bag.pdf", "kopuk.pdf", "mevcut.pdf",
                                                        "mevcut (1).pdf", "rapor (3).pdf"}));
}

// Worked cases of numbered_name. The number goes before the last extension, so "arsiv.tar.gz"
// becomes "arsiv.tar (2).gz". A leading dot is no extension. A trailing dot keeps an empty
// extension after the number. With n of 1, an existing " (3)" becomes " (4)" and " (999)" becomes
// " (1000)". The last row gives " (1000).pdf" 11 bytes and leaves 244 for the stem, which is 122
// "ü".
TEST(DownloadFiles, NumberedNamesFollowTheHooksForm) {
  struct Row {
    std::string name;
    unsigned n;
    std::size_t limit;
    std::string expected;
  };
  const Row rows[] = {
      {"rapor.pdf", 1, 255, "rapor (1).pdf"},
      {"arsiv.tar.gz", 2, 255, "arsiv.tar (2).gz"},
      {"veri", 1, 255, "veri (1)"},
      {".profile", 1, 255, ".profile (1)"},
      {"name.", 1, 255, "name (1)."},
      {"rapor (3).pdf", 1, 255, "rapor (4).pdf"},
      {"rapor (999).pdf", 1, 255, "rapor (1000).pdf"},
      {"rapor.pdf", 1000, 255, "rapor (1000).pdf"},          // all of the hook's numbers taken
      {"Rapor (2023).pdf", 1, 255, "Rapor (2023) (1).pdf"},  // not a number the hook gives
      {"rapor (03).pdf", 1, 255, "rapor (03) (1).pdf"},
      {repeat("ü", 130) + ".pdf", 1000, 255, repeat("ü", 122) + " (1000).pdf"},
  };
  for (const Row& row : rows) {
    const std::string numbered = shell::gtk::numbered_name(row.name, row.n, row.limit);
    EXPECT_EQ(numbered, row.expected) << row.name;
    EXPECT_LE(numbered.size(), row.limit) << row.name;
  }
}

// move_unless_taken returns an errno value. It gives EEXIST when the target exists, a dangling
// link included, and leaves the target untouched. It gives 0 when it moves, and ENOENT once the
// source is gone.
TEST_F(ReservedDownload, AMoveNeverReplacesWhatIsThere) {
  write(dir.path() / "user.pdf", "the user's own");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "kopuk.pdf");
  write(dir.path() / "from", "downloaded");
  EXPECT_EQ(shell::gtk::move_unless_taken(dir.path() / "from", dir.path() / "user.pdf"), EEXIST);
  EXPECT_EQ(shell::gtk::move_unless_taken(dir.path() / "from", dir.path() / "kopuk.pdf"), EEXIST);
  EXPECT_EQ(read(dir.path() / "user.pdf"), "the user's own");
  // The dangling link was not followed, so no file appeared at its target.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(shell::gtk::move_unless_taken(dir.path() / "from", dir.path() / "free.pdf"), 0);
  EXPECT_EQ(read(dir.path() / "free.pdf"), "downloaded");
  EXPECT_EQ(shell::gtk::move_unless_taken(dir.path() / "from", dir.path() / "again.pdf"), ENOENT);
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"free.pdf", "kopuk.pdf", "user.pdf"}));
}

// discard removes the temporary and the engine's ".wkdownload" bytes. It removes the placeholder
// only when the file there is still the empty one it made. Each row gets a fresh folder. The
// captureless lambdas convert to the meanwhile function pointer.
TEST_F(ReservedDownload, AFailedDownloadRemovesOnlyWhatItMade) {
  struct Row {
    const char* what;
    void (*meanwhile)(const fs::path& final_path);
    std::set<std::string> left;
  };
  const Row rows[] = {
      {"the placeholder as made", [](const fs::path&) {}, {}},
      {"the user wrote into the placeholder",
       [](const fs::path& p) { write(p, "typed by hand"); },
       {"rapor.pdf"}},
      {"the user put a file of their own there",
       [](const fs::path& p) {  // a new file while the old one exists: another inode
         // The replacement is also empty, so only its different identity can tell it apart from
         // the placeholder.
         write(p.string() + ".new", "");
         fs::rename(p.string() + ".new", p);
       },
       {"rapor.pdf"}},
  };
  for (const Row& row : rows) {
    korvanta::test::TempDir fresh;
    const fs::path final_path = fresh.path() / "rapor.pdf";
    auto files = DownloadFiles::reserve(final_path);
    ASSERT_TRUE(files) << row.what;
    // What WebKit leaves mid-way: bytes under its own name beside the temporary.
    write(files->temporary(), "");
    // The partial file's name is the temporary's name plus ".wkdownload". An empty listing
    // afterwards shows discard removed it too.
    write(files->temporary().string() + ".wkdownload", "partial");
    row.meanwhile(final_path);
    files->discard();
    EXPECT_EQ(listing(fresh.path()), row.left) << row.what;
  }
}

// When the placeholder was written into, replaced, or turned into a dangling link, commit leaves
// that file alone and takes the next free name. "rapor (1).pdf" holds an earlier download, so the
// download lands at " (2)". destination() then reports the name actually used.
TEST_F(ReservedDownload, WhatTookThePlaceholdersPlaceStaysAndTheDownloadTakesTheNextName) {
  struct Row {
    const char* what;
    void (*meanwhile)(const fs::path& final_path);
  };
  const Row rows[] = {
      {"the user wrote into the placeholder", [](const fs::path& p) { write(p, "typed"); }},
      {"the user put a file of their own there",
       [](const fs::path& p) {
         write(p.string() + ".new", "typed");
         fs::rename(p.string() + ".new", p);
       }},
      {"a dangling link took its place",
       [](const fs::path& p) {
         // The placeholder is removed and a dangling link is put in its place. commit must neither
         // follow the link nor replace it.
         fs::remove(p);
         fs::create_symlink("/nowhere/typed", p);
       }},
  };
  for (const Row& row : rows) {
    korvanta::test::TempDir fresh;
    const fs::path final_path = fresh.path() / "rapor.pdf";
    write(fresh.path() / "rapor (1).pdf", "an earlier download");
    {
      auto files = DownloadFiles::reserve(final_path);
      ASSERT_TRUE(files) << row.what;
      write(files->temporary(), "downloaded");
      row.meanwhile(final_path);
      // commit returns a result whose error message is printed if the move fails.
      const auto committed = files->commit();
      ASSERT_TRUE(committed) << row.what << ": " << committed.error().message;
      EXPECT_EQ(files->destination(), fresh.path() / "rapor (2).pdf") << row.what;
    }  // a settled download leaves its file
    EXPECT_EQ(read(fresh.path() / "rapor (2).pdf"), "downloaded") << row.what;
    EXPECT_EQ(read(fresh.path() / "rapor (1).pdf"), "an earlier download") << row.what;
    // A link row is checked by its target, and the file rows by their contents.
    if (fs::is_symlink(final_path))
      EXPECT_EQ(fs::read_symlink(final_path), "/nowhere/typed") << row.what;
    else
      EXPECT_EQ(read(final_path), "typed") << row.what;
    EXPECT_EQ(listing(fresh.path()),
              (std::set<std::string>{"rapor.pdf", "rapor (1).pdf", "rapor (2).pdf"}))
        << row.what;
  }
}

// When the placeholder is simply gone, the original name is free again, and commit uses it rather
// than a numbered one.
TEST_F(ReservedDownload, APlaceholderRemovedMeanwhileStillGivesTheNameToTheDownload) {
  const fs::path final_path = dir.path() / "rapor.pdf";
  auto files = reserve("rapor.pdf");
  ASSERT_TRUE(files);
  write(files->temporary(), "downloaded");
  fs::remove(final_path);
  ASSERT_TRUE(files->commit());
  EXPECT_EQ(read(final_path), "downloaded");
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"rapor.pdf"});
}

// A reservation that is neither committed nor discarded cleans up when its object is destroyed.
// After a move, only the new object does this.
TEST_F(ReservedDownload, AnUnsettledDownloadIsDiscardedWithItsObject) {
  {
    auto files = reserve("rapor.pdf");
    ASSERT_TRUE(files);
    write(files->temporary(), "partial");
    DownloadFiles moved(std::move(*files));
    files.reset();  // the moved-from object owns nothing
    // The move transferred ownership without touching the files, so the temporary is still on
    // disk.
    EXPECT_TRUE(fs::exists(moved.temporary()));
  }
  EXPECT_TRUE(listing(dir.path()).empty());
}

}  // namespace
