/*
 * Wraps text in double quotes as a JSON string literal, escaping quotes, backslashes and control
 * bytes, so delivery_script can splice a target into script source.
 */
#include "korvanta.hpp"

namespace korvanta {

std::string json_string_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Enough for the unescaped case: the text plus two quotes.
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;  // "/", DEL and every non-ASCII byte pass unchanged
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace korvanta
