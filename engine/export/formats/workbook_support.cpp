/*
 * Turns report names and format strings into forms Excel accepts, and libxlsxwriter status codes
 * into exceptions. Both format converters split their input into sections or tokens, rewrite each
 * part in Excel's codes, and pass fixed text through one shared quoting routine. They return
 * nullopt when a format has no equivalent, so callers need a plan for that case. The functions
 * here keep no state between calls.
 */
#include "engine/export/formats/workbook_support.h"

#include "engine/core/datetime_tokens.h"
#include "engine/core/error.h"
#include "engine/core/format_sections.h"
#include "engine/export/grid/page_grid.h"
#include "platform/text/ascii.h"

#include <vector>

namespace engine::export_detail {

// Order matters: forbidden characters go first, then the start is trimmed, then the name is cut,
// and the end is trimmed last because the cut can expose a blank or quote there. Lengths count
// code points, so the cut cannot split a UTF-8 sequence.
std::string sheetName(const std::string& reportName, std::size_t reserve) {
    std::u32string name;
    for (char32_t c : toUtf32(cleanText(reportName))) {
        if (c == U'[' || c == U']' || c == U':' || c == U'*' || c == U'?' || c == U'/' ||
            c == U'\\' || c == U'\n' || c == U'\t')
            continue;
        name += c;
    }
    while (!name.empty() && (name.front() == U'\'' || name.front() == U' '))
        name.erase(name.begin());
    // With reserve 4 the limit is 27. A reserve of 31 or more gives 0 instead of wrapping round,
    // and the name then falls back to "Report".
    const std::size_t limit = reserve < 31 ? 31 - reserve : 0;
    if (name.size() > limit)
        name.resize(limit);
    while (!name.empty() && (name.back() == U'\'' || name.back() == U' '))
        name.pop_back();
    return name.empty() ? std::string("Report") : toUtf8(name);
}

namespace {

// Characters that Excel shows as they stand in any format ("yyyy-mm-dd", "(#,##0)").
bool showsAsItStands(char c) {
    return std::string_view(" -+():!^&~{}<>=$").find(c) != std::string_view::npos;
}

// Literal text in an Excel format: quoted where Excel would read it as a code, a quote itself
// escaped outside the quotes.
void appendLiteral(std::string& out, std::string_view literal) {
    // Characters that need quoting collect in run until one that stands outside the quotes
    // arrives: 5" ab becomes "5"\" "ab". Bytes of non-ASCII characters join the run, so a
    // multi-byte character stays whole.
    std::string run;
    auto flush = [&] {
        if (!run.empty())
            out += "\"" + run + "\"";
        run.clear();
    };
    for (char c : literal) {
        if (c == '"') {
            flush();
            out += "\\\"";
        } else if (showsAsItStands(c)) {
            flush();
            out += c;
        } else {
            run += c;
        }
    }
    flush();
}

// One section of a FORMATFLOAT format, read as FORMATFLOAT reads it: literal text before the
// digits, the digits (0 # . ,), literal text after them.
struct FloatSection {
    std::string prefix, suffix;
    // For "#0.0#" these are 1, 1 and 2. fractionZeros is the place of the last 0 after the point,
    // not a count of zeros: "0.#0" gives 2.
    int integerZeros = 0, fractionZeros = 0, fractionDigits = 0;
    bool grouping = false, hasDigits = false;
};

// Gives nullopt for a digit place after literal text that itself followed digits, as in "0-0". A
// section without digit places ends up wholly in prefix.
std::optional<FloatSection> readFloatSection(std::string_view section) {
    FloatSection read;
    bool inFraction = false;
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        std::string literal;
        if (c == '\'' || c == '"') {
            std::size_t close = section.find(c, i + 1);
            if (close == std::string_view::npos)
                close = section.size();
            literal = std::string(section.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '0' || c == '#' || (c == '.' && !inFraction) || (c == ',' && !inFraction)) {
            // FORMATFLOAT moves text between digits behind them, where Excel keeps it.
            if (!read.suffix.empty())
                return std::nullopt;
            read.hasDigits = true;
            if (c == '.')
                inFraction = true;
            else if (c == ',')
                read.grouping = true;
            else if (inFraction && ++read.fractionDigits && c == '0')
                read.fractionZeros = read.fractionDigits;
            else if (!inFraction && c == '0')
                ++read.integerZeros;
            continue;
        } else {
            literal = std::string(1, c);
        }
        (read.hasDigits ? read.suffix : read.prefix) += literal;
    }
    return read;
}

std::string excelSection(const FloatSection& section) {
    std::string out;
    appendLiteral(out, section.prefix);
    if (section.hasDigits) {
        // Optional integer places are not stored, so "##0" and "0" both come out as "0"; only a
        // section without any 0 gets a "#" put back.
        std::string integer(static_cast<std::size_t>(section.integerZeros), '0');
        if (section.grouping) {
            // A comma between digit places groups thousands: "#,##0", "#,###", "00,000".
            if (integer.size() < 4)
                integer.insert(0, 4 - integer.size(), '#');
            // Padding to four places leaves one in front of the comma: "0" grows to "###0" and
            // becomes "#,##0".
            integer.insert(integer.size() - 3, ",");
        } else if (integer.empty()) {
            integer = "#";
        }
        out += integer;
        // A point with no places after it is dropped, so "0." gives "0".
        if (section.fractionDigits > 0) {
            out += '.';
            out += std::string(static_cast<std::size_t>(section.fractionZeros), '0');
            out += std::string(
                static_cast<std::size_t>(section.fractionDigits - section.fractionZeros), '#');
        }
    }
    appendLiteral(out, section.suffix);
    return out;
}

} // namespace

std::optional<std::string> excelFormatOfFormatFloat(std::string_view format) {
    if (format.empty())
        return std::string("General");
    const std::vector<std::string> sections = splitFormatSections(format);
    if (sections.size() > 3)
        return std::nullopt;
    // The tests below look at sections, not at excel, because excel[1] may already have been
    // replaced by then.
    std::vector<std::string> excel;
    for (const std::string& section : sections) {
        std::optional<FloatSection> read = readFloatSection(section);
        if (!read)
            return std::nullopt;
        excel.push_back(excelSection(*read));
    }
    // An empty negative section means "the positive one with a minus", as does none at all.
    if (excel.size() >= 2 && sections[1].empty())
        excel[1] = "-" + excel[0];
    // An empty zero section means the positive one.
    if (excel.size() == 3 && sections[2].empty())
        excel.pop_back();
    // Sections "0.00", "", "" pass through 0.00;-0.00 and end as 0.00. With "0", "", "zero" the
    // minus form has to stay, giving 0;-0;"zero".
    if (excel.size() == 2 && sections[1].empty())
        excel.pop_back();
    std::string out = excel[0];
    for (std::size_t i = 1; i < excel.size(); ++i)
        out += ";" + excel[i];
    return out;
}

std::optional<std::string> excelFormatOfFormatDateTime(std::string_view format) {
    using Kind = DateTimeToken::Kind;
    std::string out;
    // Fields of the translated format in order, for the check that minutes stand next to an
    // hour or a second (elsewhere Excel reads "mm" as a month).
    std::vector<Kind> fields;
    // Literal text waits here until the next field or the end, so adjacent literal tokens share
    // one quoted run.
    std::string literal;
    for (const DateTimeToken& token : readDateTimeFormat(format)) {
        const std::size_t run = token.run;
        std::string piece;
        switch (token.kind) {
        case Kind::Literal:
            literal += token.text;
            continue;
        case Kind::AmPm:
            appendLiteral(out, literal);
            literal.clear();
            // AM/PM is not entered in fields, so it does not separate an hour from a minute in the
            // check below.
            out += "AM/PM";
            continue;
        case Kind::Millisecond:
            return std::nullopt; // Excel shows fractions of a second only after ss
        case Kind::Year:
            piece = run <= 2 ? "yy" : "yyyy";
            break;
        case Kind::Month:
            piece = run >= 4 ? "mmmm" : std::string(run, 'm');
            break;
        case Kind::Day:
            piece = run >= 4 ? "dddd" : std::string(run, 'd');
            break;
        case Kind::Hour:
            piece = run == 1 ? "h" : "hh";
            break;
        case Kind::Minute:
            piece = run == 1 ? "m" : "mm";
            break;
        case Kind::Second:
            piece = run == 1 ? "s" : "ss";
            break;
        }
        appendLiteral(out, literal);
        literal.clear();
        out += piece;
        fields.push_back(token.kind);
    }
    appendLiteral(out, literal);
    // Literals do not count as neighbours either: Hour, ":", Minute passes, while Day, Minute is
    // refused.
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f] != Kind::Minute)
            continue;
        const bool afterAnHour = f > 0 && fields[f - 1] == Kind::Hour;
        const bool beforeASecond = f + 1 < fields.size() && fields[f + 1] == Kind::Second;
        if (!afterAnHour && !beforeASecond)
            return std::nullopt;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

void checkXlsx(lxw_error error, const std::string& what) {
    if (error != LXW_NO_ERROR)
        throw Error(ErrorKind::Io, what + ": " + lxw_strerror(error));
}

} // namespace engine::export_detail
