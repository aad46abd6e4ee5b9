// Stand-in for libFuzzer where the compiler has none: mutates seed inputs at random and feeds
// them to the target. Usage: fuzz-url [iterations] [seed files...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
  std::vector<std::string> seeds = {"https://example.com/", "sc://x/", "file:///C:/", ""};
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i]);
    for (std::string line; std::getline(in, line);) seeds.push_back(line);
  }
  const std::string pieces[] = {"/", "\\", "?", "#",  "@",  ":",    ".",  "..",           "%2e",
                                "%", "[",  "]", "::", "0x", "xn--", "\t", "\xc3\xa4",     "\xff",
                                "{", "}",  "(", ")",  "*",  "+",    ":a", "\xe2\x98\x95", "//"};
  std::mt19937_64 rng(0x5eed);
  for (long n = 0; n < iterations; ++n) {
    std::string s = seeds[rng() % seeds.size()];
    for (int k = static_cast<int>(rng() % 6); k > 0; --k) {
      std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 4) {
        case 0:
          s.insert(pos, pieces[rng() % std::size(pieces)]);
          break;
        case 1:
          if (pos < s.size()) s.erase(pos, 1 + rng() % 3);
          break;
        case 2:
          s.insert(pos, 1, static_cast<char>(rng() % 256));
          break;
        default:
          s.insert(pos, seeds[rng() % seeds.size()].substr(0, rng() % 12));
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  std::printf("fuzz-url: %ld inputs, no failure\n", iterations);
  return 0;
}
