// Fuzz target: the update manifest an update host answers with, and the version and date
// texts inside it. A manifest that reads must hold only what its checks promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/semver.hpp"
#include "shell/updater/endpoint.hpp"
#include "shell/updater/manifest.hpp"

namespace {

using namespace shell;

void check_version_text(std::string_view text) {
  auto version = semver::parse(text);
  if (!version) return;
  // A version prints as a text that reads back as itself and compares equal to it.
  auto again = semver::parse(semver::to_string(*version));
  if (!again || *again != *version || semver::compare(*again, *version) != 0) std::abort();
}

void check_release(const updater::PlatformRelease& release) {
  if (!updater::parse_url(release.url)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_version_text(input);
  (void)updater::is_rfc3339_date_time(input);

  auto manifest = updater::parse_manifest(input);
  if (!manifest) {
    if (manifest.error().message.empty()) std::abort();
    return 0;
  }
  check_version_text(semver::to_string(manifest->version));
  if (manifest->pub_date && !updater::is_rfc3339_date_time(*manifest->pub_date)) std::abort();
  // Exactly one of the two shapes.
  if (manifest->platforms.has_value() == manifest->single.has_value()) std::abort();
  if (manifest->single) check_release(*manifest->single);
  if (manifest->platforms) {
    for (const auto& [key, release] : *manifest->platforms) {
      check_release(release);
      auto picked = updater::pick_platform(*manifest->platforms, {"none", key});
      if (!picked || picked->url != release.url) std::abort();
    }
    if (updater::pick_platform(*manifest->platforms, {}).has_value()) std::abort();
  }
  return 0;
}
