// Texts with [expression] parts.
#include "engine/core/error.h"
#include "engine/core/expression_internal.h"

namespace engine {

namespace {

// The offset of the "]" that closes the "[" at `open`, skipping nested brackets and quoted
// texts; npos when there is none.
std::size_t matchingBracket(std::string_view text, std::size_t open) {
    // Expects `open` to stand on a "[", which brings the depth to 1; the result is the offset
    // where it first falls back to 0. In "[a[1]]" the depth runs 1, 2, 1, 0 and the result is 5.
    // Brackets inside quotes don't count, so "[f(']')]" ends at its last bracket.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0; // a doubled quote reopens at once, which comes out the same
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (--depth == 0)
                return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

// Walks the text once: bracket contents become expression or column parts, the rest literals. A
// "[" without its end fails here, while content that doesn't compile is kept as a column name, and
// its syntax error is held back until evaluate() finds no such column.
TextTemplate Parser::compileText(std::string_view text) const {
    auto parts = std::make_shared<std::vector<detail::TextPart>>();
    auto addLiteral = [&](std::string_view literal) {
        // Empty pieces leave no part, so "[x]" compiles to exactly one part, which
        // soleExpression() depends on.
        if (literal.empty())
            return;
        if (!parts->empty() && parts->back().kind == detail::TextPart::Kind::Literal)
            parts->back().text += literal;
        else
            parts->push_back({detail::TextPart::Kind::Literal, std::string(literal), {}, {}, {}});
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('[', pos);
        if (open == std::string_view::npos) {
            addLiteral(text.substr(pos));
            break;
        }
        addLiteral(text.substr(pos, open - pos));
        std::size_t close = matchingBracket(text, open);
        if (close == std::string_view::npos) {
            // At most 40 bytes are quoted, from the bracket on; the position in the message counts
            // from 1.
            std::string quoted(text.substr(open, 40));
            throw SyntaxError("syntax error in text: \"[\" at position " +
                              std::to_string(open + 1) + " has no matching \"]\" (" + quoted + ")");
        }
        std::string_view content = text.substr(open + 1, close - open - 1);
        detail::TextPart part;
        try {
            part.kind = detail::TextPart::Kind::Expression;
            part.expression = compile(content);
        } catch (const SyntaxError& error) {
            // Not an expression: it may still name a column ("[Unit price]").
            part.kind = detail::TextPart::Kind::Column;
            // compile() threw before the assignment, so part.expression is still the default one.
            // The name is copied because `content` is only a view into the caller's text.
            part.text = std::string(content);
            part.syntaxError = error.what();
            part.cache = std::make_shared<detail::ColumnCache>(part.text);
        }
        parts->push_back(std::move(part));
        pos = close + 1;
    }
    TextTemplate compiled;
    compiled.parts_ = std::move(parts);
    return compiled;
}

// Column parts count as well, since their text also comes from the data.
bool TextTemplate::hasExpressions() const {
    if (!parts_)
        return false;
    for (const auto& part : *parts_) {
        if (part.kind != detail::TextPart::Kind::Literal)
            return true;
    }
    return false;
}

// The calls come in text order, and repeated ones stay repeated.
std::vector<const AggregateCall*> TextTemplate::aggregates() const {
    std::vector<const AggregateCall*> calls;
    if (!parts_)
        return calls;
    for (const auto& part : *parts_) {
        std::vector<const AggregateCall*> ofPart = part.expression.aggregates();
        calls.insert(calls.end(), ofPart.begin(), ofPart.end());
    }
    return calls;
}

std::vector<FieldReference> TextTemplate::fields() const {
    std::vector<FieldReference> fields;
    if (!parts_)
        return fields;
    for (const auto& part : *parts_) {
        // The data set name stays empty, matching evaluate(), which looks the column up in the
        // data set it gets for "".
        if (part.kind == detail::TextPart::Kind::Column) {
            fields.push_back({"", part.text, false});
        } else if (part.kind == detail::TextPart::Kind::Expression) {
            std::vector<FieldReference> ofPart = part.expression.fields();
            fields.insert(fields.end(), ofPart.begin(), ofPart.end());
        }
    }
    return fields;
}

// A literal beside the brackets, even one blank, is a second part: "[x]" gives its expression,
// "[x] " gives nullopt. A lone column part gives nullopt too.
std::optional<Expression> TextTemplate::soleExpression() const {
    if (!parts_ || parts_->size() != 1 ||
        parts_->front().kind != detail::TextPart::Kind::Expression)
        return std::nullopt;
    return parts_->front().expression;
}

// Pairs each column name with the error that evaluate() throws when the column can't be found.
std::vector<TextTemplate::ColumnPart> TextTemplate::columnParts() const {
    std::vector<ColumnPart> columns;
    if (!parts_)
        return columns;
    for (const auto& part : *parts_) {
        if (part.kind == detail::TextPart::Kind::Column)
            columns.push_back({part.text, part.syntaxError});
    }
    return columns;
}

// `escape` may be null and is applied to values only; literals reach the result as written, so
// markup in them stays markup.
std::string TextTemplate::evaluate(EvaluationContext& context,
                                   std::string (*escape)(std::string_view)) const {
    std::string text;
    if (!parts_)
        return text;
    for (const auto& part : *parts_) {
        switch (part.kind) {
        case detail::TextPart::Kind::Literal:
            text += part.text;
            break;
        case detail::TextPart::Kind::Expression: {
            std::string value = part.expression.evaluate(context).toText();
            text += escape ? escape(value) : value;
            break;
        }
        case detail::TextPart::Kind::Column: {
            DataSet* main = context.dataSet("");
            // A missing data set is handled like a missing column. Once `index` is set, `main`
            // can't be null, which the eof() and value() calls below rely on.
            auto index = main ? part.cache->find(*main) : std::nullopt;
            if (!index)
                throw SyntaxError(part.syntaxError);
            // No current row (an empty data set's one copy): the field reads as null.
            std::string value = main->eof() ? std::string() : main->value(*index).toText();
            text += escape ? escape(value) : value;
            break;
        }
        }
    }
    return text;
}

} // namespace engine
