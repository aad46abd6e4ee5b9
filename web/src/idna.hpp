// Domain to ASCII for non-ASCII domains (UTS 46, non-transitional, not strict), on libidn2.
#pragma once

#include <string>
#include <string_view>

namespace web::detail {

// Appends the ASCII form of `domain` (valid UTF-8, not all ASCII) to `out`; false on failure.
bool domain_to_ascii(std::string_view domain, std::string& out);

bool punycode_decode(std::string_view in, std::u32string& out);
bool punycode_encode(std::u32string_view in, std::string& out);

}  // namespace web::detail
