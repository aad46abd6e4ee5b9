#include "downloads/download_name.hpp"

#include <algorithm>
#include <system_error>

namespace korvanta::downloads {

namespace {

constexpr std::string_view kFallbackName = "indirme";

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when there is none.
std::size_t valid_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // No overlong forms and no surrogates.
    if ((b0 == 0xE0 && byte(1) < 0xA0) || (b0 == 0xED && byte(1) > 0x9F)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if ((b0 == 0xF0 && byte(1) < 0x90) || (b0 == 0xF4 && byte(1) > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);  // an error counts as nothing there
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t n = valid_sequence(bytes);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(bytes.substr(0, n));
    }
    bytes.remove_prefix(n);
  }
  return out;
}

std::string choose_name(const std::filesystem::path& proposed, const web::Url& url) {
  auto file_name = proposed.filename();
  if (!file_name.empty() && file_name != "." && file_name != "..") {
    return utf8_lossy(file_name.native());
  }
  // As written in the URL text: percent escapes stay, nothing is decoded.
  std::string_view path = url.pathname();
  if (path.starts_with('/')) {
    std::string_view segment = path.substr(path.rfind('/') + 1);
    if (segment.contains('.')) return std::string(segment);
  }
  return std::string(kFallbackName);
}

std::string clean_name(std::string_view name) {
  std::string out(name);
  std::ranges::replace_if(
      out, [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
  return out;
}

std::filesystem::path free_path(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::path plain = dir / std::string(name);
  if (!taken(plain)) return plain;

  // A leading "." starts a hidden name, not an extension: ".profile" numbers as ".profile (1)".
  std::size_t dot = name.rfind('.');
  bool has_extension = dot != std::string_view::npos && dot != 0;
  std::string stem(has_extension ? name.substr(0, dot) : name);
  if (stem.empty()) stem = kFallbackName;
  std::string extension = has_extension ? std::string(name.substr(dot)) : "";

  for (int n = 1; n <= 999; ++n) {
    auto candidate = dir / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate)) return candidate;
  }
  // The shell never overwrites, so this fails the download rather than replacing a file.
  return plain;
}

}  // namespace korvanta::downloads
