#include "host.hpp"

#include <charconv>

#include "idna.hpp"
#include "text.hpp"

namespace web::detail {

namespace {

constexpr std::uint8_t kForbiddenHost = 1, kForbiddenDomain = 2, kUpper = 4, kNonAscii = 8;

constexpr std::array<std::uint8_t, 256> kHostTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    t[static_cast<unsigned char>(c)] = kForbiddenHost | kForbiddenDomain;
  for (int c = 0; c < 0x20; ++c) t[c] |= kForbiddenDomain;
  t['%'] |= kForbiddenDomain;
  t[0x7f] |= kForbiddenDomain;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kUpper;
  for (int c = 0x80; c < 0x100; ++c) t[c] |= kNonAscii;
  return t;
}();

}  // namespace

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char c) {
  return kHostTable[static_cast<unsigned char>(c)] & kForbiddenHost;
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char c) {
  return kHostTable[static_cast<unsigned char>(c)] & kForbiddenDomain;
}

namespace {

// Saturates well above 2^32 so out-of-range parts still compare as too large.
constexpr std::uint64_t kIpv4Cap = std::uint64_t{1} << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser
bool parse_ipv4_number(std::string_view s, std::uint64_t& value) {
  if (s.empty()) return false;
  int radix = 10;
  // 4. If input contains at least two code points and the first two code points are either
  //    "0X" or "0x", then: remove them and set R to 16.
  // 5. Otherwise, if input contains at least two code points and the first code point is U+0030
  //    (0), then: remove it and set R to 8.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return false;
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (value > kIpv4Cap) value = kIpv4Cap;
  }
  return true;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_number(std::string_view s) {
  // 2. If the last item in parts is the empty string: remove it (a trailing ".").
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  // 4. If last is non-empty and contains only ASCII digits, then return true.
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  // 5. If parsing last as an IPv4 number does not return failure, then return true (with
  //    digits only ruled out, that leaves hexadecimal).
  std::uint64_t ignored;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         parse_ipv4_number(last, ignored);
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
bool parse_ipv4(std::string_view s, std::uint32_t& address) {
  std::uint64_t numbers[4];
  std::size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  while (true) {
    std::size_t dot = s.find('.');
    if (count == 4) return false;
    if (!parse_ipv4_number(s.substr(0, dot), numbers[count++])) return false;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // 7. If any but the last item in numbers is greater than 255, then return failure.
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return false;
  // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), then
  //    return failure.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t v = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(v);
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void serialize_ipv4(std::uint32_t v, std::string& out) {
  char buf[16];
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, buf + sizeof buf, (v >> shift) & 0xff).ptr;
    if (shift) *p++ = '.';
  }
  out.append(buf, p);
}

}  // namespace

// https://url.spec.whatwg.org/#concept-ipv6-parser
bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  address = {};
  std::size_t piece = 0, p = 0, n = in.size();
  int compress = -1;
  auto c = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  // 5. If c is U+003A (:): the input must start with "::", which compresses from piece 1.
  if (c(p) == ':') {
    if (c(p + 1) != ':') return false;
    p += 2;
    compress = static_cast<int>(++piece);
  }
  while (c(p) != -1) {
    if (piece == 8) return false;
    if (c(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && c(p) != -1 && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    // 6.5. If c is U+002E (.): the rest is an embedded IPv4 address filling two pieces.
    if (c(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int seen = 0;
      while (c(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (c(p) == -1 || !is_digit(in[p])) return false;
        while (c(p) != -1 && is_digit(in[p])) {
          int d = in[p] - '0';
          if (v4 == -1) {
            v4 = d;
          } else if (v4 == 0) {
            return false;
          } else {
            v4 = v4 * 10 + d;
          }
          if (v4 > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    } else if (c(p) == ':') {
      ++p;
      if (c(p) == -1) return false;
    } else if (c(p) != -1) {
      return false;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // 7. If compress is non-null: move the pieces after it to the end, from the last backwards.
  // 8. Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces validation
  //    error, return failure.
  if (compress != -1) {
    std::size_t swaps = piece - static_cast<std::size_t>(compress);
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[static_cast<std::size_t>(compress) + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out.append(i == 0 ? "::" : ":");
      i += best - 1;
      continue;
    }
    out.append(buf, std::to_chars(buf, buf + sizeof buf, a[i], 16).ptr);
    if (i != 7) out.push_back(':');
  }
}

// https://url.spec.whatwg.org/#concept-host-parser, serialised as it parses
// (https://url.spec.whatwg.org/#concept-host-serializer).
bool parse_host(std::string_view input, bool opaque, std::string& out) {
  // 1. If input starts with U+005B ([): it must end with U+005D (]); return the result of IPv6
  //    parsing input with its leading U+005B ([) and trailing U+005D (]) removed.
  if (!input.empty() && input[0] == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<std::uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    out.push_back('[');
    serialize_ipv6(address, out);
    out.push_back(']');
    return true;
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  // https://url.spec.whatwg.org/#concept-opaque-host-parser
  if (opaque) {
    for (char c : input)
      if (is_forbidden_host_code_point(c)) return false;
    percent_encode(out, input, kC0ControlSet);
    return true;
  }
  // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  //    input.
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  const std::size_t start = out.size();
  // ASCII domains are only lowercased; anything else goes through IDNA.
  out.append(domain);
  bool all_ascii = true;
  for (std::size_t i = start; i < out.size(); ++i) {
    char& c = out[i];
    const std::uint8_t t = kHostTable[static_cast<unsigned char>(c)];
    if (t == 0) continue;
    if (t & kNonAscii) {
      all_ascii = false;
      break;
    }
    if (t & kForbiddenDomain) {
      out.resize(start);
      return false;
    }
    c = static_cast<char>(c | 0x20);
  }
  // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
  if (!all_ascii) {
    out.resize(start);
    if (!is_valid_utf8(domain) || !domain_to_ascii(domain, out)) {
      out.resize(start);
      return false;
    }
  }
  std::string_view ascii(out.data() + start, out.size() - start);
  if (ascii.empty()) return false;
  // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_number(ascii)) {
    std::uint32_t v;
    if (!parse_ipv4(ascii, v)) {
      out.resize(start);
      return false;
    }
    out.resize(start);
    serialize_ipv4(v, out);
  }
  return true;
}

}  // namespace web::detail
