// The program's own arguments and the UTF-8 repair that the hand-over and deep links share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell::plugins {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart,
// as the WHATWG decoder does.
std::string to_utf8_lossy(std::string_view text);

// Splits the contents of /proc/<pid>/cmdline (NUL-terminated arguments) into arguments, each
// repaired to UTF-8.
std::vector<std::string> split_command_line(std::string_view raw);

// This process's arguments, program path first; empty when they cannot be read.
std::vector<std::string> process_arguments();

}  // namespace shell::plugins
