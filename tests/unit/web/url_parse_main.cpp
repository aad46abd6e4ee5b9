// url-parse: one input per line on stdin; prints the href, or FAIL, per line.
#include <iostream>
#include <string>

#include "web/url.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::string out;
  while (std::getline(std::cin, line)) {
    auto url = web::Url::parse(line);
    out += url ? url->href() : std::string("FAIL");
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out;
  return 0;
}
