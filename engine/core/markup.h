// Escaping text for HTML and XML: the rich-text objects, the HTML and spreadsheet exports; and
// the nesting depth of rich-text HTML.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Which characters appendMarkupEscaped writes as references besides &, <, > and ".
struct MarkupEscapes {
    bool apostrophe = false; // &#39;, for HTML
    bool breaks = false;     // line feed and tab as &#10; and &#9;, which XML keeps that way
};

void appendMarkupEscaped(std::string& out, std::string_view text, MarkupEscapes escapes = {});

// How deep rich text may nest to be laid out as HTML: Qt's layout recurses per level (nested
// tables overflow a 1 MiB stack at a few thousand levels), its HTML reader slows down with the
// depth, and each table inside a table about doubles the layout time of what it holds.
inline constexpr std::size_t kMaxMarkupNesting = 64;     // elements inside elements
inline constexpr std::size_t kMaxMarkupTableNesting = 6; // tables inside tables

// Whether `html` nests elements deeper than kMaxMarkupNesting or tables deeper than
// kMaxMarkupTableNesting, as far as a simple reading tells: an element opens at its tag and
// ends at the matching end tag (with any left open inside it); void elements and self-closing
// tags open none; li, p, td/th, tr, dt/dd and option end an open one of their family first
// (within the same table or list), as HTML readers do. Takes time linear in the text.
bool markupTooDeepForLayout(std::string_view html);

} // namespace engine
