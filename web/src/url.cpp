#include "web/url.hpp"

#include <array>
#include <charconv>

#include "host.hpp"
#include "text.hpp"
#include "url_internal.hpp"

namespace web {

using namespace detail;

namespace {

constexpr std::size_t kMaxInput = std::size_t{1} << 30;

bool is_scheme_char(char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return iequals(s, ".%2e") || iequals(s, "%2e.");
    case 6:
      return iequals(s, "%2e%2e");
    default:
      return false;
  }
}

// Path scanning in one table: which bytes end a segment, and which need percent-encoding.
constexpr std::uint8_t kSlash = 1, kBackslash = 2, kQueryOrHash = 4, kEncode = 8;
constexpr std::array<std::uint8_t, 256> kPathScan = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    if (in_set(static_cast<unsigned char>(c), kPathSet)) t[c] |= kEncode;
  t['/'] |= kSlash;
  t['\\'] |= kBackslash;
  t['?'] |= kQueryOrHash;
  t['#'] |= kQueryOrHash;
  return t;
}();

constexpr std::array<std::uint8_t, 256> kAuthorityScan = [] {
  std::array<std::uint8_t, 256> t{};
  t['/'] = kSlash;
  t['\\'] = kBackslash;
  t['?'] = t['#'] = kQueryOrHash;
  t['@'] = t[':'] = t['['] = t[']'] = 16;
  return t;
}();

bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

SchemeKind scheme_kind(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return SchemeKind::kWs;
      break;
    case 3:
      if (s == "wss") return SchemeKind::kWss;
      if (s == "ftp") return SchemeKind::kFtp;
      break;
    case 4:
      if (s == "http") return SchemeKind::kHttp;
      if (s == "file") return SchemeKind::kFile;
      break;
    case 5:
      if (s == "https") return SchemeKind::kHttps;
      break;
    default:
      break;
  }
  return SchemeKind::kOther;
}

int default_port(SchemeKind k) {
  switch (k) {
    case SchemeKind::kHttp:
    case SchemeKind::kWs:
      return 80;
    case SchemeKind::kHttps:
    case SchemeKind::kWss:
      return 443;
    case SchemeKind::kFtp:
      return 21;
    default:
      return -1;
  }
}

namespace detail {
std::string canonical_pathname(std::string_view value);
}

