#include "shell/page_scripts.hpp"

namespace korvanta::embedded {
std::string_view core_page_script();  // generated from js/core.js
}

namespace shell {

std::string_view core_page_script() {
  return korvanta::embedded::core_page_script();
}

}  // namespace shell
