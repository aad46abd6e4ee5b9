#include "idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "host.hpp"
#include "text.hpp"

namespace web::detail {

namespace {

// Bootstring parameters for Punycode. kInitialN 128 means code points below 0x80 are copied as
// they are, and only larger ones are coded as deltas.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700,
                        kInitialBias = 72, kInitialN = 128;
// Ceiling for every intermediate sum and product in both coders, so overflow is reported as
// failure instead of wrapping.
constexpr std::uint32_t kMaxInt = 0x7fffffff;

// https://www.rfc-editor.org/rfc/rfc3492#section-6.1
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  // The first delta of a label is divided by 700 and later deltas are halved; e.g. a first delta
  // of 1400 becomes 2, then 2 + 2/points.
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  // Each division by 35 adds 36 to k, until delta is at most 455, that is (36 - 1) * 26 / 2.
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (((kBase - kTMin + 1) * delta) / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  // Clamps k - bias to the range 1 to 26; e.g. with the initial bias 72, k 36 gives 1 and k 108
  // gives 26.
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) {
  // Digits 0 to 25 are 'a' to 'z' and 26 to 35 are '0' to '9', so encoding always emits lowercase.
  return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26);
}

std::uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  // Uppercase letters decode like lowercase ones; any other byte returns kBase, which the decoder
  // rejects as an out-of-range digit.
  return kBase;
}

