// WHATWG URL Pattern: constructor strings, compilation with default options, test/exec.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/url.hpp"

namespace web {

struct PatternError {
  std::string message;
};

class UrlPattern {
 public:
  struct Init {  // absent members are left to the standard's defaults
    std::optional<std::string> protocol{}, username{}, password{}, hostname{}, port{}, pathname{},
        search{}, hash{}, base_url{};
  };
  struct ComponentResult {
    std::string input;
    std::map<std::string, std::optional<std::string>> groups;
  };
  struct Result {
    ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
  };

  static std::expected<UrlPattern, PatternError> parse(std::string_view constructor_string,
                                                       std::optional<std::string_view> base = {},
                                                       bool ignore_case = false);
  static std::expected<UrlPattern, PatternError> compile(const Init& init,
                                                         bool ignore_case = false);

  // Component pattern strings as the standard's getters give them.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;

  bool test(const Url& url) const;
  std::optional<Result> exec(const Url& url) const;
  // Input forms of the standard (string with optional base, or an init dictionary).
  std::expected<std::optional<Result>, PatternError> exec(
      std::string_view input, std::optional<std::string_view> base = {}) const;
  std::expected<std::optional<Result>, PatternError> exec(const Init& input) const;

 private:
  static std::expected<UrlPattern, PatternError> create(const Init& init, bool ignore_case);
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace web
