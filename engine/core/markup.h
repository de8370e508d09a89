// Escaping text for HTML and XML: the rich-text objects, the HTML and spreadsheet exports.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// Which characters appendMarkupEscaped writes as references besides &, <, > and ".
struct MarkupEscapes {
    bool apostrophe = false; // &#39;, for HTML
    bool breaks = false;     // line feed and tab as &#10; and &#9;, which XML keeps that way
};

void appendMarkupEscaped(std::string& out, std::string_view text, MarkupEscapes escapes = {});

} // namespace engine
