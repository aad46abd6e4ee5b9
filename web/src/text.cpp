/*
 * Byte-level text helpers: ASCII checks and case folding, percent-encoding with a table of set
 * bits, percent-decoding, and a UTF-8 decoder built around utf8_sequence. utf8_sequence measures
 * one well-formed sequence, or the maximal ill-formed subpart at that point. Validation,
 * replacement with U+FFFD and code-point iteration all step through it. utf8_to_utf32 decodes by
 * lead byte alone, so the replacing variant validates or repairs its input first; the functions in
 * namespace web forward to these helpers.
 */
#include "text.hpp"

#include <cstring>

#include "web/utf8.hpp"

namespace web::detail {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string to_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = to_lower(c);
  return r;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

void percent_encode(std::string& out, std::string_view s, EncodeSet set) {
  // Bytes that are not encoded are copied in runs between encoded ones; e.g. "a b", with a set
  // holding space, appends "a", then "%20", then "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!in_set(c, set)) continue;
    out.append(s.data() + run, i - run);
    // Uppercase hex digits, high nibble first.
    const char enc[3] = {'%', kUpperHex[c >> 4], kUpperHex[c & 15]};
    out.append(enc, 3);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as a literal byte, so "%4" and "%zz" pass
    // through unchanged. Decoded bytes need not form valid UTF-8.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

namespace {

// One step of a UTF-8 decoder: the length of the well-formed sequence at `i`, or 0 with
// `bad` set to the number of bytes that form the maximal ill-formed subpart.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xbf;
  // Lead bytes C0, C1, F5 and above, and lone continuation bytes, are ill-formed with one bad
  // byte.
  if (b >= 0xc2 && b <= 0xdf) {
    need = 1;
  } else if (b >= 0xe0 && b <= 0xef) {
    need = 2;
    // The second-byte range narrows after E0, ED, F0 and F4, which rules out overlong forms,
    // surrogates and values above U+10FFFF; e.g. ED A0 fails with bad 1.
    if (b == 0xe0) lo = 0xa0;
    if (b == 0xed) hi = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    need = 3;
    if (b == 0xf0) lo = 0x90;
    if (b == 0xf4) hi = 0x8f;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of s marks the bytes seen so far as bad; e.g. E2 82 at the end
    // gives bad 2.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    if (c < lo || c > hi) {
      bad = k;
      return 0;
    }
    lo = 0x80;
    hi = 0xbf;
  }
  return need + 1;
}

}  // namespace

bool is_clean_ascii(std::string_view s) {
  // Checks eight bytes per word; any high bit means a non-ASCII byte.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull, kBelow0e = 0x0e0e0e0e0e0e0e0eull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & kHigh) return false;
    // Only bytes below 0x0e can be a tab or newline; look closer when there are any.
    if (((w - kBelow0e) & ~w & kHigh) != 0)
      for (std::size_t k = i; k < i + 8; ++k)
        if (s[k] == '\t' || s[k] == '\n' || s[k] == '\r') return false;
  }
  // Bytes left over after the last full word are checked one at a time.
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c == '\t' || c == '\n' || c == '\r') return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII bytes are skipped without a call to utf8_sequence; any ill-formed sequence fails the
    // whole string.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each maximal ill-formed subpart becomes one U+FFFD; e.g. E2 82 41 gives U+FFFD followed by 'A'.
void append_utf8_replacing(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(s, i, bad);
    if (n) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
}

namespace {

// The code point of the `n`-byte sequence at `i`; bytes past the end of `s` count as absent.
char32_t decode_sequence(std::string_view s, std::size_t i, std::size_t n) {
  auto b = static_cast<unsigned char>(s[i]);
  // A one-byte sequence keeps its byte; otherwise the lead byte is masked to its payload bits,
  // e.g. 0x1f for n 2 and 0x07 for n 4.
  char32_t cp = n == 1 ? b : b & (0x7f >> n);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return cp;
}

}  // namespace

std::u32string utf8_to_utf32(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone, with no continuation checks, so the input must
    // already be valid.
    const std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    r.push_back(decode_sequence(s, i, n));
    i += n;
  }
  return r;
}

std::u32string utf8_to_utf32_replacing(std::string_view s) {
  // Valid input is decoded directly; any other input is first rewritten with replacements.
  if (is_valid_utf8(s)) return utf8_to_utf32(s);
  std::string fixed;
  append_utf8_replacing(fixed, s);
  return utf8_to_utf32(fixed);
}

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  std::size_t bad = 0;
  const std::size_t n = utf8_sequence(s, i, bad);
  if (n == 0) {
    // On failure the index advances exactly one byte, not the length of the ill-formed subpart.
    ++i;
    return std::nullopt;
  }
  const char32_t cp = decode_sequence(s, i, n);
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // The byte count is chosen by magnitude alone; e.g. U+00E9 gives C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string utf32_to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

}  // namespace web::detail

namespace web {

// Public wrappers that forward to the detail helpers.
bool is_utf8(std::string_view text) {
  return detail::is_valid_utf8(text);
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  detail::append_utf8_replacing(out, text);
  return out;
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  return detail::next_code_point(text, i);
}

}  // namespace web
