#include "engine/export/formats/workbook_support.h"

#include "engine/core/error.h"
#include "engine/core/format_sections.h"
#include "engine/export/grid/page_grid.h"
#include "platform/text/ascii.h"

#include <vector>

namespace engine::export_detail {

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
    int integerZeros = 0, fractionZeros = 0, fractionDigits = 0;
    bool grouping = false, hasDigits = false;
};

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
        std::string integer(static_cast<std::size_t>(section.integerZeros), '0');
        if (section.grouping) {
            // A comma between digit places groups thousands: "#,##0", "#,###", "00,000".
            if (integer.size() < 4)
                integer.insert(0, 4 - integer.size(), '#');
            integer.insert(integer.size() - 3, ",");
        } else if (integer.empty()) {
            integer = "#";
        }
        out += integer;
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
    if (excel.size() == 2 && sections[1].empty())
        excel.pop_back();
    std::string out = excel[0];
    for (std::size_t i = 1; i < excel.size(); ++i)
        out += ";" + excel[i];
    return out;
}

std::optional<std::string> excelFormatOfFormatDateTime(std::string_view format) {
    std::string out;
    // Letters of the translated format in order, for the check that minutes stand next to an
    // hour or a second (elsewhere Excel reads "mm" as a month).
    struct Token {
        char letter;
        bool minute;
    };
    std::vector<Token> tokens;
    bool afterHour = false;
    std::string literal;
    auto flushLiteral = [&] {
        appendLiteral(out, literal);
        literal.clear();
    };
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        const char l = platform::asciiLower(c);
        if (c == '\'' || c == '"') {
            std::size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos)
                close = format.size();
            literal += format.substr(i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (i + 5 <= format.size() && platform::equalsIgnoringCase(format.substr(i, 5), "am/pm")) {
            flushLiteral();
            out += "AM/PM";
            i += 5;
            continue;
        }
        std::size_t run = 1;
        while (i + run < format.size() && platform::asciiLower(format[i + run]) == l)
            ++run;
        std::string piece;
        bool minute = false;
        switch (l) {
        case 'y':
            piece = run <= 2 ? "yy" : "yyyy";
            afterHour = false;
            break;
        case 'm':
            if (afterHour && run <= 2) {
                piece = run == 2 ? "mm" : "m";
                minute = true;
                afterHour = false;
            } else {
                piece = run >= 4 ? "mmmm" : std::string(run, 'm');
            }
            break;
        case 'd':
            piece = run >= 4 ? "dddd" : std::string(run, 'd');
            afterHour = false;
            break;
        case 'h':
            piece = run == 1 ? "h" : "hh";
            afterHour = true;
            break;
        case 'n':
            piece = run == 1 ? "m" : "mm";
            minute = true;
            afterHour = false;
            break;
        case 's':
            piece = run == 1 ? "s" : "ss";
            afterHour = false;
            break;
        case 'z':
            return std::nullopt; // milliseconds: Excel shows fractions of a second only after ss.
        default:
            literal += format.substr(i, run);
            i += run;
            continue;
        }
        flushLiteral();
        out += piece;
        tokens.push_back({l == 'n' ? 'm' : l, minute});
        i += run;
    }
    flushLiteral();
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (!tokens[t].minute)
            continue;
        const bool afterAnHour = t > 0 && tokens[t - 1].letter == 'h';
        const bool beforeASecond = t + 1 < tokens.size() && tokens[t + 1].letter == 's';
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
