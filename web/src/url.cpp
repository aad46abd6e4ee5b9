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

// The scheme state's code points after the first: ASCII alphanumeric, "+", "-" and ".".
bool is_scheme_char(char c) {
  return is_alnum(c) || c == '+' || c == '-' || c == '.';
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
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

// https://infra.spec.whatwg.org/#c0-control-or-space
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
// https://infra.spec.whatwg.org/#ascii-tab-or-newline
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// https://url.spec.whatwg.org/#special-scheme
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

// https://url.spec.whatwg.org/#default-port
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

// https://url.spec.whatwg.org/#concept-basic-url-parser, without encoding or state override: the
// serialisation is written as the states run, so parsing and serialising are one pass.
class UrlParser {
 public:
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
    // 1.3. Remove any leading and trailing C0 control or space from input.
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    if (input.size() > kMaxInput) return std::unexpected(UrlError{"invalid URL: too long"});
    // 3. Remove all ASCII tab or newline from input. Ill-formed UTF-8 decodes to U+FFFD, as the
    //    standard's input (a string of scalar values) would have it.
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

  // https://url.spec.whatwg.org/#scheme-start-state and https://url.spec.whatwg.org/#scheme-state;
  // without a scheme, https://url.spec.whatwg.org/#no-scheme-state.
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
        // 2.9. If url's scheme is "file": set state to file state.
        if (file_) return file_state(p);
        // 2.10. Otherwise, if url is special, base is non-null, and base's scheme is url's
        //       scheme: special relative or authority state (relative unless "//" follows).
        // 2.11. Otherwise, if url is special, set state to special authority slashes state.
        if (special_) {
          if (base_ && base_->scheme() == url_.scheme() && !(c(p) == '/' && c(p + 1) == '/'))
            return relative_state(p);
          return authority_state(skip_slashes(p));
        }
        // 2.12. Otherwise, if remaining starts with an U+002F (/), set state to path or
        //       authority state.
        // 2.13. Otherwise, set url's path to the empty string and set state to opaque path state.
        if (c(p) == '/') {
          if (c(p + 1) == '/') return authority_state(p + 2);
          no_host();
          return path_state(p + 1);
        }
        no_host();
        return opaque_path_state(p);
      }
    }
    // No scheme state:
    // 1. If base is null, or base has an opaque path and c is not U+0023 (#), missing-scheme-non-
    //    relative-URL validation error, return failure.
    if (!base_) return fail("relative URL without a base");
    // 2. Otherwise, if base has an opaque path and c is U+0023 (#): the base with a new fragment.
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
    // 3. Otherwise, if base's scheme is not "file", set state to relative state.
    // 4. Otherwise, set state to file state.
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

  // The relative and file states, once the input is known to take the base's host and path:
  // a query replaces the base's query; a fragment, or the end of the input, keeps it. nullopt
  // when a path follows instead.
  std::optional<bool> with_base_path(std::size_t p) {
    copy_base_authority();
    copy_base_path();
    const int ch = c(p);
    if (ch == '?') {
      end_path();
      return query_state(p + 1);
    }
    if (ch == '#') {
      end_path();
      copy_base_query();
      return fragment_state(p + 1);
    }
    if (ch != -1) return std::nullopt;
    end_path();
    copy_base_query();
    return true;
  }

  // https://url.spec.whatwg.org/#relative-state
  bool relative_state(std::size_t p) {
    int ch = c(p);
    // 3. If c is U+002F (/), then set state to relative slash state; so too for U+005C (\) when
    //    url is special.
    if (is_slash(ch)) return relative_slash_state(p + 1);
    if (auto done = with_base_path(p)) return *done;
    // Otherwise: shorten url's path, set state to path state and decrease pointer by 1.
    shorten();
    return path_state(p);
  }

  // https://url.spec.whatwg.org/#relative-slash-state
  bool relative_slash_state(std::size_t p) {
    int ch = c(p);
    // 1. If url is special and c is U+002F (/) or U+005C (\): special authority ignore slashes
    //    state.
    if (special_ && (ch == '/' || ch == '\\')) return authority_state(skip_slashes(p + 1));
    // 2. Otherwise, if c is U+002F (/), then set state to authority state.
    if (ch == '/') return authority_state(p + 1);
    // 3. Otherwise, set url's username, password, host and port to base's, state to path state.
    copy_base_authority();
    return path_state(p);
  }

  // https://url.spec.whatwg.org/#authority-state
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
    // 1. If c is U+0040 (@): the buffer before it is the username, up to the first ":", and
    //    the password after it, each percent-encoded with the userinfo percent-encode set.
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
      // 2.1. If atSignSeen is true and buffer is the empty string, host-missing validation
      //      error, return failure.
      if (host_pos == end) return fail("missing host");
    } else {
      url_.username_end_ = user_start;
    }
    url_.host_start_ = size();
    return host_state(host_pos, colon == std::string_view::npos ? end : colon, end);
  }

  // https://url.spec.whatwg.org/#host-state
  bool host_state(std::size_t p, std::size_t i, std::size_t end) {
    std::string_view raw = in_.substr(p, i - p);
    // 3.1. If buffer is the empty string, host-missing validation error, return failure (before
    //      a port always; at the end of the host if url is special).
    if (raw.empty() && (i < end || special_)) return fail("missing host");
    // 3.3. Let host be the result of host parsing buffer with url is not special.
    if (!raw.empty() && !parse_host(raw, !special_, h_)) return fail("invalid host");
    url_.host_end_ = size();
    if (i < end && !port_state(i + 1, end)) return false;
    url_.port_end_ = size();
    return path_start_state(end);
  }

  // https://url.spec.whatwg.org/#port-state
  bool port_state(std::size_t p, std::size_t end) {
    if (p == end) return true;
    std::uint32_t v = 0;
    for (std::size_t i = p; i < end; ++i) {
      if (!is_digit(in_[i])) return fail("invalid port");
      v = v * 10 + static_cast<std::uint32_t>(in_[i] - '0');
      // 2.1.2. If port is greater than 2^16 − 1, port-out-of-range validation error, return
      //        failure.
      if (v > 65535) return fail("port out of range");
    }
    // 2.1.3. Set url's port to null, if port is url's scheme's default port; otherwise to port.
    if (static_cast<int>(v) == default_port(static_cast<SchemeKind>(url_.scheme_kind_)))
      return true;
    url_.port_ = static_cast<std::uint16_t>(v);
    char buf[8];
    buf[0] = ':';
    h_.append(buf, std::to_chars(buf + 1, buf + sizeof buf, v).ptr);
    return true;
  }

  // https://url.spec.whatwg.org/#file-state
  bool file_state(std::size_t p) {
    int ch = c(p);
    // 3. If c is U+002F (/) or U+005C (\), then set state to file slash state.
    if (ch == '/' || ch == '\\') return file_slash_state(p + 1);
    // 4. Otherwise, if base is non-null and base's scheme is "file":
    if (base_ && base_->scheme_kind_ == static_cast<std::uint8_t>(SchemeKind::kFile)) {
      if (auto done = with_base_path(p)) return *done;
      // 4.4.1. If the code point substring from pointer to the end of input does not start with
      //        a Windows drive letter, then shorten url's path.
      // 4.4.2. Otherwise: set url's path to « ».
      if (!starts_with_windows_drive_letter(in_.substr(p)))
        shorten();
      else
        h_.resize(url_.pathname_start_);
      return path_state(p);
    }
    // 5. Otherwise, set state to path state, and decrease pointer by 1.
    empty_host();
    return path_state(p);
  }

  // https://url.spec.whatwg.org/#file-slash-state
  bool file_slash_state(std::size_t p) {
    int ch = c(p);
    // 1. If c is U+002F (/) or U+005C (\), then set state to file host state.
    if (ch == '/' || ch == '\\') return file_host_state(p + 1);
    if (base_ && base_->scheme_kind_ == static_cast<std::uint8_t>(SchemeKind::kFile)) {
      // 2.1. Set url's host to base's host.
      // 2.2. If the code point substring from pointer to the end of input does not start with a
      //      Windows drive letter and base's path[0] is a normalized Windows drive letter, then
      //      append base's path[0] to url's path.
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

  // https://url.spec.whatwg.org/#file-host-state
  bool file_host_state(std::size_t p) {
    std::size_t e = p;
    while (e < in_.size() && in_[e] != '/' && in_[e] != '\\' && in_[e] != '?' && in_[e] != '#') ++e;
    std::string_view buffer = in_.substr(p, e - p);
    // 1.1. If state override is not given and buffer is a Windows drive letter, file-invalid-
    //      Windows-drive-letter-host validation error, set state to path state.
    if (is_windows_drive_letter(buffer)) {
      empty_host();
      return path_state(p);
    }
    // 1.2. Otherwise, if buffer is the empty string: set url's host to the empty string.
    if (buffer.empty()) {
      empty_host();
      return path_start_state(e);
    }
    h_.append("//");
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = size();
    // 1.3.1. Let host be the result of host parsing buffer with url is not special.
    if (!parse_host(buffer, false, h_)) return fail("invalid host");
    // 1.3.3. If host is "localhost", then set host to the empty string.
    if (std::string_view(h_).substr(url_.host_start_) == "localhost") h_.resize(url_.host_start_);
    url_.host_end_ = url_.port_end_ = size();
    return path_start_state(e);
  }

  // https://url.spec.whatwg.org/#path-start-state
  bool path_start_state(std::size_t p) {
    url_.pathname_start_ = size();
    int ch = c(p);
    // 1. If url is special: set state to path state; a leading U+002F (/) or U+005C (\) is
    //    consumed.
    if (special_) return path_state(ch == '/' || ch == '\\' ? p + 1 : p);
    // 2.-4. Otherwise a query or fragment may start here; 5. if c is not the EOF code point,
    //       path state.
    if (ch == -1) return true;
    if (ch == '?') return query_state(p + 1);
    if (ch == '#') return fragment_state(p + 1);
    return path_state(ch == '/' ? p + 1 : p);
  }

  // https://url.spec.whatwg.org/#path-state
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
      // 1.2. If buffer is a double-dot URL path segment: shorten url's path; then, if neither c
      //      is U+002F (/) nor url is special and c is U+005C (\), append the empty string.
      if (seg.size() <= 6 && is_double_dot(seg)) {
        shorten();
        if (!slash) h_.push_back('/');
      } else if (seg.size() <= 3 && is_single_dot(seg)) {
        // 1.3. Otherwise, if buffer is a single-dot URL path segment and if neither c is U+002F
        //      (/) nor url is special and c is U+005C (\), append the empty string.
        if (!slash) h_.push_back('/');
      } else {
        h_.push_back('/');
        // 1.4.1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive
        //        letter, then replace the second code point in buffer with U+003A (:).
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

  // https://url.spec.whatwg.org/#shorten-a-urls-path
  void shorten() {
    const std::uint32_t ps = url_.pathname_start_;
    const std::size_t len = h_.size() - ps;
    if (len == 0) return;
    // 2. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
    //    letter, then return.
    if (file_ && len == 3 && is_alpha(h_[ps + 1]) && h_[ps + 2] == ':') return;
    // 3. Remove path's last item, if any.
    h_.resize(h_.rfind('/'));
  }

  // https://url.spec.whatwg.org/#url-path-serializer and
  // https://url.spec.whatwg.org/#concept-url-serializer Without a host, a path starting with an
  // empty segment would read back as an authority: "If url's host is null, url does not have an
  // opaque path, url's path's size is greater than 1, and url's path[0] is the empty string, then
  // append U+002F (/) followed by U+002E (.)".
  void end_path() {
    if (url_.has_host_ || url_.opaque_path_) return;
    const std::uint32_t ps = url_.pathname_start_;
    if (h_.size() - ps >= 2 && h_[ps] == '/' && h_[ps + 1] == '/') {
      h_.insert(ps, "/.");
      url_.pathname_start_ += 2;
    }
  }

  // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
  bool opaque_path_state(std::size_t p) {
    url_.opaque_path_ = true;
    url_.pathname_start_ = size();
    std::size_t e = p;
    while (e < in_.size() && in_[e] != '?' && in_[e] != '#') ++e;
    // 3. UTF-8 percent-encode c using the C0 control percent-encode set.
    percent_encode(h_, in_.substr(p, e - p), kC0ControlSet);
    if (e == in_.size()) return true;
    // A trailing space would be lost if the query or fragment were later removed.
    if (e > p && in_[e - 1] == ' ') {
      h_.pop_back();
      h_.append("%20");
    }
    return in_[e] == '?' ? query_state(e + 1) : fragment_state(e + 1);
  }

  // https://url.spec.whatwg.org/#query-state
  bool query_state(std::size_t p) {
    std::size_t hash = in_.find('#', p);
    url_.search_start_ = size();
    h_.push_back('?');
    // 3.2. Let queryPercentEncodeSet be the special-query percent-encode set if url is special;
    //      otherwise the query percent-encode set.
    percent_encode(h_, in_.substr(p, hash == std::string_view::npos ? hash : hash - p),
                   special_ ? kSpecialQuerySet : kQuerySet);
    if (hash != std::string_view::npos) return fragment_state(hash + 1);
    return true;
  }

  // https://url.spec.whatwg.org/#fragment-state
  bool fragment_state(std::size_t p) {
    url_.hash_start_ = size();
    // 1. UTF-8 percent-encode c using the fragment percent-encode set.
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

  // The path of a special URL alone, as parsed from the path start state under an override
  // (https://url.spec.whatwg.org/#path-start-state with state override).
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

// https://url.spec.whatwg.org/#scheme-start-state with state override: the scheme a URL made of
// the value would have.
std::optional<std::string> canonical_protocol(std::string_view value) {
  std::string s(value);
  s += "://dummy.invalid/";
  auto url = Url::parse(s);
  if (!url) return std::nullopt;
  return std::string(url->scheme());
}

// https://url.spec.whatwg.org/#set-the-username, https://url.spec.whatwg.org/#set-the-password:
// the userinfo percent-encode set.
std::string canonical_userinfo(std::string_view value) {
  std::string out;
  percent_encode(out, clean(value, false), kUserinfoSet);
  return out;
}

// https://url.spec.whatwg.org/#hostname-state with state override: the host ends at "/", "?",
// "#" or "\"; a ":" outside brackets fails.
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

// https://url.spec.whatwg.org/#port-state with state override: the leading digits; the scheme's
// default port becomes the empty string.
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

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state with state override.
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

// https://url.spec.whatwg.org/#query-state with state override (a special URL's query).
std::string canonical_search(std::string_view value) {
  std::string out;
  percent_encode(out, clean(value, true), kSpecialQuerySet);
  return out;
}

// https://url.spec.whatwg.org/#fragment-state with state override.
std::string canonical_hash(std::string_view value) {
  std::string out;
  percent_encode(out, clean(value, true), kFragmentSet);
  return out;
}

}  // namespace detail

// https://url.spec.whatwg.org/#concept-url-parser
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

// https://url.spec.whatwg.org/#concept-url-scheme
std::string_view Url::scheme() const {
  return std::string_view(href_).substr(0, protocol_end_ ? protocol_end_ - 1 : 0);
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string_view Url::protocol() const {
  return std::string_view(href_).substr(0, protocol_end_);
}

// https://url.spec.whatwg.org/#dom-url-username
std::string_view Url::username() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(protocol_end_ + 2, username_end_ - protocol_end_ - 2);
}

// https://url.spec.whatwg.org/#dom-url-password
std::string_view Url::password() const {
  if (username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

// https://url.spec.whatwg.org/#concept-url-host (serialised)
std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string_view Url::hostname() const {
  return host().value_or(std::string_view());
}

// https://url.spec.whatwg.org/#concept-url-port
std::optional<std::uint16_t> Url::port() const {
  return port_;
}

// https://url.spec.whatwg.org/#dom-url-pathname
std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, path_end() - pathname_start_);
}

// https://url.spec.whatwg.org/#dom-url-search
std::string_view Url::search() const {
  if (search_start_ == kNone || query_end() - search_start_ <= 1) return {};
  return std::string_view(href_).substr(search_start_, query_end() - search_start_);
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string_view Url::hash() const {
  if (hash_start_ == kNone || size32() - hash_start_ <= 1) return {};
  return std::string_view(href_).substr(hash_start_);
}

// https://url.spec.whatwg.org/#concept-url-query
std::optional<std::string_view> Url::query() const {
  if (search_start_ == kNone) return std::nullopt;
  return std::string_view(href_).substr(search_start_ + 1, query_end() - search_start_ - 1);
}

// https://url.spec.whatwg.org/#concept-url-fragment
std::optional<std::string_view> Url::fragment() const {
  if (hash_start_ == kNone) return std::nullopt;
  return std::string_view(href_).substr(hash_start_ + 1);
}

// https://url.spec.whatwg.org/#is-special
bool Url::is_special() const {
  return scheme_kind_ != 0;
}

// https://url.spec.whatwg.org/#url-opaque-path
bool Url::has_opaque_path() const {
  return opaque_path_;
}

}  // namespace web
