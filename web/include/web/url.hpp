// WHATWG URL parsing and serialisation.
#pragma once

#include <climits>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace web {

struct UrlError {
  std::string message;  // e.g. "invalid URL: relative URL without a base"
};

class Url {
 public:
  // Parses `input` against `base` (absolute parsing when base is null). Never throws.
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }
  std::string_view scheme() const;    // "https" (no colon)
  std::string_view protocol() const;  // "https:"
  std::string_view username() const;
  std::string_view password() const;
  std::optional<std::string_view> host() const;  // serialised host without port; nullopt when null
  std::string_view hostname() const;             // serialised host, "" when null
  std::optional<std::uint16_t> port() const;     // nullopt when absent or default
  std::string_view pathname() const;
  std::string_view search() const;                   // "" or "?query"
  std::string_view hash() const;                     // "" or "#fragment"
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"
  bool is_special() const;
  bool has_opaque_path() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t path_end() const;
  std::uint32_t query_end() const;
  std::uint32_t size32() const { return static_cast<std::uint32_t>(href_.size()); }

  // The serialisation and offsets into it; components are views of href_.
  std::string href_;
  std::uint32_t protocol_end_ = 0;  // after ':'
  std::uint32_t username_end_ = 0;  // ':' of the password, '@', or host start
  std::uint32_t host_start_ = 0;    // after "//" or '@'
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;          // end of the authority
  std::uint32_t pathname_start_ = 0;    // after a "/." that guards a "//" path without host
  std::uint32_t search_start_ = kNone;  // '?'
  std::uint32_t hash_start_ = kNone;    // '#'
  std::optional<std::uint16_t> port_;
  std::uint8_t scheme_kind_ = 0;
  bool has_host_ = false;
  bool opaque_path_ = false;
  friend class UrlParser;
};

}  // namespace web
