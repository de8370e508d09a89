/*
 * Turns report objects into the plain texts they show and searches those texts on a prepared page.
 * A search asks the objects for their texts in page order and leaves an object at its first match,
 * so one object gives at most one hit. Rich text takes a longer path: a single forward scan strips
 * the markup and decodes entities, a second pass removes tabs left before line ends, and a last
 * step trims the lines. Nothing is kept between calls.
 */
#include "engine/render/object_text.h"

#include "engine/core/utf8.h"
#include "platform/text/ascii.h"

#include <QString>
#include <cstdint>
#include <variant>

namespace engine {

namespace {

// Decodes one entity body (between "&" and ";"); false when it is not one we know.
bool decodeEntity(std::string_view body, std::string& out) {
    static const struct {
        const char* name;
        std::uint32_t code;
    } kNamed[] = {{"amp", '&'},      {"lt", '<'},       {"gt", '>'},     {"quot", '"'},
                  {"apos", '\''},    {"nbsp", 0xA0},    {"copy", 0xA9},  {"reg", 0xAE},
                  {"yen", 0xA5},     {"middot", 0xB7},  {"times", 0xD7}, {"mdash", 0x2014},
                  {"ndash", 0x2013}, {"hellip", 0x2026}};
    // Numeric form, decimal or hexadecimal: "#x41" gives 4 * 16 + 1 = 65, the letter A. The size
    // test guarantees that body[1] exists.
    if (body.size() >= 2 && body[0] == '#') {
        std::uint32_t code = 0;
        const bool hex = body[1] == 'x' || body[1] == 'X';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        // Eight digits at most keep the sum inside 32 bits: FFFFFFFF just fits, and decimal stops
        // at 99999999. A bare "#x" has no digits and is refused.
        if (digits.empty() || digits.size() > 8)
            return false;
        for (char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return false;
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        }
        appendUtf8(out, code);
        return true;
    }
    // Names match exactly, case included. An unknown name leaves out untouched, so the caller can
    // copy the "&" as ordinary text.
    for (const auto& entity : kNamed) {
        if (body == entity.name) {
            appendUtf8(out, entity.code);
            return true;
        }
    }
    return false;
}

// Trims blanks and collapses runs of blank lines left by the markup.
std::string tidyLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    bool pendingBreak = false;
    // The bound is inclusive so that the piece after the last newline is visited too; it sets
    // start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        while (!line.empty() && line.back() == ' ')
            line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (!line.empty()) {
            // The break goes in front of a later line instead of after each one, so the result has
            // no newline at either end and blank lines vanish: " a \n\n b" becomes "a\nb".
            if (pendingBreak && !out.empty())
                out += '\n';
            out += line;
            pendingBreak = true;
        }
        start = end + 1;
    }
    return out;
}

} // namespace

