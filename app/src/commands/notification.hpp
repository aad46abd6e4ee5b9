// One desktop notification, fire and forget.
#pragma once

#include <optional>
#include <string>

#include "shell/app.hpp"

namespace korvanta {

// Shows a notification; a failure is ignored, as nothing the user did depends on it.
void show_notification(const shell::AppHandle& app, std::string title,
                       std::optional<std::string> body);

}  // namespace korvanta
