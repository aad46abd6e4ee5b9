// The global script object, run in Node with a stand-in window and transport.
#include "shell/page_scripts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace shell {
namespace {

// Writes the program to a temporary file named with this process id, runs it with the Node binary
// given by the build macro, and returns everything it printed. If popen fails, the result is an
// empty string.
std::string run_node(const std::string& program) {
  namespace fs = std::filesystem;
  fs::path file = fs::temp_directory_path() / ("shell-page-" + std::to_string(::getpid()) + ".js");
  std::ofstream(file) << program;
  // Merging stderr into stdout means an uncaught script error shows up in the compared text
  // instead of being lost.
  std::string command = std::string(KORVANTA_NODE) + " " + file.string() + " 2>&1";
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  // The file is removed only after pclose has waited for Node to exit.
  fs::remove(file);
  return out;
}

TEST(CorePageScript, OffersInvokeAndTheVersionOverTheTransport) {
  // An empty path means no Node binary is available, so the test is skipped rather than failed.
  if (std::string_view(KORVANTA_NODE).empty()) GTEST_SKIP() << "node is not installed";
  // The page script works on window; making window the global object lets it run under Node.
  std::string program = "globalThis.window = globalThis;\n";
  program += R"(
const log = [];
let threw = false;
)";
  // The script is placed after the setup and before the checks, so it runs while no transport
  // exists yet.
  program += std::string(core_page_script());
  program += R"(
try { window.__SHELL__.invoke('rozet', { sayi: 1 }); } catch (e) { threw = true; }
log.push('missing transport throws: ' + threw);
window.__SHELL_IPC__ = (command, args) => {
  log.push('sent ' + command + ' ' + JSON.stringify(args));
  if (command === 'bosta') return Promise.reject('command `bosta` not allowed on this page');
  return Promise.resolve(command === 'plugin:app|version' ? '2.5.0' : 7);
};
(async () => {
  log.push('reply ' + await window.__SHELL__.invoke('rozet', { sayi: 1 }));
  log.push('reply ' + await window.__SHELL__.invoke('hedef'));
  log.push('version ' + await window.__SHELL__.app.getVersion());
  try { await window.__SHELL__.invoke('bosta'); } catch (e) { log.push('refused ' + e); }
  const before = window.__SHELL__;
  window.__SHELL__ = null;
  try { before.invoke = null; } catch (e) {}
  try { delete before.app; } catch (e) {}
  log.push('kept ' + (window.__SHELL__ === before && typeof before.invoke === 'function' &&
                      typeof before.app.getVersion === 'function'));
  // A plug-in's page script adds its API as a member.
  Object.defineProperty(before, 'opener', { value: { openUrl() {} }, enumerable: true });
  log.push('extended ' + typeof window.__SHELL__.opener.openUrl);
  log.push('hidden ' + !Object.keys(window).includes('__SHELL__'));
  console.log(log.join('\n'));
})();
)";
  // The expected lines show several things. invoke throws at once without a transport, and it
  // sends an empty object when no args are given. A rejection from the transport reaches the
  // caller. The global and its members cannot be replaced or deleted, yet new members can still be
  // defined on it. The global is also not enumerable on window.
  EXPECT_EQ(run_node(program),
            "missing transport throws: true\n"
            "sent rozet {\"sayi\":1}\n"
            "reply 7\n"
            "sent hedef {}\n"
            "reply 7\n"
            "sent plugin:app|version {}\n"
            "version 2.5.0\n"
            "sent bosta {}\n"
            "refused command `bosta` not allowed on this page\n"
            "kept true\n"
            "extended function\n"
            "hidden true\n");
}

}  // namespace
}  // namespace shell
