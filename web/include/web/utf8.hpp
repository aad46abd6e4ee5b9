// UTF-8 checks and repair for the layers above: the web layer's own decoder.
#pragma once

#include <string>
#include <string_view>

namespace web {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart,
// as the WHATWG decoder does.
std::string to_utf8_lossy(std::string_view text);

}  // namespace web
