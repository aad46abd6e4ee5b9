// Pieces of deep-link delivery shared with the page command `hedef`.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "web/url.hpp"

namespace korvanta {

// Takes the pending target out of Hedef, leaving it empty; the lock is held only for that.
std::optional<std::string> take_target(const shell::AppHandle& app);

// The URLs of a "deep-link://new-url" payload: a JSON array of URL strings, else nothing.
std::optional<std::vector<web::Url>> parse_deep_link_payload(std::string_view payload);

// deliver_target with its pause supplied, so a test can see whether and how long it pauses.
using Pause = std::function<void(std::chrono::milliseconds)>;
void deliver_target(shell::AppHandle app, const Pause& pause);

// The script that hands `target` to the page's hook, or navigates a panel page to it.
std::string delivery_script(std::string_view target);

}  // namespace korvanta
