// Shared by the build tools: writes bytes as a C++ array initialiser and reads whole files.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace korvanta::tools {

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "0x1f,0x8b,..." with a line break every 16 bytes.
inline std::string byte_array(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 5 + bytes.size() / 16 + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    out += "0x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
    out += (i % 16 == 15) ? ",\n" : ",";
  }
  return out;
}

// A C++ string literal, for texts that the tools copy into generated code.
inline std::string cpp_literal(std::string_view text) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // Octal escapes stop after three digits, unlike hex ones that swallow what follows.
          out << '\\' << char('0' + (c >> 6)) << char('0' + ((c >> 3) & 7)) << char('0' + (c & 7));
        } else {
          out << c;
        }
    }
  }
  out << '"';
  return out.str();
}

using Values = std::map<std::string, std::string, std::less<>>;

// Replaces each "@NAME@" (upper-case letters and "_") by its value; an unknown name is an
// error. Any other "@" is plain text.
inline shell::result<std::string> substitute(std::string_view text, const Values& values) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto at = text.find('@', i);
    if (at == std::string_view::npos) break;
    auto end = text.find('@', at + 1);
    out.append(text.substr(i, at - i));
    if (end == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    auto name = text.substr(at + 1, end - at - 1);
    bool is_name = !name.empty();
    for (char c : name) is_name = is_name && ((c >= 'A' && c <= 'Z') || c == '_');
    if (!is_name) {  // a lone "@" (an e-mail address) is text, not a placeholder
      out += '@';
      i = at + 1;
      continue;
    }
    const auto value = values.find(name);
    if (value == values.end()) return shell::fail("no value for @" + std::string(name) + "@");
    out += value->second;
    i = end + 1;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace korvanta::tools
