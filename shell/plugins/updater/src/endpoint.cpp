/*
 * Builds and checks update endpoint URLs. substitute_variables fills the current version, target,
 * arch and bundle type into an endpoint template. parse_https_url and parse_url run libcurl's URL
 * parser and return curl's rebuilt form of the URL. parse_https_url also demands https, while
 * parse_url accepts any scheme.
 */
#include "shell/updater/endpoint.hpp"

#include <curl/curl.h>

#include <memory>

namespace shell::updater {
namespace {

// Searching resumes after the inserted text, so a replacement that contains `from` is not replaced
// again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

struct UrlCloser {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

struct ParsedUrl {
  std::string url;
  std::string scheme;
};

// The NUL check comes first because curl reads a C string and would stop at the first NUL. `flags`
// go straight to curl_url_set. The returned url is the one curl rebuilds, not the input text, and
// the unique_ptrs free curl's handle and strings on every return path.
result<ParsedUrl> parse_with_curl(std::string_view text, unsigned flags) {
  const std::string owned(text);
  if (owned.find('\0') != std::string::npos) return fail("invalid URL: NUL byte");
  std::unique_ptr<CURLU, UrlCloser> u(curl_url());
  if (!u) return fail("out of memory");
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), flags);
      rc != CURLUE_OK) {
    return fail("invalid URL `" + owned + "`: " + curl_url_strerror(rc));
  }
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) {
    return fail("invalid URL `" + owned + "`");
  }
  std::unique_ptr<char, CurlFree> url(raw);
  char* raw_scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK) {
    return fail("invalid URL `" + owned + "`: no scheme");
  }
  std::unique_ptr<char, CurlFree> scheme(raw_scheme);
  return ParsedUrl{url.get(), scheme.get()};
}

}  // namespace

// Control bytes, '+', DEL and every non-ASCII byte become upper-case %XX, and all other bytes pass
// unchanged. For example "1.0.0+build" gives "1.0.0%2Bbuild", since a raw '+' in a query string
// can be read as a space. The two UTF-8 bytes 0xC3 0xA9 give "%C3%A9".
std::string percent_encode_version(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// The percent-encoded placeholders ("%7B%7Bname%7D%7D") are replaced before the literal "{{name}}"
// ones, so templates that were URL-encoded earlier still match. Only the version is encoded;
// target, arch and bundle_type are inserted as they are.
std::string substitute_variables(std::string_view endpoint, const Settings& settings) {
  const std::string version = percent_encode_version(semver::to_string(settings.current_version));
  const std::pair<std::string_view, std::string_view> vars[] = {
      {"current_version", version},
      {"target", settings.target},
      {"arch", settings.arch},
      {"bundle_type", settings.bundle_type},
  };
  std::string out(endpoint);
  for (const auto& [name, value] : vars) {
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : vars) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
  }
  return out;
}

// Flags 0 make curl reject schemes it does not support, before the https test runs.
result<std::string> parse_https_url(std::string_view text) {
  auto parsed = parse_with_curl(text, 0);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->scheme != "https") {
    return fail("refusing `" + std::string(text) +
                "`: the updater only uses https, so that responses cannot be read or "
                "altered on the way");
  }
  return std::move(parsed->url);
}

result<std::string> parse_url(std::string_view text) {
  // CURLU_NON_SUPPORT_SCHEME makes curl accept URLs whose scheme it does not support, so a
  // download URL parses whatever its scheme.
  auto parsed = parse_with_curl(text, CURLU_NON_SUPPORT_SCHEME);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->url);
}

}  // namespace shell::updater
