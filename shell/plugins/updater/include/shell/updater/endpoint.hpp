// Endpoint templates and the https-only URL rule.
#pragma once

#include <string>
#include <string_view>

#include "shell/result.hpp"
#include "shell/updater/settings.hpp"

namespace shell::updater {

// Percent-encodes control characters, "+", DEL and every byte of non-ASCII characters
// ("%XX", upper-case hex); everything else stays as it is.
std::string percent_encode_version(std::string_view text);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} in `endpoint`,
// first in their percent-encoded spelling (as a URL parser would have left them), then
// literally; every occurrence.
std::string substitute_variables(std::string_view endpoint, const Settings& settings);

// Parses `text` as an absolute URL and requires the https scheme. Returns the URL in
// libcurl's normalised form.
result<std::string> parse_https_url(std::string_view text);

// Parses `text` as an absolute URL of any scheme; returns it normalised.
result<std::string> parse_url(std::string_view text);

}  // namespace shell::updater
