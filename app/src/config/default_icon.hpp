// The default window icon: the product mark, 32 x 32 RGBA, compiled in from app/icons/32x32.rgba.
#pragma once

#include "shell/context.hpp"

namespace korvanta {

shell::Icon default_icon();

}  // namespace korvanta
