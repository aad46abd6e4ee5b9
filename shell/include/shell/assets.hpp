// The embedded asset table: Brotli-compressed pages compiled into the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct CspHash {
  enum class Kind { Script, Style };
  Kind kind;
  std::string hash;
};

class Assets {
 public:
  Assets() = default;
  // `table` maps keys beginning with "/" to Brotli streams; the spans point at static data.
  explicit Assets(std::map<std::string, std::span<const std::uint8_t>, std::less<>> table,
                  std::vector<CspHash> global_hashes = {},
                  std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes = {});

  // The asset's bytes, decompressed anew on every call; nothing for an unknown key or a
  // stream that does not decompress whole.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string> keys() const;
  // The page's own hashes followed by the global ones.
  std::vector<CspHash> csp_hashes(std::string_view key) const;

  struct Page {
    std::string key;
    std::string bytes;
  };
  // What a request for a local page gets: one trailing "/" dropped, the empty path meaning
  // "index.html"; then the path itself, with ".html", with "/index.html", and "index.html".
  std::optional<Page> resolve(std::string_view request_path) const;

 private:
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> table_;
  std::vector<CspHash> global_hashes_;
  std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes_;
};

}  // namespace shell
