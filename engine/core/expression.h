// Report expressions and the process-wide shared parser.
//
// The grammar is described in engine/README.md. In short: numbers, 'texts' ('' is a quote),
// #YYYY-MM-DD[ HH:MM[:SS[.fff]]]# dates, + - * / DIV MOD, & (concatenation), = <> < > <= >=,
// NOT AND OR, parentheses, report variables (REPORTNAME, PAGE#, TOTALPAGES, DATE, TIME, ...),
// data fields DSREPORT."column" or DSREPORT.column, the main data set's columns as [column] or a
// bare name (the context decides which data set "" is: a detail band puts its rows first), and
// function calls NAME(arg, ...). Names of functions, variables and keywords ignore ASCII case.
//
// Evaluation needs an EvaluationContext: it supplies variables, data sets and the host's
// user functions. While a report is being prepared its context is the shared parser's current
// context, so that a host's user-function handler can evaluate argument texts with
// sharedParser().evaluate(text) and see the current row.
#pragma once

#include "engine/core/value.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class DataSet;
class EvaluationContext;

// A call of an aggregate in a compiled expression: SUM(x), COUNT(), COUNT(x), AVG(x), MIN(x),
// MAX(x) (MIN and MAX with two arguments are the ordinary functions). Its value comes from the
// context, which feeds it the rows of its scope (the bands decide which rows those are).
class AggregateCall {
public:
    enum class Function { Sum, Count, Avg, Min, Max };
    virtual ~AggregateCall() = default;
    virtual Function function() const = 0;
    virtual const std::string& upperName() const = 0;
    // COUNT() has none: it counts rows.
    virtual bool hasArgument() const = 0;
    // The argument's value for the row the context is on.
    virtual Value argument(EvaluationContext& context) const = 0;
    // The data sets whose fields the argument names as DATASET."column" (bare names not
    // included), as written.
    virtual std::vector<std::string> argumentDataSets() const = 0;
};

// What an expression can see while it runs.
class EvaluationContext {
public:
    virtual ~EvaluationContext() = default;

    // A report or host variable by name (ASCII case ignored), or nullopt when there is none.
    virtual std::optional<Value> variable(std::string_view name) = 0;
    // A data set by name (ASCII case ignored); the empty name asks for the main data set.
    // nullptr when there is none.
    virtual DataSet* dataSet(std::string_view name) = 0;
    // The user-function event: a call of a function that is not built in. `upperName` is the
    // name upper-cased (ASCII letters), `argumentTexts` the texts of up to three arguments as
    // written (trimmed, not evaluated; missing ones empty). Returns false when nobody gave the
    // call a value (the caller then raises "unknown function").
    virtual bool callFunction(const std::string& upperName,
                              const std::array<std::string, 3>& argumentTexts, Value& result) = 0;
    // The value of an aggregate call for the rows of its scope, or nullopt when this context
    // keeps no rows for it; the call is then handed to callFunction as a user function, as it
    // was before aggregates existed (a host may define SUM).
    virtual std::optional<Value> aggregate(const AggregateCall&) { return std::nullopt; }
};

// The context used when none is current: the variables DATE, TIME and NOW (current local time),
// REPORTNAME "", PAGE# and TOTALPAGES 0; no data sets; no user functions.
class BasicContext : public EvaluationContext {
public:
    std::optional<Value> variable(std::string_view name) override;
    DataSet* dataSet(std::string_view name) override;
    bool callFunction(const std::string& upperName, const std::array<std::string, 3>& argumentTexts,
                      Value& result) override;
};

namespace detail {
struct Node;
struct TextPart;
struct ShapeBuilder;
} // namespace detail

struct ExpressionShape;

// A data field an expression reads, as written: DATASET."column" or DATASET.column (`dataSet`
// as written), [column] (`dataSet` empty: the main data set, or a detail band's rows) or a bare
// name (`bareName`; it may also be a variable). The arguments of functions that are not built in
// are texts the host evaluates itself, so their fields are not listed.
struct FieldReference {
    std::string dataSet;
    std::string column;
    bool bareName = false;
    friend bool operator==(const FieldReference&, const FieldReference&) = default;
};

