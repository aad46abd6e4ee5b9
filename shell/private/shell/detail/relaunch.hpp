// What a restart starts: the bundle's executable (or this program) with this process's arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::detail {

// Inside a bundle (".../Contents/MacOS/<exe>") the program is Contents/MacOS/<X>, X being
// CFBundleExecutable of Contents/Info.plist; otherwise, or when the plist names none, `exe`.
std::filesystem::path relaunch_program(const std::filesystem::path& exe);
// CFBundleExecutable from a simple XML property list:
// <key>CFBundleExecutable</key><string>X</string>.
std::optional<std::string> plist_bundle_executable(std::string_view plist);
// The arguments of a NUL-separated command line (as /proc/self/cmdline holds it), less the first.
std::vector<std::string> arguments_after_program(std::string_view cmdline);
// posix_spawn in a new session; nothing waits for the child.
result<void> spawn_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

}  // namespace shell::detail
