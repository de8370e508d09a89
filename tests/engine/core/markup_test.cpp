/*
 * Checks that markupTooDeepForLayout answers yes only when elements or tables nest deeper than
 * kMaxMarkupNesting and kMaxMarkupTableNesting allow. Each case builds its HTML with the two
 * helpers and carries the expected answer; one loop runs them all and prints the case's name on a
 * mismatch.
 */
#include "engine/core/markup.h"

#include <gtest/gtest.h>
#include <string>

using namespace engine;

namespace {

// A count of 0 gives an empty string.
std::string repeat(const std::string& text, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

// `count` nested copies of `open` ... `close` around an x.
std::string nested(const std::string& open, const std::string& close, std::size_t count) {
    // All opening parts come before the x, so two copies of a div give <div><div>x</div></div>, a
    // depth of two.
    return repeat(open, count) + "x" + repeat(close, count);
}

TEST(Markup, NestingTooDeepForLayoutIsToldByElementsAndTables) {
    struct Case {
        const char* what;
        std::string html;
        bool tooDeep;
    };
    // Depth counts, not length: a limit itself is still allowed and one level more is refused.
    // Where end tags are missing, the answer depends on the element: a new <li> ends the one
    // before it, while each <b> stays open and adds a level.
    const Case cases[] = {
        {"plain text", "a < b and c > d", false},
        {"many siblings", repeat("<p>x</p>", 10000), false},
        {"elements at the limit", nested("<div>", "</div>", kMaxMarkupNesting), false},
        {"one more", nested("<div>", "</div>", kMaxMarkupNesting + 1), true},
        {"unclosed elements", repeat("<b>", kMaxMarkupNesting + 1), true},
        {"end tags close what is left open inside", repeat("<div><b><i>x</div>", 1000), false},
        {"list items end each other", "<ul>" + repeat("<li>x", 1000) + "</ul>", false},
        {"cells and rows end each other",
         "<table>" + repeat("<tr><td>a<td>b<th>c", 1000) + "</table>", false},
        {"paragraphs end each other", repeat("<p>x", 1000), false},
        {"void and self-closing elements", repeat("<br><img src=a.png><hr/><span/>", 1000), false},
        {"comments and declarations", "<!DOCTYPE html>" + repeat("<!-- <div> -->", 1000), false},
        {"stray end tags", repeat("</div></table>", 1000) + "<p>x</p>", false},
        {"tables at the limit",
         nested("<table><tr><td>", "</td></tr></table>", kMaxMarkupTableNesting), false},
        {"one more table",
         nested("<table><tr><td>", "</td></tr></table>", kMaxMarkupTableNesting + 1), true},
        {"upper case", nested("<DIV>", "</div>", kMaxMarkupNesting + 1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(markupTooDeepForLayout(c.html), c.tooDeep) << c.what;
}

} // namespace
