// The release manifest an update endpoint answers with.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"
#include "shell/semver.hpp"

namespace shell::updater {

struct PlatformRelease {
  std::string url;  // as the manifest wrote it; validated as a URL
  std::string signature;
};

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // With "platforms" every entry is here; without it, the top-level url and signature are.
  std::optional<std::map<std::string, PlatformRelease>> platforms;
  std::optional<PlatformRelease> single;
};

// Typed, unlike the updater's other errors: a body that is not JSON at all ends a check, while
// an invalid manifest lets the next endpoint answer.
struct ManifestError {
  enum class Kind {
    not_json,  // the body is not JSON text at all
    invalid,   // JSON, but not a manifest
  };
  Kind kind;
  std::string message;
};

std::expected<Manifest, ManifestError> parse_manifest(std::string_view body);

// RFC 3339 date-time: full-date "T" full-time, "T" and "Z" in either case, fractional seconds,
// offset "Z" or ±hh:mm; calendar days checked, leap second only as second 60 of minute 59.
bool is_rfc3339_date_time(std::string_view text);

// The platform entry for the keys in order; the error names the keys tried.
result<PlatformRelease> pick_platform(const std::map<std::string, PlatformRelease>& platforms,
                                      const std::vector<std::string>& keys);

}  // namespace shell::updater