class UrlParser {
 public:
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
    // Trimming and tab/newline removal come first; ill-formed UTF-8 decodes to U+FFFD.
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    if (input.size() > kMaxInput) return std::unexpected(UrlError{"invalid URL: too long"});
    std::string cleaned;
    if (!is_clean_ascii(input) &&
        (input.find_first_of("\t\n\r") != std::string_view::npos || !is_valid_utf8(input))) {
      std::string tmp;
      tmp.reserve(input.size());
      for (char c : input)
        if (!is_tab_or_newline(c)) tmp.push_back(c);
      append_utf8_replacing(cleaned, tmp);
      input = cleaned;
    }
    UrlParser p(input, base);
    if (!p.run()) return std::unexpected(UrlError{std::string("invalid URL: ") + p.error_});
    return std::move(p.url_);
  }

 private:
  UrlParser(std::string_view in, const Url* base) : in_(in), base_(base), h_(url_.href_) {}

  int c(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : -1; }
  bool is_slash(int ch) const { return ch == '/' || (special_ && ch == '\\'); }
  bool fail(const char* why) {
    error_ = why;
    return false;
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(h_.size()); }
  std::size_t skip_slashes(std::size_t p) const {
    while (c(p) == '/' || c(p) == '\\') ++p;
    return p;
  }

  void set_scheme_kind(SchemeKind k) {
    url_.scheme_kind_ = static_cast<std::uint8_t>(k);
    special_ = k != SchemeKind::kOther;
    file_ = k == SchemeKind::kFile;
  }

  bool run() {
    const std::size_t n = in_.size();
    h_.reserve(n + 16);
    if (n > 0 && is_alpha(in_[0])) {
      std::size_t j = 1;
      while (j < n && is_scheme_char(in_[j])) ++j;
      if (j < n && in_[j] == ':') {
        h_.append(in_.data(), j + 1);
        for (std::size_t i = 0; i < j; ++i) h_[i] = to_lower(h_[i]);
        url_.protocol_end_ = size();
        set_scheme_kind(scheme_kind(std::string_view(h_).substr(0, j)));
        std::size_t p = j + 1;
        if (file_) return file_state(p);
        if (special_) {
          if (base_ && base_->scheme() == url_.scheme() && !(c(p) == '/' && c(p + 1) == '/'))
            return relative_state(p);
          return authority_state(skip_slashes(p));
        }
        if (c(p) == '/') {
          if (c(p + 1) == '/') return authority_state(p + 2);
          no_host();
          return path_state(p + 1);
        }
        no_host();
        return opaque_path_state(p);
      }
    }
    if (!base_) return fail("relative URL without a base");
    if (base_->opaque_path_) {
      if (c(0) != '#') return fail("relative URL with an opaque base");
      url_ = *base_;
      if (url_.hash_start_ != Url::kNone) {
        h_.resize(url_.hash_start_);
        url_.hash_start_ = Url::kNone;
      }
      set_scheme_kind(static_cast<SchemeKind>(url_.scheme_kind_));
      return fragment_state(1);
    }
    h_.append(base_->href_, 0, base_->protocol_end_);
    url_.protocol_end_ = base_->protocol_end_;
    set_scheme_kind(static_cast<SchemeKind>(base_->scheme_kind_));
    if (file_) return file_state(0);
    return relative_state(0);
  }

  void no_host() {
    url_.has_host_ = false;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = url_.pathname_start_ =
        size();
  }

  void empty_host() {
    h_.append("//");
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = url_.pathname_start_ =
        size();
  }

  void copy_base_authority() {
    const Url& b = *base_;
    h_.append(b.href_, b.protocol_end_, b.port_end_ - b.protocol_end_);
    url_.has_host_ = b.has_host_;
    url_.username_end_ = b.username_end_;
    url_.host_start_ = b.host_start_;
    url_.host_end_ = b.host_end_;
    url_.port_end_ = b.port_end_;
    url_.port_ = b.port_;
    url_.pathname_start_ = size();
  }

  void copy_base_path() {
    const Url& b = *base_;
    h_.append(b.href_, b.pathname_start_, b.path_end() - b.pathname_start_);
  }

  void copy_base_query() {
    const Url& b = *base_;
    if (b.search_start_ == Url::kNone) return;
    url_.search_start_ = size();
    h_.append(b.href_, b.search_start_, b.query_end() - b.search_start_);
  }

  bool relative_state(std::size_t p) {
    int ch = c(p);
    if (is_slash(ch)) return relative_slash_state(p + 1);
    copy_base_authority();
    copy_base_path();
    if (ch == '?') {
      end_path();
      return query_state(p + 1);
    }
    if (ch == '#') {
      end_path();
      copy_base_query();
      return fragment_state(p + 1);
    }
    if (ch != -1) {
      shorten();
      return path_state(p);
    }
    end_path();
    copy_base_query();
    return true;
  }

  bool relative_slash_state(std::size_t p) {
    int ch = c(p);
    if (special_ && (ch == '/' || ch == '\\')) return authority_state(skip_slashes(p + 1));
    if (ch == '/') return authority_state(p + 1);
    copy_base_authority();
    return path_state(p);
  }

  // One pass finds the end of the authority, its last '@', and the host's port colon.
  bool authority_state(std::size_t p) {
    const std::size_t n = in_.size();
    const std::uint8_t stop = kSlash | kQueryOrHash | (special_ ? kBackslash : 0);
    std::size_t end = p, at = std::string_view::npos, colon = std::string_view::npos;
    bool brackets = false;
    for (; end < n; ++end) {
      const char ch = in_[end];
      const std::uint8_t t = kAuthorityScan[static_cast<unsigned char>(ch)];
      if (t == 0) continue;
      if (t & stop) break;
      if (ch == '@') {
        at = end;
        colon = std::string_view::npos;
        brackets = false;
      } else if (ch == ':') {
        if (!brackets && colon == std::string_view::npos) colon = end;
      } else if (ch == '[') {
        brackets = true;
      } else if (ch == ']') {
        brackets = false;
      }
    }
    h_.append("//");
    url_.has_host_ = true;
    const std::uint32_t user_start = size();
    std::size_t host_pos = p;
    if (at != std::string_view::npos) {
      std::string_view info = in_.substr(p, at - p);
      std::size_t sep = info.find(':');
      percent_encode(h_, info.substr(0, sep), kUserinfoSet);
      url_.username_end_ = size();
      if (sep != std::string_view::npos) {
        h_.push_back(':');
        percent_encode(h_, info.substr(sep + 1), kUserinfoSet);
        if (size() == url_.username_end_ + 1) h_.pop_back();
      }
      if (size() > user_start) h_.push_back('@');
      host_pos = at + 1;
      if (host_pos == end) return fail("missing host");
    } else {
      url_.username_end_ = user_start;
    }
    url_.host_start_ = size();
    return host_state(host_pos, colon == std::string_view::npos ? end : colon, end);
  }

  bool host_state(std::size_t p, std::size_t i, std::size_t end) {
    std::string_view raw = in_.substr(p, i - p);
    if (raw.empty() && (i < end || special_)) return fail("missing host");
    if (!raw.empty() && !parse_host(raw, !special_, h_)) return fail("invalid host");
    url_.host_end_ = size();
    if (i < end && !port_state(i + 1, end)) return false;
    url_.port_end_ = size();
    return path_start_state(end);
  }

  bool port_state(std::size_t p, std::size_t end) {
    if (p == end) return true;
    std::uint32_t v = 0;
    for (std::size_t i = p; i < end; ++i) {
      if (!is_digit(in_[i])) return fail("invalid port");
      v = v * 10 + static_cast<std::uint32_t>(in_[i] - '0');
      if (v > 65535) return fail("port out of range");
    }
    if (static_cast<int>(v) == default_port(static_cast<SchemeKind>(url_.scheme_kind_)))
      return true;
    url_.port_ = static_cast<std::uint16_t>(v);
    char buf[8];
    buf[0] = ':';
    h_.append(buf, std::to_chars(buf + 1, buf + sizeof buf, v).ptr);
    return true;
  }

  bool file_state(std::size_t p) {
    int ch = c(p);
    if (ch == '/' || ch == '\\') return file_slash_state(p + 1);
    if (base_ && base_->scheme_kind_ == static_cast<std::uint8_t>(SchemeKind::kFile)) {
      copy_base_authority();
      copy_base_path();
      if (ch == '?') {
        end_path();
        return query_state(p + 1);
      }
      if (ch == '#') {
        end_path();
        copy_base_query();
        return fragment_state(p + 1);
      }
      if (ch != -1) {
        if (!starts_with_windows_drive_letter(in_.substr(p)))
          shorten();
        else
          h_.resize(url_.pathname_start_);
        return path_state(p);
      }
      end_path();
      copy_base_query();
      return true;
    }
    empty_host();
    return path_state(p);
  }

  bool file_slash_state(std::size_t p) {
    int ch = c(p);
    if (ch == '/' || ch == '\\') return file_host_state(p + 1);
    if (base_ && base_->scheme_kind_ == static_cast<std::uint8_t>(SchemeKind::kFile)) {
      copy_base_authority();
      std::string_view bp = base_->pathname();
      if (!starts_with_windows_drive_letter(in_.substr(p)) && bp.size() >= 3 && is_alpha(bp[1]) &&
          bp[2] == ':' && (bp.size() == 3 || bp[3] == '/'))
        h_.append(bp.substr(0, 3));
    } else {
      empty_host();
    }
    return path_state(p);
  }

  bool file_host_state(std::size_t p) {
    std::size_t e = p;
    while (e < in_.size() && in_[e] != '/' && in_[e] != '\\' && in_[e] != '?' && in_[e] != '#') ++e;
    std::string_view buffer = in_.substr(p, e - p);
    if (is_windows_drive_letter(buffer)) {
      empty_host();
      return path_state(p);
    }
    if (buffer.empty()) {
      empty_host();
      return path_start_state(e);
    }
    h_.append("//");
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = size();
    if (!parse_host(buffer, false, h_)) return fail("invalid host");
    if (std::string_view(h_).substr(url_.host_start_) == "localhost") h_.resize(url_.host_start_);
    url_.host_end_ = url_.port_end_ = size();
    return path_start_state(e);
  }

  bool path_start_state(std::size_t p) {
    url_.pathname_start_ = size();
    int ch = c(p);
    if (special_) return path_state(ch == '/' || ch == '\\' ? p + 1 : p);
    if (ch == -1) return true;
    if (ch == '?') return query_state(p + 1);
    if (ch == '#') return fragment_state(p + 1);
    return path_state(ch == '/' ? p + 1 : p);
  }

  // Segments are written as "/segment"; the path starts at pathname_start_.
  bool path_state(std::size_t p) {
    const std::size_t n = in_.size();
    const std::uint8_t stop = kSlash | (special_ ? kBackslash : 0) | (override_ ? 0 : kQueryOrHash);
    while (true) {
      const std::size_t s = p;
      std::uint8_t seen = 0;
      while (p < n) {
        std::uint8_t t = kPathScan[static_cast<unsigned char>(in_[p])];
        if (t & stop) break;
        seen |= t;
        ++p;
      }
      std::string_view seg = in_.substr(s, p - s);
      const bool slash = p < n && is_slash(static_cast<unsigned char>(in_[p]));
      if (seg.size() <= 6 && is_double_dot(seg)) {
        shorten();
        if (!slash) h_.push_back('/');
      } else if (seg.size() <= 3 && is_single_dot(seg)) {
        if (!slash) h_.push_back('/');
      } else {
        h_.push_back('/');
        if (file_ && size() == url_.pathname_start_ + 1 && is_windows_drive_letter(seg)) {
          h_.push_back(seg[0]);
          h_.push_back(':');
        } else if (seen & kEncode) {
          percent_encode(h_, seg, kPathSet);
        } else {
          h_.append(seg);
        }
      }
      if (!slash) break;
      ++p;
    }
    end_path();
    if (p < n) return in_[p] == '?' ? query_state(p + 1) : fragment_state(p + 1);
    return true;
  }

  void shorten() {
    const std::uint32_t ps = url_.pathname_start_;
    const std::size_t len = h_.size() - ps;
    if (len == 0) return;
    if (file_ && len == 3 && is_alpha(h_[ps + 1]) && h_[ps + 2] == ':') return;
    h_.resize(h_.rfind('/'));
  }

  // Without a host, a path starting with an empty segment would read back as an authority.
  void end_path() {
    if (url_.has_host_ || url_.opaque_path_) return;
    const std::uint32_t ps = url_.pathname_start_;
    if (h_.size() - ps >= 2 && h_[ps] == '/' && h_[ps + 1] == '/') {
      h_.insert(ps, "/.");
      url_.pathname_start_ += 2;
    }
  }

  bool opaque_path_state(std::size_t p) {
    url_.opaque_path_ = true;
    url_.pathname_start_ = size();
    std::size_t e = p;
    while (e < in_.size() && in_[e] != '?' && in_[e] != '#') ++e;
    percent_encode(h_, in_.substr(p, e - p), kC0ControlSet);
    if (e == in_.size()) return true;
    // A trailing space would be lost if the query or fragment were later removed.
    if (e > p && in_[e - 1] == ' ') {
      h_.pop_back();
      h_.append("%20");
    }
    return in_[e] == '?' ? query_state(e + 1) : fragment_state(e + 1);
  }

  bool query_state(std::size_t p) {
    std::size_t hash = in_.find('#', p);
    url_.search_start_ = size();
    h_.push_back('?');
    percent_encode(h_, in_.substr(p, hash == std::string_view::npos ? hash : hash - p),
                   special_ ? kSpecialQuerySet : kQuerySet);
    if (hash != std::string_view::npos) return fragment_state(hash + 1);
    return true;
  }

  bool fragment_state(std::size_t p) {
    url_.hash_start_ = size();
    h_.push_back('#');
    percent_encode(h_, in_.substr(p), kFragmentSet);
    return true;
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  std::string& h_;
  bool special_ = false;
  bool file_ = false;
  bool override_ = false;  // '?' and '#' stay in the path
  const char* error_ = "";

  // The path of a special URL alone, as parsed from the path start state under an override.
  static std::string pattern_path(const std::string& s) {
    UrlParser p(s, nullptr);
    p.special_ = true;
    p.override_ = true;
    p.url_.has_host_ = true;
    p.path_state(!s.empty() && (s[0] == '/' || s[0] == '\\') ? 1 : 0);
    return std::move(p.url_.href_);
  }

  friend std::string detail::canonical_pathname(std::string_view value);
};