// Lets unique_ptr release the buffer from libidn2 with std::free.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// libidn2 on one label; returns its status and, on success, the ASCII label.
int idn2_label(std::string_view label, std::string& ascii) {
  // libidn2 reads a NUL-terminated string, so the view is copied first.
  std::string z(label);
  char* raw = nullptr;
  int rc = idn2_to_ascii_8z(z.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Ownership is taken before the status is checked, so the buffer is freed on every path.
  std::unique_ptr<char, FreeDeleter> owned(raw);
  if (rc == IDN2_OK && raw) ascii = raw;
  return rc;
}

// The Unicode form of an ASCII label as libidn2 produced it.
bool label_to_unicode(std::string_view ascii, std::u32string& out) {
  // The xn-- prefix is matched case-insensitively; any other label is widened byte for byte into
  // code points.
  if (ascii.size() >= 4 && iequals(ascii.substr(0, 4), "xn--"))
    return punycode_decode(ascii.substr(4), out);
  out.assign(ascii.begin(), ascii.end());
  return true;
}

// Declared ahead because check_ace_label and process_label call each other.
bool process_label(std::string_view label, std::string& out);

// A label that was already in ACE form must decode to a valid label that encodes back to itself.
bool check_ace_label(std::string_view lower, std::string& out) {
  std::u32string decoded;
  // An empty or undecodable payload fails; e.g. "xn--" alone decodes to nothing.
  if (!punycode_decode(lower.substr(4), decoded) || decoded.empty()) return false;
  bool all_ascii = true;
  for (char32_t cp : decoded) all_ascii = all_ascii && cp < 0x80;
  // Also rejected: a payload that decodes to only ASCII, and one that itself starts with xn--.
  if (all_ascii) return false;
  if (decoded.size() >= 4 && decoded[0] == 'x' && decoded[1] == 'n' && decoded[2] == '-' &&
      decoded[3] == '-')
    return false;
  std::string utf8;
  for (char32_t cp : decoded) append_utf8(utf8, cp);
  std::string again;
  // The decoded text must go back through process_label and give exactly the lowercased input, so
  // a label that maps to other code points, or that uses another Punycode spelling, fails.
  if (!process_label(utf8, again) || again != lower) return false;
  out += lower;
  return true;
}

// libidn2 applies hyphen rules that the URL host parser leaves off. Padding the label with
// digits moves any hyphen away from the checked positions; the padding is stripped after mapping.
bool map_label_without_hyphen_rules(std::string_view label, std::u32string& mapped) {
  // The third character of the padded label is always '0', and its first and last characters are
  // digits, so the double-hyphen and edge-hyphen rules cannot match; e.g. "-ab-" becomes
  // "000-ab-0".
  std::string padded = "000";
  padded += label;
  padded += '0';
  std::string ascii;
  if (idn2_label(padded, ascii) != IDN2_OK) return false;
  // Requiring at least five code points leaves at least one beyond the four padding code points,
  // so mapped[0] below exists.
  if (!label_to_unicode(ascii, mapped) || mapped.size() < 5) return false;
  mapped = mapped.substr(3, mapped.size() - 4);
  // The padding hid a leading combining mark from libidn2.
  std::string first;
  // The first mapped code point is checked alone with a trailing digit, so libidn2 can report a
  // leading combining mark.
  append_utf8(first, mapped[0]);
  first += '0';
  std::string ignored;
  return idn2_label(first, ignored) != IDN2_LEADING_COMBINING;
}

struct Range {
  char32_t first, last;
};

constexpr Range kExtraValid[] = {
#include "idna_extra_valid.inc"
};

// kExtraValid must be sorted by first, without overlaps. upper_bound finds the first range that
// starts after cp, and cp is valid only if the range before that one reaches cp.
bool in_extra_valid(char32_t cp) {
  auto it = std::upper_bound(std::begin(kExtraValid), std::end(kExtraValid), cp,
                             [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kExtraValid) && cp <= (it - 1)->last;
}

// Maps and checks one non-ASCII label with libidn2, returning its status.
int map_label(std::string_view label, std::u32string& mapped) {
  std::string ascii;
  int rc = idn2_label(label, ascii);
  // A libidn2 result that does not decode is reported as a Punycode input error.
  if (rc == IDN2_OK) return label_to_unicode(ascii, mapped) ? IDN2_OK : IDN2_PUNYCODE_BAD_INPUT;
  // Only the two hyphen statuses lead to the padded retry; if the retry fails, the original status
  // is returned.
  if (rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND)
    return map_label_without_hyphen_rules(label, mapped) ? IDN2_OK : rc;
  return rc;
}

// libidn2 judges code points by IDNA2008, which leaves out symbols and punctuation that UTS 46
// allows. Those stand aside for a valid ideograph while libidn2 maps the rest of the label.
constexpr char32_t kStandIn = 0x3400;

int map_label_with_stand_ins(std::string_view label, std::u32string& mapped) {
  std::u32string cps = utf8_to_utf32(label);
  std::u32string saved;
  std::string substituted;
  for (char32_t cp : cps) {
    if (cp == kStandIn) return IDN2_DISALLOWED;
    std::string probe = "a";
    append_utf8(probe, cp);
    probe += 'a';
    std::string ignored;
    if (in_extra_valid(cp) && idn2_label(probe, ignored) == IDN2_DISALLOWED) {
      saved.push_back(cp);
      append_utf8(substituted, kStandIn);
    } else {
      append_utf8(substituted, cp);
    }
  }
  // If nothing was substituted, the refusal came from other code points, so the disallowed status
  // stands.
  if (saved.empty()) return IDN2_DISALLOWED;
  int rc = map_label(substituted, mapped);
  if (rc != IDN2_OK) return rc;
  std::size_t k = 0;
  for (char32_t& cp : mapped) {
    if (cp != kStandIn) continue;
    if (k == saved.size()) return IDN2_DISALLOWED;
    cp = saved[k++];
  }
  return k == saved.size() ? IDN2_OK : IDN2_DISALLOWED;
}

bool process_label(std::string_view label, std::string& out) {
  // ASCII labels skip libidn2 and are only lowercased, unless they carry the xn-- prefix.
  if (is_ascii(label)) {
    std::string lower = to_lower(label);
    if (lower.size() >= 4 && lower.compare(0, 4, "xn--") == 0) return check_ace_label(lower, out);
    out += lower;
    return true;
  }
  std::string ascii;
  int rc = idn2_label(label, ascii);
  if (rc == IDN2_OK) {
    out += ascii;
    return true;
  }
  std::u32string mapped;
  // If libidn2 fails outright, the label is mapped to code points and encoded here instead.
  rc = map_label(label, mapped);
  if (rc == IDN2_DISALLOWED) rc = map_label_with_stand_ins(label, mapped);
  if (rc != IDN2_OK || mapped.empty()) return false;
  bool all_ascii = true;
  for (char32_t cp : mapped) all_ascii = all_ascii && cp < 0x80;
  // A mapped label that comes out all ASCII is written without the xn-- prefix.
  if (all_ascii) {
    for (char32_t cp : mapped) out.push_back(static_cast<char>(cp));
    return true;
  }
  out += "xn--";
  return punycode_encode(mapped, out);
}

// Code points that UTS 46 maps to a full stop, so they separate labels.
std::size_t separator_length(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  // Matched as raw bytes, so domain must be UTF-8.
  if (s.compare(i, 3, "\xE3\x80\x82") == 0 || s.compare(i, 3, "\xEF\xBC\x8E") == 0 ||
      s.compare(i, 3, "\xEF\xBD\xA1") == 0)
    return 3;
  return 0;
}

}  // namespace

// https://www.rfc-editor.org/rfc/rfc3492#section-6.2
bool punycode_decode(std::string_view in, std::u32string& out) {
  out.clear();
  // Everything before the last hyphen is copied as basic code points; e.g. in "abc-xyz", "abc" is
  // copied and "xyz" is decoded.
  std::size_t b = in.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (std::size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(in[j]) >= 0x80) return false;
    out.push_back(static_cast<unsigned char>(in[j]));
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  // A hyphen at index 0 leaves b at 0, as if there were none, so decoding starts at the hyphen
  // itself and decode_digit rejects it.
  for (std::size_t pos = b > 0 ? b + 1 : 0; pos < in.size();) {
    std::uint32_t old_i = i, w = 1;
    // A variable-length integer: each digit adds digit * w, and the loop ends at the first digit
    // below the threshold. Running out of input in the middle fails.
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return false;
      std::uint32_t digit = decode_digit(in[pos++]);
      if (digit >= kBase) return false;
      if (digit > (kMaxInt - i) / w) return false;
      i += digit * w;
      std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    // len counts the code point about to be inserted, so i wraps over len positions.
    auto len = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, len, old_i == 0);
    if (i / len > kMaxInt - n) return false;
    n += i / len;
    i %= len;
    // Decoded values that are basic, surrogates or beyond U+10FFFF are rejected.
    if (n < 0x80 || (n >= 0xd800 && n <= 0xdfff) || n > 0x10ffff) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // The next delta counts on from just after the inserted code point.
    ++i;
  }
  return true;
}

