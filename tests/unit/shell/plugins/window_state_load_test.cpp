// Reading the window-state file from whatever lies at its path: only a regular file of a sane
// size is read; anything else counts as an empty table, and nothing blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "shell/plugins/window_state.hpp"
#include "support.hpp"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;

const WindowStateTable kTable = {
    {"main", WindowRecord{1024, 700, 100, 50, 60, 70, false, true, true, false}}};

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// The good table's text padded with blanks to exactly `size` bytes.
std::string padded_to(std::size_t size) {
  std::string text = serialize_window_state(kTable);
  text.resize(size, ' ');
  return text;
}

TEST(WindowStateLoad, OnlyARegularFileOfASaneSizeIsRead) {
  plugin_test::TempDir tmp;
  const fs::path good = tmp.path() / "good.json";
  write(good, serialize_window_state(kTable));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool read;
  };
  const Case cases[] = {
      {"a regular file", [&](const fs::path& p) { fs::copy_file(good, p); }, true},
      {"a link to one", [&](const fs::path& p) { fs::create_symlink(good, p); }, true},
      {"exactly the cap", [](const fs::path& p) { write(p, padded_to(1 << 20)); }, true},
      {"one byte over the cap", [](const fs::path& p) { write(p, padded_to((1 << 20) + 1)); },
       false},
      {"missing", [](const fs::path&) {}, false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a FIFO with no writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       false},
      {"a link to a FIFO",
       [&](const fs::path& p) {
         ASSERT_EQ(mkfifo((tmp.path() / "fifo-target").c_str(), 0600), 0);
         fs::create_symlink(tmp.path() / "fifo-target", p);
       },
       false},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       false},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/x", p); },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path path = tmp.path() / ("state-" + std::to_string(n++));
    c.make(path);
    // On a thread, so that a read that blocks fails the case instead of hanging the suite.
    auto loading = std::async(std::launch::async, [&] { return load_window_state(path); });
    if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the blocked open go: a writer end opened without blocking releases it.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << c.name << ": blocked";
      continue;
    }
    EXPECT_EQ(loading.get(), c.read ? kTable : WindowStateTable{}) << c.name;
  }
}

}  // namespace
}  // namespace shell::plugins
