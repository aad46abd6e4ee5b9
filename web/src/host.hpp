// Host parsing and serialisation (domains, IPv4, IPv6, opaque hosts).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace web::detail {

bool is_forbidden_host_code_point(char c);
bool is_forbidden_domain_code_point(char c);

// Parses `input` as a host and appends its serialisation to `out`. On failure returns false and
// leaves `out` as it was. `opaque` selects opaque-host parsing (non-special schemes).
bool parse_host(std::string_view input, bool opaque, std::string& out);

bool parse_ipv6(std::string_view input, std::array<std::uint16_t, 8>& address);
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out);

}  // namespace web::detail
