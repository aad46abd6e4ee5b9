// Character classes, percent-encoding and UTF-8 helpers shared by the web layer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web::detail {

constexpr bool is_alpha(char c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_alnum(char c) {
  return is_alpha(c) || is_digit(c);
}
constexpr bool is_hex(char c) {
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}
constexpr int hex_value(char c) {
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
constexpr bool is_ascii(unsigned char c) {
  return c < 0x80;
}

bool is_ascii(std::string_view s);
std::string to_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

// https://url.spec.whatwg.org/#percent-encoded-bytes
// Percent-encode sets as bits, so one table answers membership for all of them.
enum EncodeSet : std::uint8_t {
  kC0ControlSet = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
  kComponentSet = 64,
  kFormSet = 128,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  // Each set includes those after it in the chain C0 < fragment/query < path < userinfo < ...
  constexpr std::uint8_t kAll = 0xff;
  for (int c = 0; c < 0x20; ++c) t[c] |= kAll;
  for (int c = 0x7f; c < 0x100; ++c) t[c] |= kAll;
  constexpr std::uint8_t kAboveQuery =
      kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet | kFormSet;
  constexpr std::uint8_t kAbovePath = kUserinfoSet | kComponentSet | kFormSet;
  add(" \"<>", kFragmentSet | kQuerySet | kAboveQuery);
  add("`", kFragmentSet | kPathSet | kAbovePath);
  add("#", kQuerySet | kAboveQuery);
  add("'", kSpecialQuerySet | kFormSet);
  add("?^{}", kPathSet | kAbovePath);
  add("/:;=@[\\]|", kAbovePath);
  add("$%&+,", kComponentSet | kFormSet);
  add("!()~", kFormSet);
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

constexpr bool in_set(unsigned char c, EncodeSet set) {
  return (kEncodeTable[c] & set) != 0;
}

// Appends `s` to `out`, percent-encoding the bytes in `set`. `s` must be valid UTF-8.
// https://url.spec.whatwg.org/#string-utf-8-percent-encode
void percent_encode(std::string& out, std::string_view s, EncodeSet set);
// Percent-decodes `s` into raw bytes.
// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view s);

bool is_valid_utf8(std::string_view s);
// True when `s` is ASCII and holds no tab, LF or CR: the parser can take it as it is.
bool is_clean_ascii(std::string_view s);
// Appends `s`, replacing ill-formed UTF-8 with U+FFFD the way a UTF-8 decoder does.
void append_utf8_replacing(std::string& out, std::string_view s);

// Decodes valid UTF-8 to code points.
std::u32string utf8_to_utf32(std::string_view s);
// Decodes any bytes to code points, ill-formed UTF-8 becoming U+FFFD.
std::u32string utf8_to_utf32_replacing(std::string_view s);
// Decodes the code point at `i` and steps past it; an ill-formed sequence gives nullopt and
// steps one byte.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t cp);
std::string utf32_to_utf8(std::u32string_view cps);

}  // namespace web::detail
