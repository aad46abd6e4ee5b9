#include "downloads/download_name.hpp"

#include <algorithm>
#include <system_error>

#include "web/utf8.hpp"

namespace korvanta::downloads {

namespace {

constexpr std::string_view kFallbackName = "indirme";

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);  // an error counts as nothing there
}

}  // namespace

std::string choose_name(const std::filesystem::path& proposed, const web::Url& url) {
  auto file_name = proposed.filename();
  if (!file_name.empty() && file_name != "." && file_name != "..") {
    return web::to_utf8_lossy(file_name.native());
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
