// The application bundle the program runs from, and its registration with Launch Services.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "korvanta.hpp"
#include "shell/updater/bundle_check.hpp"

extern char** environ;

namespace korvanta {
namespace {

constexpr const char* kLaunchServicesTool =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/"
    "Support/lsregister";

}  // namespace

std::optional<std::filesystem::path> find_app_bundle() {
  return shell::updater::running_bundle();
}

void register_with_launch_services(std::filesystem::path bundle) {
  std::string path = bundle.string();
  char* argv[] = {const_cast<char*>(kLaunchServicesTool), const_cast<char*>("-f"), path.data(),
                  nullptr};
  pid_t pid = 0;
  // Neither a missing tool nor its exit status matters: registration only helps the system
  // find the URL scheme sooner.
  if (posix_spawn(&pid, kLaunchServicesTool, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace korvanta
