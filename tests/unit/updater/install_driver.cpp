// Runs one installation in a process of its own, so a test can kill it midway.
// Usage: korvanta_install_driver BUNDLE ARCHIVE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "update/install_update.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: korvanta_install_driver BUNDLE ARCHIVE\n", stderr);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> archive{std::istreambuf_iterator<char>(in), {}};
  auto r = app::update::install_update_into(argv[1], archive);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
