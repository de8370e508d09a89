// Content operators with their operands, shared by the painter and the text layout: places and
// sizes in mm to a hundredth, colours to a thousandth.
#pragma once

#include "engine/core/template.h"
#include "engine/export/pdf/pdf_file.h"

#include <initializer_list>
#include <string>

namespace engine::export_detail {

// Places and sizes in mm to a hundredth: 0.03 pt, far below what a printer or screen shows.
inline constexpr int kPlaceDecimals = 2;
// Millimetres in a typographic point, for font sizes and pen widths given in points.
inline constexpr double kMmPerPoint = 25.4 / 72;

// Appends numbers, each followed by a space: the operands of a content operator.
inline void appendOperands(std::string& out, std::initializer_list<double> operands, int decimals) {
    for (double operand : operands) {
        appendNumber(out, operand, decimals);
        out += ' ';
    }
}

inline void appendColor(std::string& out, const Color& color, const char* op) {
    appendOperands(out, {color.red / 255.0, color.green / 255.0, color.blue / 255.0}, 3);
    out += op;
    out += '\n';
}

// Appends "x y" and then `op`.
inline void appendPoint(std::string& out, double x, double y, const char* op) {
    appendOperands(out, {x, y}, kPlaceDecimals);
    out += op;
    out += '\n';
}

inline void appendRect(std::string& out, double x, double y, double width, double height,
                       const char* op) {
    appendOperands(out, {x, y, width, height}, kPlaceDecimals);
    out += "re ";
    out += op;
    out += '\n';
}

} // namespace engine::export_detail
