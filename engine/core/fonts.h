// Report fonts as Qt fonts. Chinese text must render (and embed into PDF) whatever family a
// template names: an installed family gets the CJK family as explicit fallback, the Windows
// Chinese families ("宋体", "SimSun", ...) are substituted by it, and aliases such as "Sans"
// resolve through fontconfig, whose fallback list holds it too.
#pragma once

#include "engine/core/template.h"

#include <QFont>

namespace engine {

// The CJK family used as fallback (Debian package fonts-wqy-microhei).
inline constexpr const char* kCjkFallbackFamily = "WenQuanYi Micro Hei";

// Registers substitutions of the usual Windows Chinese family names by the fallback family.
// Idempotent and thread-safe; needs a QGuiApplication. The renderer calls it itself.
void installFontFallbacks();

// The Qt font of a report font; `pointScale` multiplies the size (zoom and device adjustment).
// Hinting is off so that text measures the same on screen, on images and in PDF.
QFont toQFont(const Font& font, double pointScale = 1.0);

} // namespace engine
