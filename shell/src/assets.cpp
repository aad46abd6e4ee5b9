#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace shell {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole stream or nothing: a truncated or damaged stream must never serve half a page.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  std::uint8_t buffer[16384];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult status = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the table entry is not one Brotli stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: truncated
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace

Assets::Assets(std::map<std::string, std::span<const std::uint8_t>, std::less<>> table,
               std::vector<CspHash> global_hashes,
               std::map<std::string, std::vector<CspHash>, std::less<>> page_hashes)
    : table_(std::move(table)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> Assets::get(std::string_view key) const {
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
  return decompress(it->second);
}

std::vector<std::string> Assets::keys() const {
  std::vector<std::string> out;
  out.reserve(table_.size());
  for (const auto& [key, bytes] : table_) out.push_back(key);
  return out;
}

std::vector<CspHash> Assets::csp_hashes(std::string_view key) const {
  std::vector<CspHash> out;
  if (auto it = page_hashes_.find(key); it != page_hashes_.end()) out = it->second;
  out.insert(out.end(), global_hashes_.begin(), global_hashes_.end());
  return out;
}

std::optional<Assets::Page> Assets::resolve(std::string_view request_path) const {
  std::string path(request_path);
  if (path.ends_with('/')) path.pop_back();
  if (path.empty()) path = "index.html";
  if (!path.starts_with('/')) path.insert(path.begin(), '/');

  // The fallbacks end at the start page, so every local path answers something while it exists.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    if (!table_.contains(key)) continue;
    // A damaged entry answers nothing rather than falling through to another page.
    auto bytes = get(key);
    if (!bytes) return std::nullopt;
    return Page{key, std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace shell
