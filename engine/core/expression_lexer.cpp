/*
 * Cuts the source of an expression into tokens, one for each call of advance(). A call skips
 * blanks, chooses the kind of token from the first character and leaves numbers to lexNumber and
 * quoted texts to lexQuoted, which move the caller's position past what they read. The new token
 * and the place to go on from are stored only once the token is complete, so a call that throws
 * leaves the token at hand unchanged. The lexer holds just a view of the source, which must
 * outlive it.
 */
#include "engine/core/error.h"
#include "engine/core/expression_lexer_internal.h"

#include <cmath>
#include <cstdint>

namespace engine::detail {

namespace {

bool isNameStart(unsigned char c) {
    // Bytes from 0x80 up count as letters, so UTF-8 names stay whole. The parameter is unsigned
    // because a plain char may be signed, and such bytes would then be negative.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool isNameChar(unsigned char c) {
    // # may continue a name but not start one: PAGE# is a single name, while a leading # opens a
    // date literal.
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '#';
}
bool isDigitChar(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

void failInExpression(std::string_view source, std::size_t position, const std::string& message) {
    std::string quoted(source.substr(0, 80));
    if (source.size() > 80)
        quoted += "...";
    // `position` is a byte offset from zero and the message counts from one, so offset 4 is
    // reported as position 5.
    throw SyntaxError("syntax error in expression \"" + quoted + "\" at position " +
                      std::to_string(position + 1) + ": " + message);
}

void Lexer::advance() {
    std::size_t pos = next_;
    while (pos < source_.size() && isBlank(source_[pos]))
        ++pos;
    Token token;
    token.start = pos;
    // next_ stays at the end, so further calls keep giving End.
    if (pos >= source_.size()) {
        token.kind = Tok::End;
        token.end = pos;
        current_ = std::move(token);
        next_ = pos;
        return;
    }
    char c = source_[pos];
    // Takes `length` bytes as an operator token and moves `pos` past them, which the shared ending
    // below relies on.
    auto single = [&](Tok kind, std::size_t length) {
        token.kind = kind;
        token.text = std::string(source_.substr(pos, length));
        pos += length;
    };
    // A point starts a number only when a digit follows, as in .5; otherwise it falls through to
    // the switch as the Dot between data set and column.
    if (isDigitChar(c) || (c == '.' && pos + 1 < source_.size() && isDigitChar(source_[pos + 1]))) {
        lexNumber(pos, token);
    } else if (isNameStart(static_cast<unsigned char>(c))) {
        std::size_t start = pos;
        while (pos < source_.size() && isNameChar(static_cast<unsigned char>(source_[pos])))
            ++pos;
        token.kind = Tok::Name;
        token.text = std::string(source_.substr(start, pos - start));
    } else if (c == '\'') {
        token.kind = Tok::String;
        token.text = lexQuoted(pos, '\'', "text literal");
    } else if (c == '"') {
        token.kind = Tok::QuotedName;
        token.text = lexQuoted(pos, '"', "quoted column name");
    } else if (c == '#') {
        std::size_t close = source_.find('#', pos + 1);
        if (close == std::string_view::npos)
            fail(pos, "date literal without closing #");
        auto date = parseDateTime(source_.substr(pos + 1, close - pos - 1));
        if (!date)
            fail(pos, "invalid date literal (write #YYYY-MM-DD# or #YYYY-MM-DD HH:MM:SS#)");
        token.kind = Tok::Date;
        token.value = *date;
        pos = close + 1;
    } else if (c == '[') {
        // The name runs to the first ] and is taken as written, blanks included; there is no
        // escape for a ] within it.
        std::size_t close = source_.find(']', pos + 1);
        if (close == std::string_view::npos)
            fail(pos, "[ without closing ]");
        token.kind = Tok::Bracket;
        token.text = std::string(source_.substr(pos + 1, close - pos - 1));
        pos = close + 1;
    } else if (c == '<' && pos + 1 < source_.size() && source_[pos + 1] == '>') {
        // The two-character operators are tried before the switch, which would otherwise split <=
        // into Lt and Eq.
        single(Tok::Ne, 2);
    } else if (c == '<' && pos + 1 < source_.size() && source_[pos + 1] == '=') {
        single(Tok::Le, 2);
    } else if (c == '>' && pos + 1 < source_.size() && source_[pos + 1] == '=') {
        single(Tok::Ge, 2);
    } else {
        switch (c) {
        case '+':
            single(Tok::Plus, 1);
            break;
        case '-':
            single(Tok::Minus, 1);
            break;
        case '*':
            single(Tok::Star, 1);
            break;
        case '/':
            single(Tok::Slash, 1);
            break;
        case '&':
            single(Tok::Amp, 1);
            break;
        case '=':
            single(Tok::Eq, 1);
            break;
        case '<':
            single(Tok::Lt, 1);
            break;
        case '>':
            single(Tok::Gt, 1);
            break;
        case '(':
            single(Tok::LParen, 1);
            break;
        case ')':
            single(Tok::RParen, 1);
            break;
        case ',':
            single(Tok::Comma, 1);
            break;
        case '.':
            single(Tok::Dot, 1);
            break;
        default:
            fail(pos, "unexpected character '" + std::string(1, c) + "'");
        }
    }
    token.end = pos;
    next_ = pos;
    current_ = std::move(token);
}

void Lexer::lexNumber(std::size_t& pos, Token& token) {
    std::size_t start = pos;
    bool integral = true;
    while (pos < source_.size() && isDigitChar(source_[pos]))
        ++pos;
    if (pos < source_.size() && source_[pos] == '.') {
        // A point alone makes the number a real, so "5." is read as 5.0 and not as an integer.
        integral = false;
        ++pos;
        while (pos < source_.size() && isDigitChar(source_[pos]))
            ++pos;
    }
    if (pos < source_.size() && (source_[pos] == 'e' || source_[pos] == 'E')) {
        std::size_t exponent = pos + 1;
        if (exponent < source_.size() && (source_[exponent] == '+' || source_[exponent] == '-'))
            ++exponent;
        // The exponent is taken only if a digit follows the e and its optional sign. In "2e+"
        // `pos` stays on the e, which the name check below then rejects.
        if (exponent < source_.size() && isDigitChar(source_[exponent])) {
            integral = false;
            pos = exponent;
            while (pos < source_.size() && isDigitChar(source_[pos]))
                ++pos;
        }
    }
    if (pos < source_.size() && isNameStart(static_cast<unsigned char>(source_[pos])))
        fail(pos, "a name may not start with a digit");
    token.kind = Tok::Number;
    token.text = std::string(source_.substr(start, pos - start));
    if (integral) {
        std::int64_t integer = 0;
        bool overflow = false;
        // Builds the value digit by digit: "42" goes 0, 4, 42. Once set, `overflow` stops further
        // arithmetic, and 9223372036854775808, one too large, is read as a real below.
        for (char digit : token.text) {
            overflow = overflow || __builtin_mul_overflow(integer, 10, &integer) ||
                       __builtin_add_overflow(integer, digit - '0', &integer);
        }
        if (!overflow) {
            token.value = integer;
            return;
        }
    }
    auto number = parseNumber(token.text);
    // A literal such as 1e999 is an error rather than an infinity.
    if (!number || !std::isfinite(*number))
        fail(start, "number out of range");
    token.value = *number;
}

// A quoted text from `pos` (at its opening quote); a doubled quote stands for one.
std::string Lexer::lexQuoted(std::size_t& pos, char quote, const char* what) {
    std::size_t start = pos;
    std::string text;
    ++pos;
    while (true) {
        std::size_t close = source_.find(quote, pos);
        if (close == std::string_view::npos)
            fail(start, std::string(what) + " without closing quote");
        text.append(source_.substr(pos, close - pos));
        pos = close + 1;
        // In 'it''s' the first search yields "it"; the quote right after it adds one quote and the
        // loop goes on to "s", giving "it's". For '' the first search ends at once with an empty
        // text.
        if (pos < source_.size() && source_[pos] == quote) {
            text += quote;
            ++pos;
            continue;
        }
        return text;
    }
}

} // namespace engine::detail
