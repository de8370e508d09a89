/*
 * Appends text to markup with its special characters replaced by entities, and measures how deeply
 * the elements of an HTML string nest. The two jobs share no state: escaping is a single pass
 * driven by a compile-time byte table, while the depth check scans tag by tag and keeps a stack of
 * open element names. That scan builds no tree; it approximates which elements are open, using the
 * tables of void elements, implied ends and scopes, and stops as soon as a limit is exceeded.
 */
#include "engine/core/markup.h"

#include "platform/text/ascii.h"

#include <algorithm>
#include <array>
#include <vector>

namespace engine {

namespace {

// Elements without content or an end tag; pushing them would make a run of "<br>" look like ever
// deeper nesting.
constexpr std::array<std::string_view, 15> kVoidElements = {
    "area", "base", "br",    "col",    "embed", "hr",  "img",     "input",
    "link", "meta", "param", "source", "track", "wbr", "basefont"};

// Elements that end an open element of their family, and the family.
struct ImpliedEnd {
    // Lower case, because it is compared with names already lowered by the scan.
    std::string_view name;
    int family;
};
constexpr std::array<ImpliedEnd, 9> kImpliedEnds = {{{"li", 1},
                                                     {"p", 2},
                                                     {"td", 3},
                                                     {"th", 3},
                                                     {"tr", 4},
                                                     {"dt", 5},
                                                     {"dd", 5},
                                                     {"option", 6},
                                                     {"optgroup", 7}}};

// The elements an implied end does not reach past.
constexpr std::array<std::string_view, 8> kScopes = {"table", "tbody", "thead", "tfoot",
                                                     "ul",    "ol",    "dl",    "select"};

// A template because the tables are arrays of different sizes, hence different types.
template <typename Table> bool contains(const Table& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

// Tag names: a letter, then letters and digits ("h1").
bool isNameCharacter(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (!first && c >= '0' && c <= '9');
}

// Returns 0 for a name without implied ends, so the families in the table must start at 1.
int familyOf(std::string_view name) {
    for (const ImpliedEnd& entry : kImpliedEnds) {
        if (entry.name == name)
            return entry.family;
    }
    return 0;
}

} // namespace

namespace {

// The bytes appendMarkupEscaped may replace, as a table: find_first_of would search the list
// of them for every byte of the text.
constexpr std::array<bool, 256> kMarkupSpecial = [] {
    std::array<bool, 256> special{};
    for (unsigned char c : std::string_view("&<>\"'\n\t"))
        special[c] = true;
    return special;
}();

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from becoming negative indexes where char
// is signed.
std::size_t findMarkupSpecial(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (kMarkupSpecial[static_cast<unsigned char>(text[i])])
            return i;
    }
    return std::string_view::npos;
}

} // namespace

void appendMarkupEscaped(std::string& out, std::string_view text, MarkupEscapes escapes) {
    // Runs without a character to escape are copied whole (most texts are one such run).
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t special = findMarkupSpecial(text, start);
        // With no special character left, the length computed from npos is huge and substr clamps
        // it to the rest of the text, so the tail is copied before the return. For "a<b" this
        // appends "a", then "&lt;", then "b".
        out.append(text.substr(start, special - start));
        if (special == std::string_view::npos)
            return;
        start = special + 1;
        switch (text[special]) {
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
            // The run above excludes the special character, so it must be written here even when
            // it stays as it is.
            out += escapes.apostrophe ? "&#39;" : "'";
            break;
        case '\n':
            out += escapes.breaks ? "&#10;" : "\n";
            break;
        case '\t':
            out += escapes.breaks ? "&#9;" : "\t";
            break;
        }
    }
}

// In "<ul><li>a<li>b</ul>" the second "li" replaces the first, so the depth peaks at 2 and "</ul>"
// empties the stack.
bool markupTooDeepForLayout(std::string_view html) {
    std::vector<std::string> open; // never longer than kMaxMarkupNesting + 1
    std::size_t tables = 0;        // "table" elements in `open`
    const auto closeFrom = [&](std::size_t k) {
        // Count before the resize below drops the names, or `tables` would no longer match `open`.
        tables -= static_cast<std::size_t>(
            std::count(open.begin() + static_cast<long>(k), open.end(), "table"));
        open.resize(k);
    };
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
        if (html.compare(at, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos)
                break;
            at = end + 3;
            continue;
        }
        const std::size_t end = html.find('>', at + 1);
        if (end == std::string_view::npos)
            break;
        std::string_view tag = html.substr(at + 1, end - at - 1);
        // Moves past the tag before any `continue`, so each round makes progress.
        at = end + 1;
        const bool closing = !tag.empty() && tag.front() == '/';
        if (closing)
            tag.remove_prefix(1);
        std::size_t nameEnd = 0;
        while (nameEnd < tag.size() && isNameCharacter(tag[nameEnd], nameEnd == 0))
            ++nameEnd;
        if (nameEnd == 0)
            continue; // <!DOCTYPE>, <?xml?>, a lone "<"
        const std::string name = platform::lowerAscii(tag.substr(0, nameEnd));
        if (closing) {
            // Searches from the innermost element; a match also closes everything opened inside
            // it, and an end tag without a match changes nothing.
            for (std::size_t k = open.size(); k-- > 0;) {
                if (open[k] == name) {
                    closeFrom(k);
                    break;
                }
            }
            continue;
        }
        if (tag.back() == '/' || contains(kVoidElements, name))
            continue;
        if (const int family = familyOf(name)) {
            // A "tr" after an open "td" passes the cell and closes from the earlier "tr", but a
            // "table" in between stops the search, so a nested table leaves the outer row open.
            for (std::size_t k = open.size(); k-- > 0 && !contains(kScopes, open[k]);) {
                if (familyOf(open[k]) == family) {
                    closeFrom(k);
                    break;
                }
            }
        }
        open.push_back(name);
        tables += name == "table" ? 1 : 0;
        // Checked after the push, so exactly the maximum depth is still accepted.
        if (open.size() > kMaxMarkupNesting || tables > kMaxMarkupTableNesting)
            return true;
    }
    return false;
}

} // namespace engine