// A compiled expression. Cheap to copy (shares its tree); evaluate from one thread at a time.
class Expression {
public:
    Expression() = default; // evaluates to null
    Value evaluate(EvaluationContext& context) const;
    // The aggregate calls in this expression (they live as long as any copy of it).
    std::vector<const AggregateCall*> aggregates() const;
    // The data fields the expression reads, in the order written (repeats included).
    std::vector<FieldReference> fields() const;
    // The top of the expression's tree, for writers that translate expressions (a workbook's
    // formulas); its operands are expressions of their own that share this one's tree.
    ExpressionShape shape() const;

private:
    friend class Parser;
    friend struct detail::ShapeBuilder;
    std::shared_ptr<const detail::Node> root_;
    std::shared_ptr<const std::vector<const AggregateCall*>> aggregates_; // null when none
};

// The top node of a compiled expression. Only what a translation into another language needs is
// told apart; everything else is Other.
struct ExpressionShape {
    enum class Kind {
        Other,
        Literal,    // a number, text or date literal: `literal`
        Field,      // DATASET."column", [column] or a bare name (which may be a variable)
        Negate,     // -operands[0]
        Arithmetic, // operands[0] operators[0] operands[1] ...; operators are + - * /
        BuiltIn,    // a built-in function (`function`, upper case) of `operands`
        Aggregate,  // `aggregate`; operands[0] is its argument (none for COUNT())
    };
    Kind kind = Kind::Other;
    Value literal;
    std::string dataSet; // Field: "" for [column] and bare names
    std::string column;  // Field
    bool bareName = false;
    std::vector<char> operators;
    std::string function;
    const AggregateCall* aggregate = nullptr;
    std::vector<Expression> operands;
};

// A compiled text with [expression] parts, as held by text, rich text and rounded-rectangle
// objects. A part runs from "[" to the matching "]" (nested brackets and quoted texts inside
// are skipped). Its content is an expression; when the content does not parse as one but is
// exactly the name of a column of the main data set ("[Unit price]"), it is that column.
// An unmatched "[" is a syntax error; a "]" outside a part is literal text.
class TextTemplate {
public:
    TextTemplate() = default;
    // Whether the text has any part at all (otherwise evaluate() returns it unchanged).
    bool hasExpressions() const;
    // The parts that are no expression and so must name a column of the main data set, each
    // with the syntax error that evaluating it raises when there is no such column.
    struct ColumnPart {
        std::string column;
        std::string syntaxError;
    };
    std::vector<ColumnPart> columnParts() const;
    // The aggregate calls in all parts.
    std::vector<const AggregateCall*> aggregates() const;
    // The data fields all parts read; a part that is no expression reads its text as a column
    // of the main data set.
    std::vector<FieldReference> fields() const;
    // The expression when the whole text is one [expression] part, else nullopt.
    std::optional<Expression> soleExpression() const;
    // The text with each part replaced by its value as text; `escape` (when given) is applied to
    // each value, e.g. HTML escaping for rich text.
    std::string evaluate(EvaluationContext& context,
                         std::string (*escape)(std::string_view) = nullptr) const;

private:
    friend class Parser;
    std::shared_ptr<const std::vector<detail::TextPart>> parts_;
};

class Parser {
public:
    // Compiles; throws SyntaxError with the position of the fault.
    Expression compile(std::string_view text) const;
    TextTemplate compileText(std::string_view text) const;

    // Compiles and evaluates in the current context (the report being prepared, or a
    // BasicContext when none is). An empty or blank text evaluates to null.
    Value evaluate(std::string_view text);
    Value evaluate(std::string_view text, EvaluationContext& context);

    // The innermost context made current by a ContextScope on this thread, or nullptr.
    EvaluationContext* currentContext() const;

    // Makes a context current for its lifetime; scopes nest.
    class ContextScope {
    public:
        ContextScope(Parser& parser, EvaluationContext& context);
        ~ContextScope();
        ContextScope(const ContextScope&) = delete;
        ContextScope& operator=(const ContextScope&) = delete;

    private:
        EvaluationContext* previous_;
    };
};

// The one parser of the process.
Parser& sharedParser();

// Writes a value as an expression literal that evaluates to it again: 'text' with doubled
// quotes, numbers, #date# literals, NULL. Blobs become their text.
std::string toExpressionLiteral(const Value& value);

// Escapes & < > " for insertion into HTML.
std::string escapeHtml(std::string_view text);

// The number and date formatters behind FORMATFLOAT and FORMATDATETIME (README describes the
// format letters). They throw Error (Evaluation) for a format they cannot use.
std::string formatFloat(std::string_view format, double number);
std::string formatDateTimeAs(std::string_view format, DateTime dateTime);

} // namespace engine
