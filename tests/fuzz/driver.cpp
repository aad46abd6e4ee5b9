// Stand-in for libFuzzer (g++ has none): runs every seed input as it stands, then a fixed
// number of random mutations, with a fixed random seed so that a run repeats exactly. The
// targets are built with -fsanitize-coverage=trace-pc: a mutation that reaches code (an edge
// between two blocks, or an edge a new number of times) no input reached before joins the
// inputs that later mutations start from.
//
//   fuzz-<name> [-runs=N] [-seed=S] [-max_len=N] [-dict=FILE] [-lines=1] [-timeout=SECONDS]
//               [-artifact=FILE] SEED_FILE_OR_FOLDER...
//
// -lines=1 takes each line of a seed file as an input of its own. -timeout fails an input that
// runs longer (off by default: on a busy machine a time limit fails at random). On a crash, a
// sanitizer report or a broken property (abort), the input that caused it is written to -artifact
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
  unsigned timeout = 0;
  std::string artifact = "crash-input";
  std::vector<std::string> dict_files;
  std::vector<std::string> inputs;
};

// Edge hit counters, filled by __sanitizer_cov_trace_pc during one input. Global because the
// compiler's instrumentation calls a plain function.
constexpr std::size_t kMapSize = 1 << 16;
alignas(64) std::uint8_t g_hits[kMapSize];
std::uintptr_t g_previous_block = 0;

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

extern "C" void on_timeout(int) {
  static constexpr char kNote[] = "fuzz: an input ran past the time limit\n";
  (void)!::write(2, kNote, sizeof kNote - 1);
  save_current_input();
  std::_Exit(1);
}

extern "C" void on_fatal_signal(int signal) {
  save_current_input();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Which edges, and how often in one input, any input reached so far.
class Coverage {
 public:
  void start() {
    std::memset(g_hits, 0, sizeof g_hits);
    g_previous_block = 0;
  }

  // Takes in the counters of the input that just ran; true when they show something new.
  bool take_new() {
    bool found = false;
    for (std::size_t word = 0; word < kMapSize / 8; ++word) {
      std::uint64_t chunk;
      std::memcpy(&chunk, g_hits + word * 8, 8);
      if (chunk == 0) continue;
      for (std::size_t i = word * 8; i < word * 8 + 8; ++i) {
        if (g_hits[i] == 0) continue;
        const auto bit = static_cast<std::uint16_t>(1u << bucket(g_hits[i]));
        if ((seen_[i] & bit) == 0) {
          seen_[i] |= bit;
          if (bit == 1) ++edges_;
          found = true;
        }
      }
    }
    return found;
  }

  std::size_t edges() const { return edges_; }

 private:
  // AFL's classes of hit counts: 1, 2, 3, 4-7, 8-15, 16-31, 32-127, 128 and more.
  static int bucket(std::uint8_t n) {
    if (n <= 3) return n - 1;
    if (n < 8) return 3;
    if (n < 16) return 4;
    if (n < 32) return 5;
    if (n < 128) return 6;
    return 7;
  }

  std::vector<std::uint16_t> seen_ = std::vector<std::uint16_t>(kMapSize);
  std::size_t edges_ = 0;
};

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
  Mutator(std::uint64_t seed, std::vector<std::string> seeds, const std::vector<std::string>& dict,
          std::size_t max_len)
      : rng_(seed), seeds_(std::move(seeds)), dict_(dict), max_len_(max_len) {}

  // An input that reached new code: later mutations start from it as from a seed.
  void add(std::string input) {
    if (seeds_.size() < kMaxInputs) seeds_.push_back(std::move(input));
  }
  std::size_t size() const { return seeds_.size(); }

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

  static constexpr std::size_t kMaxInputs = 50000;

  std::mt19937_64 rng_;
  std::vector<std::string> seeds_;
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
    } else if (name == "-timeout=") {
      options.timeout = static_cast<unsigned>(std::strtoul(value, nullptr, 0));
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

void run_one(const std::string& input, unsigned timeout) {
  g_current = &input;
  // A copy of exactly the input's length, so that a read past its end is caught.
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  if (timeout > 0) ::alarm(timeout);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  if (timeout > 0) ::alarm(0);
  g_current = nullptr;
}

}  // namespace

extern "C" char __executable_start;  // from the linker: where the program is mapped

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  // Offsets into the program, so that the map is the same in every run despite ASLR.
  const std::uintptr_t pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                            reinterpret_cast<std::uintptr_t>(&__executable_start);
  const std::uintptr_t block = (pc * 0x9E3779B97F4A7C15ull) >> 48;
  std::uint8_t& hits = g_hits[(block ^ g_previous_block) & (kMapSize - 1)];
  if (hits != 255) ++hits;
  g_previous_block = block >> 1;
}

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
  std::signal(SIGALRM, on_timeout);

  Coverage coverage;
  for (const auto& seed : seeds) {
    coverage.start();
    run_one(seed, options.timeout);
    coverage.take_new();
  }
  const std::size_t seed_count = seeds.size();
  Mutator mutator(options.seed, std::move(seeds), dict, options.max_len);
  for (long n = 0; n < options.runs; ++n) {
    std::string input = mutator.next();
    coverage.start();
    run_one(input, options.timeout);
    if (coverage.take_new()) mutator.add(std::move(input));
  }
  std::printf(
      "fuzz: %zu seeds and %ld mutated inputs (seed %llu), no failure; %zu edges reached, %zu "
      "inputs kept\n",
      seed_count, options.runs, static_cast<unsigned long long>(options.seed), coverage.edges(),
      mutator.size());
  return 0;
}
