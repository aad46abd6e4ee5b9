// Downloads as the window's policies meet them.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// For the main frame's main resource, once the navigation hook has let it through: a type
// that the view cannot show becomes a download. True when it did.
bool download_unshowable(WebKitResponsePolicyDecision* response);

}  // namespace shell::gtk