// https://www.rfc-editor.org/rfc/rfc3492#section-6.3
bool punycode_encode(std::u32string_view in, std::string& out) {
  // Appends to out without clearing it, so the result follows the "xn--" that process_label has
  // already written.
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  std::uint32_t b = 0;
  for (char32_t cp : in) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      ++b;
    }
  }
  std::uint32_t h = b;
  // The delimiter is written only when there is at least one basic code point.
  if (b > 0) out.push_back('-');
  while (h < in.size()) {
    std::uint32_t m = kMaxInt;
    for (char32_t cp : in)
      if (cp >= n && cp < m) m = cp;
    if ((m - n) > (kMaxInt - delta) / (h + 1)) return false;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t cp : in) {
      // Each smaller code point advances delta; a wrap to 0 counts as failure.
      if (cp < n && ++delta == 0) return false;
      if (cp == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          std::uint32_t t = threshold(k, bias);
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encode_digit(q));
        // The first insertion after the basic code points uses the damped adapt.
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false, through
// https://www.unicode.org/reports/tr46/#ToASCII with CheckBidi and CheckJoiners true;
// CheckHyphens, UseSTD3ASCIIRules, Transitional_Processing and VerifyDnsLength false.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  // NUL is refused before any label reaches libidn2, which reads NUL-terminated strings.
  if (domain.find('\0') != std::string_view::npos) return false;
  const std::size_t start = out.size();
  std::size_t label_start = 0;
  for (std::size_t i = 0;; ++i) {
    // Index domain.size() counts as a separator of length 1, so the last label goes through the
    // same code; e.g. "a.b" processes "a", then "b", then breaks.
    std::size_t sep = i < domain.size() ? separator_length(domain, i) : 1;
    if (sep == 0) continue;
    std::string_view label = domain.substr(label_start, i - label_start);
    // Empty labels write nothing but keep their separators, each written as '.', so "a..b" stays
    // "a..b".
    if (!label.empty() && !process_label(label, out)) return false;
    if (i >= domain.size()) break;
    out.push_back('.');
    i += sep - 1;
    label_start = i + 1;
  }
  std::string_view ascii(out.data() + start, out.size() - start);
  if (ascii.empty()) return false;
  // The whole written result is checked last: any non-ASCII byte or forbidden domain code point
  // fails it.
  for (char c : ascii)
    if (static_cast<unsigned char>(c) >= 0x80 || is_forbidden_domain_code_point(c)) return false;
  return true;
}

}  // namespace web::detail
