/*
 * Starts a new, detached copy of the running program. relaunch_program maps an executable inside
 * an application bundle's Contents/MacOS to the name that CFBundleExecutable gives in
 * Contents/Info.plist, which plist_bundle_executable finds by a small text scan. It keeps the
 * given path whenever that lookup fails. arguments_after_program turns a NUL-separated command
 * line into the arguments without the program name, and spawn_detached starts the program with
 * them in a session of its own.
 */
#include "shell/detail/relaunch.hpp"

#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "shell/detail/backend.hpp"

extern char** environ;

namespace shell::detail {

// Example: "<key>CFBundleExecutable</key>\n  <string>App</string>" gives "App". Any tag other than
// <string> after the key, or a missing </string>, fails.
std::optional<std::string> plist_bundle_executable(std::string_view plist) {
  constexpr std::string_view kKey = "<key>CFBundleExecutable</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  auto key = plist.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  auto rest = plist.substr(key + kKey.size());
  // Only blanks may stand between the key and its value.
  auto value = rest.find_first_not_of(" \t\r\n");
  if (value == std::string_view::npos || !rest.substr(value).starts_with(kOpen))
    return std::nullopt;
  rest = rest.substr(value + kOpen.size());
  auto close = rest.find(kClose);
  if (close == std::string_view::npos) return std::nullopt;
  std::string name(rest.substr(0, close));
  // A name that leaves Contents/MacOS is not the bundle's executable.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    return std::nullopt;
  }
  return name;
}

std::filesystem::path relaunch_program(const std::filesystem::path& exe) {
  std::filesystem::path macos = exe.parent_path();
  std::filesystem::path contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") return exe;
  std::error_code ec;
  auto size = std::filesystem::file_size(contents / "Info.plist", ec);
  // A missing file, an unreadable size or a size above 1 MiB keeps the original path.
  if (ec || size > (1u << 20)) return exe;
  std::string plist(size, '\0');
  std::FILE* file = std::fopen((contents / "Info.plist").c_str(), "rb");
  if (!file) return exe;
  // Shrinks the buffer to the bytes actually read, in case fread returns fewer than the size taken
  // earlier.
  plist.resize(std::fread(plist.data(), 1, plist.size(), file));
  std::fclose(file);
  auto name = plist_bundle_executable(plist);
  if (!name) return exe;
  return macos / *name;
}

// Example: "app\0-v\0x\0" gives "-v" and "x". A trailing NUL adds no empty argument, but two NULs
// in a row do.
std::vector<std::string> arguments_after_program(std::string_view cmdline) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < cmdline.size()) {
    auto end = cmdline.find('\0', start);
    if (end == std::string_view::npos) end = cmdline.size();
    args.emplace_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

result<void> spawn_detached(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
  // owned keeps the strings alive while argv points into them. argv[0] is the program path, and
  // the list ends in nullptr as posix_spawn requires.
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return fail("cannot prepare the new process");
  // A session of its own, so the new copy outlives this one and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // With posix_spawn rather than posix_spawnp, program is used as a path with no PATH search. rc
  // carries the error number directly, not through errno.
  int rc = posix_spawn(&pid, owned.front().c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("cannot start " + owned.front() + ": " + std::strerror(rc));
  return {};
}

result<void> Backend::launch_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) {
  return spawn_detached(program, args);
}

}  // namespace shell::detail