namespace detail {

namespace {

// What the URL parser sees: valid UTF-8 without tabs and newlines.
std::string clean(std::string_view value, bool strip_tab_newline) {
  std::string tmp;
  tmp.reserve(value.size());
  for (char c : value)
    if (!strip_tab_newline || !is_tab_or_newline(c)) tmp.push_back(c);
  if (is_valid_utf8(tmp)) return tmp;
  std::string out;
  append_utf8_replacing(out, tmp);
  return out;
}

}  // namespace

std::optional<std::string> canonical_protocol(std::string_view value) {
  std::string s(value);
  s += "://dummy.invalid/";
  auto url = Url::parse(s);
  if (!url) return std::nullopt;
  return std::string(url->scheme());
}

std::string canonical_userinfo(std::string_view value) {
  std::string out;
  percent_encode(out, clean(value, false), kUserinfoSet);
  return out;
}

std::optional<std::string> canonical_hostname(std::string_view value) {
  std::string s = clean(value, true);
  std::size_t i = 0;
  bool brackets = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == ':' && !brackets) return std::nullopt;
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
  }
  if (i == 0) return std::nullopt;
  std::string out;
  if (!parse_host(std::string_view(s).substr(0, i), false, out)) return std::nullopt;
  return out;
}

std::optional<std::string> canonical_port(std::string_view value, std::string_view protocol) {
  std::string s = clean(value, true);
  std::size_t i = 0;
  std::uint32_t v = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    if (v > 65535) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  if (static_cast<int>(v) == default_port(scheme_kind(protocol))) return std::string();
  return std::to_string(v);
}

