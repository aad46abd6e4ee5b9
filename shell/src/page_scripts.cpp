#include "shell/page_scripts.hpp"

namespace shell::embedded {
std::string_view core_page_script();  // generated from js/core.js
}

namespace shell {

std::string_view core_page_script() {
  return shell::embedded::core_page_script();
}

}  // namespace shell
