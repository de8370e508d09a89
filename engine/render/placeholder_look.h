// What an object that cannot be drawn shows, in every output (screen, pictures, PDF): a light
// red box with a frame and a cross, and the reason in small dark red text. The PDF writer draws
// it as vectors and text, the renderer with QPainter; both take the look from here.
#pragma once

#include "engine/core/template.h"

namespace engine::placeholder_look {

inline constexpr Color kFill{255, 240, 240};
inline constexpr Color kLine{200, 0, 0};
inline constexpr double kLinePoints = 1;
inline constexpr Color kText{160, 0, 0};
inline constexpr double kTextPoints = 7;
// Space between the box and the reason's text.
inline constexpr double kTextInsetMm = 0.5;

} // namespace engine::placeholder_look
