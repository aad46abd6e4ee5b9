// Naming downloads: where in the Downloads folder a file goes, never over an existing one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "web/url.hpp"

namespace korvanta::downloads {

// The file's name: the proposed path's file name (ill-formed UTF-8 repaired), else the URL's last
// path segment as written when it has a ".", else "indirme".
std::string choose_name(const std::filesystem::path& proposed, const web::Url& url);

// Path separators and ":" become "_", so the name stays one entry of the folder.
std::string clean_name(std::string_view name);

// `dir`/`name` when free, else the first free "stem (n).ext" for n = 1..999, else `dir`/`name`.
std::filesystem::path free_path(const std::filesystem::path& dir, std::string_view name);

}  // namespace korvanta::downloads
