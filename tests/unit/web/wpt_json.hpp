// Loads the web-platform-tests JSON data shipped in tests/data/wpt.
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace web_test {

inline int hex4(const std::string& s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  return std::stoi(s.substr(i, 4), nullptr, 16);
}

// The data holds lone UTF-16 surrogates (as JavaScript strings may); a browser turns them into
// U+FFFD when it converts the string, so the loader does the same before JSON parsing.
inline std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == 'u') {
      int u = hex4(text, i + 2);
      if (u >= 0xd800 && u <= 0xdbff) {
        int next = text.compare(i + 6, 2, "\\u") == 0 ? hex4(text, i + 8) : -1;
        if (next >= 0xdc00 && next <= 0xdfff) {
          out.append(text, i, 12);
          i += 11;
        } else {
          out.append("\\uFFFD");
          i += 5;
        }
        continue;
      }
      if (u >= 0xdc00 && u <= 0xdfff) {
        out.append("\\uFFFD");
        i += 5;
        continue;
      }
    }
    out.append(text, i, 2);
    ++i;
  }
  return out;
}

inline nlohmann::json load_wpt(const std::string& name) {
  std::ifstream in(std::string(KORVANTA_WPT_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(ss.str()));
}

}  // namespace web_test
