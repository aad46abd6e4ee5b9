// The download hook as every application window carries it.
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.hpp"
#include "temp_dir.hpp"

namespace korvanta::test {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  std::ofstream(path) << "x";
}

// The proposed path's folder is ignored and only its name is placed in the downloads folder. With
// rapor.pdf and rapor (1).pdf present, the file goes to rapor (2).pdf. A single finish
// notification then names that final file.
TEST(Downloads, RequestedGoesToAFreeNameAndFinishedIsAnnounced) {
  play([](Harness& h) {
    TempDir downloads;
    h.backend().set_downloads_dir(downloads.path());
    touch(downloads.path() / "rapor.pdf");
    touch(downloads.path() / "rapor (1).pdf");
    // The download is driven through the hook with its default success flag, and the one
    // notification asserted below shows that a finished event was handled as well.
    auto outcome = h.download("main", url(panel("/indir/42")), "/proposed/elsewhere/rapor.pdf");
    EXPECT_TRUE(outcome.allowed);
    EXPECT_EQ(outcome.destination, downloads.path() / "rapor (2).pdf");
    ASSERT_EQ(h.backend().notifications().size(), 1u);
    EXPECT_EQ(h.backend().notifications()[0].title, "İndirme tamamlandı");
    EXPECT_EQ(h.backend().notifications()[0].body,
              "rapor (2).pdf İndirilenler klasörüne kaydedildi.");
  });
}

// These rows run the same naming rules as download_name_test, but through the window's hook,
// showing that the hook applies them end to end.
TEST(Downloads, NamesAsTheRulesSay) {
  play([](Harness& h) {
    TempDir downloads;
    h.backend().set_downloads_dir(downloads.path());
    struct Row {
      const char* name;
      std::string url;
      fs::path proposed;
      std::vector<std::string> present;
      std::string expected;
    };
    const Row rows[] = {
        {"the URL's last segment, still encoded",
         panel("/belgeler/rapor%20son.pdf"),
         "",
         {},
         "rapor%20son.pdf"},
        {"a last segment without a dot", panel("/belgeler/rapor"), "", {}, "indirme"},
        {"an empty last segment, the fallback taken",
         panel("/belgeler/"),
         "",
         {"indirme"},
         "indirme (1)"},
        // The shell proposes the folder alone when WebKit has no usable name ("..", ".", "...").
        {"a proposed folder alone", panel("/ek/3"), "/home/u/Downloads/", {}, "indirme"},
        {"separators replaced", panel("/x"), "/tmp/a:b\\c", {}, "a_b_c"},
        {"a number before the last extension",
         panel("/x"),
         "/tmp/arsiv.tar.gz",
         {"arsiv.tar.gz"},
         "arsiv.tar (1).gz"},
        {"a number after a name without extension", panel("/x"), "/tmp/veri", {"veri"}, "veri (1)"},
        {"a hidden file's name is no extension",
         panel("/x"),
         "/tmp/.profile",
         {".profile"},
         ".profile (1)"},
        {"a trailing dot", panel("/x"), "/tmp/name.", {"name."}, "name (1)."},
        {"a data URL", "data:text/plain,merhaba", "", {}, "indirme"},
    };
    for (const Row& row : rows) {
      TempDir dir;
      // Every row points the backend at a fresh folder, so files a row creates cannot number a
      // later row's result.
      h.backend().set_downloads_dir(dir.path());
      for (const auto& name : row.present) touch(dir.path() / name);
      auto outcome = h.download("main", url(row.url), row.proposed);
      EXPECT_TRUE(outcome.allowed);
      EXPECT_EQ(outcome.destination, dir.path() / row.expected) << row.name;
    }
  });
}

// With no downloads folder known, the destination is the proposed path, unchanged.
TEST(Downloads, NoDownloadsFolderLeavesTheProposal) {
  play([](Harness& h) {
    h.backend().set_downloads_dir(std::nullopt);
    auto outcome = h.download("main", url(panel("/a.pdf")), "/proposed/a.pdf");
    EXPECT_TRUE(outcome.allowed);
    EXPECT_EQ(outcome.destination, fs::path("/proposed/a.pdf"));
  });
}

// The 999-number limit applies through the hook too. Because success is false here, no
// notification may appear.
TEST(Downloads, AllNumberedNamesTakenGivesTheUnnumberedPath) {
  play([](Harness& h) {
    TempDir downloads;
    h.backend().set_downloads_dir(downloads.path());
    touch(downloads.path() / "veri.csv");
    for (int n = 1; n <= 999; ++n)
      touch(downloads.path() / ("veri (" + std::to_string(n) + ").csv"));
    auto outcome = h.download("main", url(panel("/veri.csv")), "", /*success=*/false);
    EXPECT_EQ(outcome.destination, downloads.path() / "veri.csv");
    EXPECT_TRUE(h.backend().notifications().empty());
  });
}

// Only a successful finish notifies. The body names the path's file name, or uses the generic
// sentence when there is no path or the path ends in a separator. Invalid UTF-8 in the name is
// replaced with U+FFFD. The handler returns true in every row.
TEST(Downloads, FinishedEvents) {
  play([](Harness& h) {
    auto window = h.app().window("main");
    ASSERT_TRUE(window);
    struct Row {
      const char* name;
      bool success;
      std::optional<fs::path> path;
      std::optional<std::string> body;  // none: no notification
    };
    const Row rows[] = {
        {"failed with a path", false, fs::path("/d/a.pdf"), std::nullopt},
        {"failed without a path", false, std::nullopt, std::nullopt},
        {"done without a path", true, std::nullopt, "Dosya İndirilenler klasörüne kaydedildi."},
        {"done into a folder", true, fs::path("/d/"), "Dosya İndirilenler klasörüne kaydedildi."},
        {"done elsewhere", true, fs::path("/elsewhere/ö z.txt"),
         "ö z.txt İndirilenler klasörüne kaydedildi."},
        {"a name that is not UTF-8", true, fs::path("/d/a\xFF.txt"),
         "a\xEF\xBF\xBD.txt İndirilenler klasörüne kaydedildi."},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      auto before = h.backend().notifications().size();
      // Only the path and success fields change from row to row; the kind, URL and the other path
      // stay fixed.
      shell::DownloadEvent event{shell::DownloadEvent::Kind::Finished, url(panel("/x")), "/ignored",
                                 row.path, row.success};
      EXPECT_TRUE(handle_download(h.app(), *window, event));
      auto shown = h.backend().notifications();
      // A row without a body expects the count to stay the same, and the rest of its checks are
      // skipped.
      if (!row.body) {
        EXPECT_EQ(shown.size(), before);
        continue;
      }
      ASSERT_EQ(shown.size(), before + 1);
      EXPECT_EQ(shown.back().title, "İndirme tamamlandı");
      EXPECT_EQ(shown.back().body, row.body);
    }
  });
}

}  // namespace
}  // namespace korvanta::test
