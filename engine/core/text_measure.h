// The height that a text needs in its object, measured as the renderer lays it out (Qt's font
// metrics of the same fonts, the same padding and word wrap), for bands that stretch.
#pragma once

#include "engine/core/template.h"

#include <string>

namespace engine {

// The inner padding of text boxes on every side, in mm (the renderer and the PDF writer use it).
inline constexpr double kTextBoxPaddingMm = 0.5;

// The height in mm of a box `widthMm` wide that shows `text` whole in `style` (padding
// included). Needs a QGuiApplication for the fonts; throws Error (Host) without one.
double textBoxHeightMm(const std::string& text, const TextStyle& style, double widthMm);

} // namespace engine