std::string canonical_pathname(std::string_view value) {
  return UrlParser::pattern_path(clean(value, true));
}

std::string canonical_opaque_pathname(std::string_view value) {
  std::string s = clean(value, true);
  std::size_t e = s.find_first_of("?#");
  if (e == std::string::npos) e = s.size();
  std::string out;
  percent_encode(out, std::string_view(s).substr(0, e), kC0ControlSet);
  if (e < s.size() && e > 0 && s[e - 1] == ' ') {
    out.pop_back();
    out += "%20";
  }
  return out;
}

std::string canonical_search(std::string_view value) {
  std::string out;
  percent_encode(out, clean(value, true), kSpecialQuerySet);
  return out;
}

std::string canonical_hash(std::string_view value) {
  std::string out;
  percent_encode(out, clean(value, true), kFragmentSet);
  return out;
}

}  // namespace detail

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::parse(input, base);
}

std::uint32_t Url::path_end() const {
  if (search_start_ != kNone) return search_start_;
  if (hash_start_ != kNone) return hash_start_;
  return size32();
}

std::uint32_t Url::query_end() const {
  return hash_start_ != kNone ? hash_start_ : size32();
}

std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, protocol_end_ ? protocol_end_ - 1 : 0);
}

std::string_view Url::protocol() const {
  return std::string_view(href_).substr(0, protocol_end_);
}

std::string_view Url::username() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(protocol_end_ + 2, username_end_ - protocol_end_ - 2);
}

std::string_view Url::password() const {
  if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::hostname() const {
  return host().value_or(std::string_view());
}

std::optional<std::uint16_t> Url::port() const {
  return port_;
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, path_end() - pathname_start_);
}

std::string_view Url::search() const {
  if (search_start_ == kNone || query_end() - search_start_ <= 1) return {};
  return std::string_view(href_).substr(search_start_, query_end() - search_start_);
}

std::string_view Url::hash() const {
  if (hash_start_ == kNone || size32() - hash_start_ <= 1) return {};
  return std::string_view(href_).substr(hash_start_);
}

std::optional<std::string_view> Url::query() const {
  if (search_start_ == kNone) return std::nullopt;
  return std::string_view(href_).substr(search_start_ + 1, query_end() - search_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (hash_start_ == kNone) return std::nullopt;
  return std::string_view(href_).substr(hash_start_ + 1);
}

bool Url::is_special() const {
  return scheme_kind_ != 0;
}

bool Url::has_opaque_path() const {
  return opaque_path_;
}

}  // namespace web
