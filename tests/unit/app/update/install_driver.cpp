// Runs one installation in a process of its own, so a test can kill it midway.
// Usage: korvanta_install_driver [--updater] BUNDLE ARCHIVE
// --updater runs the updater's own installer instead of the application's. Either takes
// "korvanta" for the running program's name.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "shell/updater/updater.hpp"
#include "update/install_update.hpp"

int main(int argc, char** argv) {
  const bool updater = argc == 4 && std::string_view(argv[1]) == "--updater";
  if (argc != 3 && !updater) {
    std::fputs("usage: korvanta_install_driver [--updater] BUNDLE ARCHIVE\n", stderr);
    return 2;
  }
  const char* bundle = argv[argc - 2];
  std::ifstream in(argv[argc - 1], std::ios::binary);
  const std::vector<std::uint8_t> archive{std::istreambuf_iterator<char>(in), {}};
  auto r = updater ? shell::updater::replace_bundle(bundle, archive, "korvanta")
                   : korvanta::update::install_update_into(bundle, archive, "korvanta");
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return 1;
  }
  return 0;
}
