// Stand-in for libFuzzer (g++ has none): runs every seed input as it stands, then a fixed
// number of random mutations of them, with a fixed random seed so that a run repeats exactly.
// Without coverage feedback the mutations lean on the seeds and the dictionary: seeds from
// the real formats, tokens of the grammar.
//
//   fuzz-<name> [-runs=N] [-seed=S] [-max_len=N] [-dict=FILE] [-lines=1] [-artifact=FILE]
//               SEED_FILE_OR_FOLDER...
//
// -lines=1 takes each line of a seed file as an input of its own. On a crash, a sanitizer
// report or a broken property (abort), the input that caused it is written to -artifact
// (default "./crash-input"); `fuzz-<name> -runs=0 crash-input` replays it.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

struct Options {
  long runs = 10000;
  std::uint64_t seed = 0x5eed;
  std::size_t max_len = 4096;
  bool lines = false;
  std::string artifact = "crash-input";
  std::vector<std::string> dict_files;
  std::vector<std::string> inputs;
};

// The input under test, for the crash handlers: they may only call async-signal-safe
// functions, so they read these and write with write(2).
const std::string* g_current = nullptr;
const char* g_artifact = nullptr;

void save_current_input() {
  if (!g_current || !g_artifact) return;
  const int fd = ::open(g_artifact, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* p = g_current->data();
  std::size_t left = g_current->size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  static constexpr char kNote[] = "fuzz: the failing input is saved\n";
  (void)!::write(2, kNote, sizeof kNote - 1);
}

extern "C" void on_fatal_signal(int signal) {
  save_current_input();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// libFuzzer's dictionary format: one "token" a line, with \\, \" and \xNN escapes; lines
// starting with # are comments, and a name= before the quote is allowed.
std::vector<std::string> read_dictionary(const std::string& path) {
  std::vector<std::string> tokens;
  std::istringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) {
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (line.starts_with('#') || open == std::string::npos || close <= open) continue;
    std::string token;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] != '\\' || i + 1 >= close) {
        token += line[i];
      } else if (line[i + 1] == 'x' && i + 3 < close) {
        token += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        token += line[++i];
      }
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

void add_seeds(const std::filesystem::path& path, bool lines, std::vector<std::string>& seeds) {
  std::vector<std::filesystem::path> files;
  if (std::filesystem::is_directory(path)) {
    for (const auto& entry : std::filesystem::directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());  // the run must not depend on the folder's order
  } else {
    files.push_back(path);
  }
  for (const auto& file : files) {
    std::string text = read_file(file);
    if (!lines) {
      seeds.push_back(std::move(text));
      continue;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) seeds.push_back(line);
  }
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<std::string>& seeds,
          const std::vector<std::string>& dict, std::size_t max_len)
      : rng_(seed), seeds_(seeds), dict_(dict), max_len_(max_len) {}

  std::string next() {
    std::string s = seeds_[pick(seeds_.size())];
    for (int k = 1 + static_cast<int>(pick(8)); k > 0; --k) mutate(s);
    if (s.size() > max_len_) s.resize(max_len_);
    return s;
  }

 private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  void mutate(std::string& s) {
    const std::size_t pos = pick(s.size() + 1);
    switch (pick(9)) {
      case 0:  // flip a bit
        if (pos < s.size()) s[pos] = static_cast<char>(s[pos] ^ (1 << pick(8)));
        break;
      case 1:  // a random byte
        s.insert(pos, 1, static_cast<char>(pick(256)));
        break;
      case 2:  // an ASCII-boundary or UTF-8 lead byte
      {
        static constexpr unsigned char kEdges[] = {0x00, 0x1f, 0x20, 0x7f, 0x80, 0xbf, 0xc0,
                                                   0xc2, 0xe0, 0xed, 0xf0, 0xf4, 0xff};
        if (pos < s.size()) s[pos] = static_cast<char>(kEdges[pick(std::size(kEdges))]);
        break;
      }
      case 3:  // erase a run
        if (pos < s.size()) s.erase(pos, 1 + pick(std::min<std::size_t>(16, s.size() - pos)));
        break;
      case 4:  // duplicate a run in place
        if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + pick(32)));
        break;
      case 5:  // a piece of another seed
      case 6: {
        const std::string& other = seeds_[pick(seeds_.size())];
        const std::size_t from = pick(other.size() + 1);
        s.insert(pos, other.substr(from, 1 + pick(64)));
        break;
      }
      default:  // a dictionary token, inserted or over the bytes there
        if (dict_.empty()) {
          s.insert(pos, 1, static_cast<char>(pick(128)));
        } else if (const std::string& token = dict_[pick(dict_.size())]; pick(2) == 0) {
          s.insert(pos, token);
        } else {
          s.replace(pos, std::min(token.size(), s.size() - pos), token);
        }
    }
  }

  std::mt19937_64 rng_;
  const std::vector<std::string>& seeds_;
  const std::vector<std::string>& dict_;
  std::size_t max_len_;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq == std::string_view::npos ? 0 : eq + 1);
    const char* value = argv[i] + name.size();
    if (name == "-runs=") {
      options.runs = std::atol(value);
    } else if (name == "-seed=") {
      options.seed = std::strtoull(value, nullptr, 0);
    } else if (name == "-max_len=") {
      options.max_len = std::strtoull(value, nullptr, 0);
    } else if (name == "-dict=") {
      options.dict_files.emplace_back(value);
    } else if (name == "-lines=") {
      options.lines = std::string_view(value) == "1";
    } else if (name == "-artifact=") {
      options.artifact = value;
    } else if (arg.starts_with('-')) {
      std::fprintf(stderr, "fuzz: unknown option %s\n", argv[i]);
      return false;
    } else {
      options.inputs.emplace_back(arg);
    }
  }
  return true;
}

void run_one(const std::string& input) {
  g_current = &input;
  // A copy of exactly the input's length, so that a read past its end is caught.
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  g_current = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) return 2;
  std::vector<std::string> seeds;
  for (const auto& input : options.inputs) {
    if (!std::filesystem::exists(input)) {
      std::fprintf(stderr, "fuzz: no such seed file or folder: %s\n", input.c_str());
      return 2;
    }
    add_seeds(input, options.lines, seeds);
  }
  if (seeds.empty()) seeds.emplace_back();
  std::vector<std::string> dict;
  for (const auto& file : options.dict_files) {
    auto tokens = read_dictionary(file);
    dict.insert(dict.end(), tokens.begin(), tokens.end());
  }

  g_artifact = options.artifact.c_str();
  __sanitizer_set_death_callback(save_current_input);
  // A broken property aborts; the sanitizers report the rest themselves, and their death
  // callback saves the input.
  std::signal(SIGABRT, on_fatal_signal);

  for (const auto& seed : seeds) run_one(seed);
  Mutator mutator(options.seed, seeds, dict, options.max_len);
  for (long n = 0; n < options.runs; ++n) run_one(mutator.next());
  std::printf("fuzz: %zu seeds and %ld mutated inputs (seed %llu), no failure\n", seeds.size(),
              options.runs, static_cast<unsigned long long>(options.seed));
  return 0;
}