// Scans the bytes once, with i on the next unread one. Bytes that are not markup, entities or
// blanks are copied unchanged, so multi-byte UTF-8 characters pass through whole.
std::string richTextToPlainText(std::string_view html) {
    std::string out;
    std::size_t i = 0;
    std::string skipUntil; // closing tag whose content is not text
    // True at the start and after a written break, tab or collapsed blank, so source blanks there
    // add nothing. Elsewhere a run of blanks becomes one space.
    bool lastWasSpace = true;
    auto addSpace = [&] {
        if (!lastWasSpace) {
            out += ' ';
            lastWasSpace = true;
        }
    };
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            // Comments are tested before tags and before skipped content, so a ">" or a closing
            // tag inside a comment has no effect. An unclosed comment swallows the rest of the
            // input.
            if (html.compare(i, 4, "<!--") == 0) {
                const std::size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            const std::size_t end = html.find('>', i + 1);
            // A "<" without any later ">" ends the scan; the text gathered so far is still tidied
            // and returned.
            if (end == std::string_view::npos)
                break;
            std::string_view tag = html.substr(i + 1, end - i - 1);
            i = end + 1;
            const bool closing = !tag.empty() && tag[0] == '/';
            if (closing)
                tag.remove_prefix(1);
            std::size_t nameEnd = 0;
            while (nameEnd < tag.size() && tag[nameEnd] != ' ' && tag[nameEnd] != '/' &&
                   tag[nameEnd] != '\t' && tag[nameEnd] != '\n' && tag[nameEnd] != '\r')
                ++nameEnd;
            const std::string name = platform::lowerAscii(tag.substr(0, nameEnd));
            // While content is skipped, just the matching closing tag counts. A title inside a
            // head therefore does not replace the awaited "head", and text after the title stays
            // hidden until the head closes.
            if (!skipUntil.empty()) {
                if (closing && name == skipUntil)
                    skipUntil.clear();
                continue;
            }
            if (!closing &&
                (name == "head" || name == "style" || name == "script" || name == "title")) {
                skipUntil = name;
                continue;
            }
            if (name == "br" ||
                (closing && (name == "p" || name == "div" || name == "tr" || name == "li" ||
                             name == "h1" || name == "h2" || name == "h3" || name == "h4" ||
                             name == "h5" || name == "h6" || name == "table"))) {
                out += '\n';
                lastWasSpace = true;
            } else if (closing && (name == "td" || name == "th")) {
                out += '\t';
                // Blanks between a cell end and its row end are swallowed by this, so in "</td>
                // </tr>" the tab lands right before the newline, where the later pass can find it.
                lastWasSpace = true;
            }
            continue;
        }
        if (!skipUntil.empty()) {
            ++i;
            continue;
        }
        if (c == '&') {
            // An entity ends within 12 bytes; searching further would make a text full of '&'
            // take time in the square of its length.
            const std::size_t semicolon = html.substr(i + 1, 12).find(';');
            const std::size_t end =
                semicolon == std::string_view::npos ? semicolon : i + 1 + semicolon;
            if (end != std::string_view::npos) {
                std::string decoded;
                if (decodeEntity(html.substr(i + 1, end - i - 1), decoded)) {
                    // A no-break space is written as a plain space but counts as text, so it is
                    // not collapsed: "a&nbsp; b" keeps two spaces.
                    out += decoded == "\xC2\xA0" ? std::string(" ") : decoded;
                    lastWasSpace = false;
                    i = end + 1;
                    continue;
                }
            }
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            addSpace();
            ++i;
            continue;
        }
        out += c;
        lastWasSpace = false;
        ++i;
    }
    // Cells end with a tab; drop the tab before a line end.
    std::string cleaned;
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (out[k] == '\t' && (k + 1 == out.size() || out[k + 1] == '\n'))
            continue;
        cleaned += out[k];
    }
    return tidyLines(cleaned);
}

// The kind is chosen at compile time. A kind with no branch here still compiles and yields no
// texts, so a new kind that shows text needs its own branch.
std::vector<std::string> objectTexts(const ReportObject& object) {
    std::vector<std::string> texts;
    auto add = [&](const std::string& text) {
        if (!text.empty())
            texts.push_back(text);
    };
    std::visit(
        [&](const auto& content) {
            using Kind = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Kind, TextObject> ||
                          std::is_same_v<Kind, RoundRectObject>) {
                add(content.text);
            } else if constexpr (std::is_same_v<Kind, RichTextObject>) {
                add(richTextToPlainText(content.html));
            } else if constexpr (std::is_same_v<Kind, BarcodeObject>) {
                if (content.showText)
                    add(content.value);
            } else if constexpr (std::is_same_v<Kind, ChartObject>) {
                add(content.title);
                for (const ChartPoint& point : content.points)
                    add(point.category);
            } else if constexpr (std::is_same_v<Kind, CrossTabObject>) {
                for (const auto& row : crossTabGrid(content)) {
                    for (const std::string& cell : row)
                        add(cell);
                }
            }
        },
        object.content);
    return texts;
}

std::vector<TextHit> findTextHits(const PreparedPage& page, std::string_view needle,
                                  bool caseSensitive) {
    std::vector<TextHit> hits;
    // Without this, contains() would match the empty string in every text.
    if (needle.empty())
        return hits;
    const QString wanted = QString::fromUtf8(needle.data(), static_cast<qsizetype>(needle.size()));
    const Qt::CaseSensitivity sensitivity = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    for (std::size_t i = 0; i < page.objects.size(); ++i) {
        for (const std::string& text : objectTexts(page.objects[i])) {
            if (QString::fromUtf8(text).contains(wanted, sensitivity)) {
                hits.push_back({i, page.objects[i].rect});
                // One hit per object is enough, however many of its texts match. Each text is
                // searched alone, so a needle cannot span two cells of a cross-tab.
                break;
            }
        }
    }
    return hits;
}

} // namespace engine
