/*
 * Turns the updater section of the app config into Settings: the current version, the endpoints,
 * the public key and the processor architecture of this build. windows.installMode is validated
 * when present but is not stored.
 */
#include "shell/updater/settings.hpp"

#include <nlohmann/json.hpp>

namespace shell::updater {

// Picked at compile time from the target macros. Any other architecture gives nullopt, and
// settings_from_config then fails.
std::optional<std::string> machine_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return std::nullopt;
#endif
}

result<Settings> settings_from_config(const nlohmann::json& section,
                                      const semver::Version& current_version) {
  if (!section.is_object()) return fail("updater configuration must be an object");
  Settings s;
  s.current_version = current_version;

  // An absent or null endpoints list stays empty, which Updater::create refuses. A single
  // non-string element fails the whole config.
  if (const auto it = section.find("endpoints"); it != section.end() && !it->is_null()) {
    if (!it->is_array()) return fail("updater `endpoints` must be a list of URLs");
    for (const auto& e : *it) {
      if (!e.is_string()) return fail("updater `endpoints` must be a list of URLs");
      s.endpoints.push_back(e.get<std::string>());
    }
  }
  const auto key = section.find("pubkey");
  // pubkey is required, but only its type is checked here; decoding happens when a signature is
  // verified.
  if (key == section.end() || !key->is_string()) {
    return fail("updater `pubkey` must be set to a string");
  }
  s.pubkey = key->get<std::string>();

  if (const auto w = section.find("windows"); w != section.end() && !w->is_null()) {
    if (!w->is_object()) return fail("updater `windows` must be an object");
    // installMode must be one of three names. Once it passes, it is not stored in Settings.
    if (const auto m = w->find("installMode"); m != w->end()) {
      const bool known = m->is_string() && (*m == "passive" || *m == "basicUi" || *m == "quiet");
      if (!known) {
        return fail(
            "updater `windows.installMode` must be one of \"passive\", \"basicUi\", \"quiet\"");
      }
    }
  }

  auto arch = machine_arch();
  if (!arch) return fail("the updater does not support this processor architecture");
  s.arch = std::move(*arch);
  return s;
}

}  // namespace shell::updater
