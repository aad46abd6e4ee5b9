// UTF-8 checks and repair for the layers above: the web layer's own decoder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart,
// as the WHATWG decoder does.
std::string to_utf8_lossy(std::string_view text);

// The code point of the well-formed sequence at `i`, stepping past it; nothing for an ill-formed
// one, stepping one byte. `i` must be before the end of `text`.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

}  // namespace web
