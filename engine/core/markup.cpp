#include "engine/core/markup.h"

namespace engine {

void appendMarkupEscaped(std::string& out, std::string_view text, MarkupEscapes escapes) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += escapes.apostrophe ? "&#39;" : "'";
            break;
        case '\n':
            out += escapes.breaks ? "&#10;" : "\n";
            break;
        case '\t':
            out += escapes.breaks ? "&#9;" : "\t";
            break;
        default:
            out += c;
        }
    }
}

} // namespace engine
