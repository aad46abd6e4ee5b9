// Page scripts that the shell itself brings.
#pragma once

#include <string_view>

namespace shell {

// Defines the global script object `window.__SHELL__` (invoke, app.getVersion). A backend
// injects it at document start in the top frame, after its own transport function
// `window.__SHELL_IPC__(command, args) -> Promise` and before the context's page scripts.
std::string_view core_page_script();

}  // namespace shell
