// Naming downloads in the Downloads folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "downloads/download_name.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using korvanta::downloads::choose_name;
using korvanta::downloads::clean_name;
using korvanta::downloads::free_path;

// The parse result is dereferenced unchecked, so only texts that parse may be passed.
web::Url url(std::string_view text) {
  return *web::Url::parse(text);
}

// The order is: the proposed path's file name if it has one; otherwise the last URL segment, only
// if it contains "." and the path does not end in "/"; otherwise "indirme". For "/tmp/x/" the file
// name is empty, so "b.tar.gz" is taken from the URL, without its query or fragment. The URL's
// serialised text is used, which is why a space appears as %20.
TEST(DownloadName, ProposedFileNameThenUrlSegmentThenFallback) {
  struct Row {
    fs::path proposed;
    std::string url;
    std::string expected;
  };
  const Row rows[] = {
      {"/tmp/x/rapor.pdf", "https://h/a/b.zip", "rapor.pdf"},
      {"rapor.pdf", "https://h/a/b.zip", "rapor.pdf"},
      {"/tmp/x/veri", "https://h/a/b.zip", "veri"},  // a file name wins even without "."
      {"", "https://h/belgeler/rapor%20son.pdf", "rapor%20son.pdf"},  // escapes kept
      {"", "https://h/belgeler/rapor son.pdf", "rapor%20son.pdf"},    // as the URL text has it
      {"/tmp/x/", "https://h/a/b.tar.gz?x=1#y", "b.tar.gz"},
      {"", "https://h/a/rapor", "indirme"},       // no "."
      {"", "https://h/a/rapor.pdf/", "indirme"},  // ends with "/"
      {"", "https://h", "indirme"},
      {"", "data:text/plain,a.b", "indirme"},  // no path segments
      {"", "https://h/%C3%A7.txt", "%C3%A7.txt"},
      {"/tmp/x/..", "https://h/a/b.zip", "b.zip"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(choose_name(row.proposed, url(row.url)), row.expected)
        << row.proposed << " " << row.url;
  }
}

// Each stray or truncated byte is replaced by the three UTF-8 bytes of U+FFFD: "\xFF\xFE" gives
// two replacements, while the cut "\xC3" gives one.
TEST(DownloadName, IllFormedUtf8InTheProposedNameIsRepaired) {
  struct Row {
    std::string file, expected;
  };
  const Row rows[] = {
      {"çğ\U0001F600.pdf", "çğ\U0001F600.pdf"},
      {"a\xFF\xFE.pdf", "a\xEF\xBF\xBD\xEF\xBF\xBD.pdf"},
      {"\xC3.txt", "\xEF\xBF\xBD.txt"},  // a cut sequence
      {"a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(choose_name(fs::path("/tmp") / row.file, url("https://h/")), row.expected)
        << row.file;
  }
}

// Only ':', '/' and '\' become '_'. Every other character, including "*?<>|\"", is kept.
TEST(DownloadName, CleaningReplacesSeparatorsAndColonsOnly) {
  EXPECT_EQ(clean_name("a:b\\c"), "a_b_c");
  EXPECT_EQ(clean_name("x/y::z"), "x_y__z");
  EXPECT_EQ(clean_name("rapor (1) *?<>|\".pdf"), "rapor (1) *?<>|\".pdf");
}

// The fixture's dir serves the single-case tests. touch writes a one-byte file into it.
class FreePath : public ::testing::Test {
 protected:
  void touch(const std::string& name) { std::ofstream(dir.path() / name) << "x"; }
  korvanta::test::TempDir dir;
};

// The number goes before the last extension only ("arsiv.tar (1).gz"). A leading-dot name counts
// as having no extension, and a trailing dot stays after the number. The lowest free number wins:
// with a.b, a (1).b and a (3).b present, the result is a (2).b.
TEST_F(FreePath, NumbersAfterTheStemAndBeforeTheLastExtension) {
  struct Row {
    std::vector<std::string> present;
    std::string name, expected;
  };
  const Row rows[] = {
      {{}, "rapor.pdf", "rapor.pdf"},
      {{"rapor.pdf", "rapor (1).pdf"}, "rapor.pdf", "rapor (2).pdf"},
      {{"arsiv.tar.gz"}, "arsiv.tar.gz", "arsiv.tar (1).gz"},
      {{"veri"}, "veri", "veri (1)"},
      {{".profile"}, ".profile", ".profile (1)"},
      {{"name."}, "name.", "name (1)."},
      {{"indirme", "indirme (1)"}, "indirme", "indirme (2)"},
      {{"a.b", "a (1).b", "a (3).b"}, "a.b", "a (2).b"},
  };
  for (const Row& row : rows) {
    // Each row gets its own directory, so files from one row cannot take names in another.
    korvanta::test::TempDir fresh;
    for (const auto& name : row.present) std::ofstream(fresh.path() / name) << "x";
    EXPECT_EQ(free_path(fresh.path(), row.name), fresh.path() / row.expected) << row.name;
  }
}

TEST_F(FreePath, ADirectoryOrADanglingLinkTakesTheName) {
  // A directory holding the name counts as taken, just as a file does.
  fs::create_directory(dir.path() / "rapor.pdf");
  EXPECT_EQ(free_path(dir.path(), "rapor.pdf"), dir.path() / "rapor (1).pdf");
  // exists() follows links: a link to nothing leaves its name free, and the shell will not
  // write through it because it never overwrites.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "kopuk.txt");
  EXPECT_EQ(free_path(dir.path(), "kopuk.txt"), dir.path() / "kopuk.txt");
}

// Numbers run from 1 to 999. When the plain name and all 999 numbered names exist, the plain path
// is returned even though it is taken. Removing "veri (999).csv" frees exactly that slot.
TEST_F(FreePath, AllNumberedNamesTakenGivesTheUnnumberedPath) {
  touch("veri.csv");
  // This creates 999 files, so the test is slower than the others here.
  for (int n = 1; n <= 999; ++n) touch("veri (" + std::to_string(n) + ").csv");
  EXPECT_EQ(free_path(dir.path(), "veri.csv"), dir.path() / "veri.csv");
  fs::remove(dir.path() / "veri (999).csv");
  EXPECT_EQ(free_path(dir.path(), "veri.csv"), dir.path() / "veri (999).csv");
}

// A missing folder holds nothing, so the name comes back unnumbered and free_path creates no
// directory.
TEST_F(FreePath, AMissingFolderIsNotCreated) {
  auto missing = dir.path() / "yok";
  EXPECT_EQ(free_path(missing, "a.txt"), missing / "a.txt");
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
