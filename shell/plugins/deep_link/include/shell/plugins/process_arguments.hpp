// The program's own arguments and the UTF-8 repair that the hand-over and deep links share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/utf8.hpp"

namespace shell::plugins {

// The web layer's UTF-8 check and repair, under the names the plug-ins have used.
using web::is_utf8;
using web::to_utf8_lossy;

// Splits the contents of /proc/<pid>/cmdline (NUL-terminated arguments) into arguments, each
// repaired to UTF-8.
std::vector<std::string> split_command_line(std::string_view raw);

// This process's arguments, program path first; empty when they cannot be read.
std::vector<std::string> process_arguments();

}  // namespace shell::plugins
