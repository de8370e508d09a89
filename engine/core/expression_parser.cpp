// The expression compiler (a recursive-descent parser producing a tree of nodes), the nodes, and
// the shared parser with its current evaluation context.
#include "engine/core/error.h"
#include "engine/core/expression_internal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace engine {

namespace detail {
namespace {

// --- Nodes ---------------------------------------------------------------------------------

struct LiteralNode : Node {
    explicit LiteralNode(Value v) : value(std::move(v)) {}
    Value evaluate(EvaluationContext&) const override { return value; }
    Value value;
};

Value columnOf(EvaluationContext& context, const std::string& dataSetName,
               const ColumnCache& cache) {
    DataSet* dataSet = context.dataSet(dataSetName);
    if (!dataSet) {
        if (dataSetName.empty())
            throw UnknownNameError("the report has no main data set for the column \"" +
                                   cache.column() + "\"");
        throw UnknownNameError("unknown data set " + dataSetName);
    }
    auto index = cache.find(*dataSet);
    if (!index)
        throw UnknownNameError("data set " + dataSet->name() + " has no column \"" +
                               cache.column() + "\"");
    if (dataSet->eof())
        return {}; // no current row (an empty data set's one copy): fields read as null
    return dataSet->value(*index);
}

// A bare name: a variable, else a column of the main data set.
struct NameNode : Node {
    explicit NameNode(std::string n) : name(n), cache(std::move(n)) {}
    Value evaluate(EvaluationContext& context) const override {
        if (auto value = context.variable(name))
            return *value;
        if (DataSet* main = context.dataSet(""); main && cache.find(*main))
            return columnOf(context, "", cache);
        throw UnknownNameError("unknown variable or column " + name);
    }
    std::string name;
    ColumnCache cache;
};

// DATASET."column", DATASET.column or [column] (empty data set name: the main one).
struct FieldNode : Node {
    FieldNode(std::string set, std::string column)
        : dataSet(std::move(set)), cache(std::move(column)) {}
    Value evaluate(EvaluationContext& context) const override {
        return columnOf(context, dataSet, cache);
    }
    std::string dataSet;
    ColumnCache cache;
};

struct NegateNode : Node {
    explicit NegateNode(NodePtr o) : operand(std::move(o)) {}
    Value evaluate(EvaluationContext& context) const override {
        return negate(operand->evaluate(context));
    }
    NodePtr operand;
};

struct NotNode : Node {
    explicit NotNode(NodePtr o) : operand(std::move(o)) {}
    Value evaluate(EvaluationContext& context) const override {
        return operand->evaluate(context).toBoolean() ? 0 : 1;
    }
    NodePtr operand;
};

struct BinaryNode : Node {
    BinaryNode(BinaryOp o, NodePtr l, NodePtr r) : op(o), left(std::move(l)), right(std::move(r)) {}
    Value evaluate(EvaluationContext& context) const override {
        Value a = left->evaluate(context);
        return applyBinary(op, a, right->evaluate(context));
    }
    BinaryOp op;
    NodePtr left, right;
};

struct CompareNode : Node {
    CompareNode(CompareOp o, NodePtr l, NodePtr r)
        : op(o), left(std::move(l)), right(std::move(r)) {}
    Value evaluate(EvaluationContext& context) const override {
        Value a = left->evaluate(context);
        return applyCompare(op, a, right->evaluate(context)) ? 1 : 0;
    }
    CompareOp op;
    NodePtr left, right;
};

struct LogicNode : Node {
    LogicNode(bool isAnd, NodePtr l, NodePtr r)
        : conjunction(isAnd), left(std::move(l)), right(std::move(r)) {}
    Value evaluate(EvaluationContext& context) const override {
        bool a = left->evaluate(context).toBoolean();
        if (conjunction ? !a : a)
            return a ? 1 : 0;
        return right->evaluate(context).toBoolean() ? 1 : 0;
    }
    bool conjunction;
    NodePtr left, right;
};

struct IfNode : Node {
    IfNode(NodePtr c, NodePtr t, NodePtr e)
        : condition(std::move(c)), then(std::move(t)), otherwise(std::move(e)) {}
    Value evaluate(EvaluationContext& context) const override {
        return condition->evaluate(context).toBoolean() ? then->evaluate(context)
                                                        : otherwise->evaluate(context);
    }
    NodePtr condition, then, otherwise;
};

struct BuiltInNode : Node {
    BuiltInNode(const BuiltIn& f, std::vector<NodePtr> a) : function(f), arguments(std::move(a)) {}
    Value evaluate(EvaluationContext& context) const override {
        std::vector<Value> values;
        values.reserve(arguments.size());
        for (const NodePtr& argument : arguments)
            values.push_back(argument->evaluate(context));
        return function.call(values);
    }
    const BuiltIn& function;
    std::vector<NodePtr> arguments;
};

// A function that is not built in: the host's user-function event decides.
struct UserFunctionNode : Node {
    UserFunctionNode(std::string name, std::array<std::string, 3> texts)
        : upperName(std::move(name)), argumentTexts(std::move(texts)) {}
    Value evaluate(EvaluationContext& context) const override {
        Value result;
        if (!context.callFunction(upperName, argumentTexts, result))
            throw Error(ErrorKind::UnknownFunction, "unknown function " + upperName);
        return result;
    }
    std::string upperName;
    std::array<std::string, 3> argumentTexts;
};

// --- Lexer ---------------------------------------------------------------------------------

enum class Tok {
    End,
    Number,
    String,
    Date,
    Name,
    QuotedName, // "column"
    Bracket,    // [column]
    Plus,
    Minus,
    Star,
    Slash,
    Amp,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    LParen,
    RParen,
    Comma,
    Dot,
};

struct Token {
    Tok kind = Tok::End;
    std::size_t start = 0; // byte offset in the source
    std::size_t end = 0;
    std::string text; // name, string content, quoted name, bracket content, number text
    Value value;      // numbers and dates
};

bool isNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool isNameChar(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '#';
}
bool isDigitChar(char c) {
    return c >= '0' && c <= '9';
}

constexpr int kMaxNesting = 200;

class Compiler {
public:
    explicit Compiler(std::string_view source) : source_(source) { advance(); }

    NodePtr compileAll() {
        if (current_.kind == Tok::End)
            return std::make_unique<LiteralNode>(Value());
        NodePtr node = parseOr();
        if (current_.kind != Tok::End)
            fail(current_.start, "unexpected " + describe(current_));
        return node;
    }

private:
    [[noreturn]] void fail(std::size_t position, const std::string& message) const {
        std::string quoted(source_.substr(0, 80));
        if (source_.size() > 80)
            quoted += "...";
        throw SyntaxError("syntax error in expression \"" + quoted + "\" at position " +
                          std::to_string(position + 1) + ": " + message);
    }

    static std::string describe(const Token& token) {
        switch (token.kind) {
        case Tok::End:
            return "end of expression";
        case Tok::Name:
            return "name " + token.text;
        case Tok::Number:
            return "number " + token.text;
        case Tok::String:
            return "text literal";
        default:
            return "\"" + token.text + "\"";
        }
    }

    // Reads the next token into current_.
    void advance() {
        std::size_t pos = next_;
        while (pos < source_.size() && isBlank(source_[pos]))
            ++pos;
        Token token;
        token.start = pos;
        if (pos >= source_.size()) {
            token.kind = Tok::End;
            token.end = pos;
            current_ = std::move(token);
            next_ = pos;
            return;
        }
        char c = source_[pos];
        auto single = [&](Tok kind, std::size_t length) {
            token.kind = kind;
            token.text = std::string(source_.substr(pos, length));
            pos += length;
        };
        if (isDigitChar(c) ||
            (c == '.' && pos + 1 < source_.size() && isDigitChar(source_[pos + 1]))) {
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
            std::size_t close = source_.find(']', pos + 1);
            if (close == std::string_view::npos)
                fail(pos, "[ without closing ]");
            token.kind = Tok::Bracket;
            token.text = std::string(source_.substr(pos + 1, close - pos - 1));
            pos = close + 1;
        } else if (c == '<' && pos + 1 < source_.size() && source_[pos + 1] == '>') {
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

    void lexNumber(std::size_t& pos, Token& token) {
        std::size_t start = pos;
        bool integral = true;
        while (pos < source_.size() && isDigitChar(source_[pos]))
            ++pos;
        if (pos < source_.size() && source_[pos] == '.') {
            integral = false;
            ++pos;
            while (pos < source_.size() && isDigitChar(source_[pos]))
                ++pos;
        }
        if (pos < source_.size() && (source_[pos] == 'e' || source_[pos] == 'E')) {
            std::size_t exponent = pos + 1;
            if (exponent < source_.size() && (source_[exponent] == '+' || source_[exponent] == '-'))
                ++exponent;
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
        if (!number || !std::isfinite(*number))
            fail(start, "number out of range");
        token.value = *number;
    }

    std::string lexQuoted(std::size_t& pos, char quote, const char* what) {
        std::size_t start = pos;
        std::string text;
        ++pos;
        while (true) {
            if (pos >= source_.size())
                fail(start, std::string(what) + " without closing quote");
            if (source_[pos] == quote) {
                if (pos + 1 < source_.size() && source_[pos + 1] == quote) {
                    text += quote;
                    pos += 2;
                    continue;
                }
                ++pos;
                return text;
            }
            text += source_[pos++];
        }
    }

    bool isKeyword(const char* keyword) const {
        return current_.kind == Tok::Name && equalsIgnoringCase(current_.text, keyword);
    }

    void expect(Tok kind, const char* what) {
        if (current_.kind != kind)
            fail(current_.start, std::string("expected ") + what + ", found " + describe(current_));
        advance();
    }

    struct DepthGuard {
        explicit DepthGuard(Compiler& c) : compiler(c) {
            if (++compiler.depth_ > kMaxNesting)
                compiler.fail(compiler.current_.start, "expression nested too deeply");
        }
        ~DepthGuard() { --compiler.depth_; }
        Compiler& compiler;
    };

    NodePtr parseOr() {
        DepthGuard guard(*this);
        NodePtr left = parseAnd();
        while (isKeyword("OR")) {
            advance();
            left = std::make_unique<LogicNode>(false, std::move(left), parseAnd());
        }
        return left;
    }

    NodePtr parseAnd() {
        NodePtr left = parseNot();
        while (isKeyword("AND")) {
            advance();
            left = std::make_unique<LogicNode>(true, std::move(left), parseNot());
        }
        return left;
    }

    NodePtr parseNot() {
        if (isKeyword("NOT")) {
            DepthGuard guard(*this);
            advance();
            return std::make_unique<NotNode>(parseNot());
        }
        return parseComparison();
    }

    NodePtr parseComparison() {
        NodePtr left = parseConcat();
        while (true) {
            CompareOp op;
            switch (current_.kind) {
            case Tok::Eq:
                op = CompareOp::Equal;
                break;
            case Tok::Ne:
                op = CompareOp::NotEqual;
                break;
            case Tok::Lt:
                op = CompareOp::Less;
                break;
            case Tok::Gt:
                op = CompareOp::Greater;
                break;
            case Tok::Le:
                op = CompareOp::LessEqual;
                break;
            case Tok::Ge:
                op = CompareOp::GreaterEqual;
                break;
            default:
                return left;
            }
            advance();
            left = std::make_unique<CompareNode>(op, std::move(left), parseConcat());
        }
    }

    NodePtr parseConcat() {
        NodePtr left = parseAdditive();
        while (current_.kind == Tok::Amp) {
            advance();
            left = std::make_unique<BinaryNode>(BinaryOp::Concat, std::move(left), parseAdditive());
        }
        return left;
    }

    NodePtr parseAdditive() {
        NodePtr left = parseMultiplicative();
        while (current_.kind == Tok::Plus || current_.kind == Tok::Minus) {
            BinaryOp op = current_.kind == Tok::Plus ? BinaryOp::Add : BinaryOp::Subtract;
            advance();
            left = std::make_unique<BinaryNode>(op, std::move(left), parseMultiplicative());
        }
        return left;
    }

    NodePtr parseMultiplicative() {
        NodePtr left = parseUnary();
        while (true) {
            BinaryOp op;
            if (current_.kind == Tok::Star)
                op = BinaryOp::Multiply;
            else if (current_.kind == Tok::Slash)
                op = BinaryOp::Divide;
            else if (isKeyword("DIV"))
                op = BinaryOp::IntDivide;
            else if (isKeyword("MOD"))
                op = BinaryOp::Modulo;
            else
                return left;
            advance();
            left = std::make_unique<BinaryNode>(op, std::move(left), parseUnary());
        }
    }

    NodePtr parseUnary() {
        if (current_.kind == Tok::Minus || current_.kind == Tok::Plus) {
            DepthGuard guard(*this);
            bool minus = current_.kind == Tok::Minus;
            advance();
            NodePtr operand = parseUnary();
            if (!minus)
                return operand;
            return std::make_unique<NegateNode>(std::move(operand));
        }
        return parsePrimary();
    }

    NodePtr parsePrimary() {
        Token token = current_;
        switch (token.kind) {
        case Tok::Number:
        case Tok::Date:
            advance();
            return std::make_unique<LiteralNode>(token.value);
        case Tok::String:
            advance();
            return std::make_unique<LiteralNode>(Value(token.text));
        case Tok::Bracket:
            advance();
            return std::make_unique<FieldNode>("", token.text);
        case Tok::LParen: {
            DepthGuard guard(*this);
            advance();
            NodePtr inner = parseOr();
            expect(Tok::RParen, "\")\"");
            return inner;
        }
        case Tok::Name:
            return parseName();
        case Tok::QuotedName:
            fail(token.start, "a double-quoted column name must follow a data set name and a dot "
                              "(DSREPORT.\"column\")");
        default:
            fail(token.start, "expected a value, found " + describe(token));
        }
    }

    NodePtr parseName() {
        Token name = current_;
        std::string upper = upperAscii(name.text);
        if (upper == "TRUE" || upper == "FALSE") {
            advance();
            return std::make_unique<LiteralNode>(Value(upper == "TRUE" ? 1 : 0));
        }
        if (upper == "NULL") {
            advance();
            return std::make_unique<LiteralNode>(Value());
        }
        if (upper == "AND" || upper == "OR" || upper == "NOT" || upper == "DIV" || upper == "MOD")
            fail(name.start, "expected a value, found the keyword " + upper);
        advance();
        if (current_.kind == Tok::Dot) {
            advance();
            if (current_.kind != Tok::QuotedName && current_.kind != Tok::Name)
                fail(current_.start, "expected a column name after \"" + name.text + ".\"");
            std::string column = current_.text;
            advance();
            return std::make_unique<FieldNode>(name.text, column);
        }
        if (current_.kind == Tok::LParen)
            return parseCall(name, upper);
        return std::make_unique<NameNode>(name.text);
    }

    NodePtr parseCall(const Token& name, const std::string& upper) {
        DepthGuard guard(*this);
        advance(); // (
        std::vector<NodePtr> arguments;
        std::vector<std::string> texts;
        if (current_.kind != Tok::RParen) {
            while (true) {
                std::size_t start = current_.start;
                arguments.push_back(parseOr());
                std::size_t end = current_.start;
                std::string_view text = source_.substr(start, end - start);
                while (!text.empty() && isBlank(text.back()))
                    text.remove_suffix(1);
                texts.emplace_back(text);
                if (current_.kind != Tok::Comma)
                    break;
                advance();
            }
        }
        expect(Tok::RParen, "\",\" or \")\"");
        int count = static_cast<int>(arguments.size());
        if (upper == "IF") {
            if (count != 3)
                fail(name.start, "IF takes three arguments (condition, then, else)");
            return std::make_unique<IfNode>(std::move(arguments[0]), std::move(arguments[1]),
                                            std::move(arguments[2]));
        }
        if (const BuiltIn* builtIn = findBuiltIn(upper)) {
            if (count < builtIn->minArguments || count > builtIn->maxArguments) {
                std::string range = builtIn->minArguments == builtIn->maxArguments
                                        ? std::to_string(builtIn->minArguments)
                                        : std::to_string(builtIn->minArguments) + " to " +
                                              std::to_string(builtIn->maxArguments);
                fail(name.start,
                     upper + " takes " + range + " argument(s), not " + std::to_string(count));
            }
            return std::make_unique<BuiltInNode>(*builtIn, std::move(arguments));
        }
        if (count > 3)
            fail(name.start, "the function " + upper +
                                 " is not built in, and a report function "
                                 "takes at most three arguments");
        std::array<std::string, 3> argumentTexts;
        for (std::size_t i = 0; i < texts.size(); ++i)
            argumentTexts[i] = std::move(texts[i]);
        return std::make_unique<UserFunctionNode>(upper, std::move(argumentTexts));
    }

    std::string_view source_;
    std::size_t next_ = 0;
    Token current_;
    int depth_ = 0;
};

thread_local EvaluationContext* currentContextOfThread = nullptr;

// The local date and time now, from the C library's view of the local time zone.
DateTime localNow() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    auto millisecond = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    return makeDateTime(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                        static_cast<unsigned>(local.tm_min),
                        static_cast<unsigned>(std::min(local.tm_sec, 59)),
                        static_cast<unsigned>(millisecond < 0 ? 0 : millisecond));
}

} // namespace

std::optional<Value> builtInVariableOfClock(const std::string& upper) {
    using namespace std::chrono;
    if (upper != "DATE" && upper != "TIME" && upper != "NOW")
        return std::nullopt;
    DateTime now = localNow();
    auto day = floor<days>(now);
    if (upper == "DATE")
        return Value(DateTime(day));
    if (upper == "TIME")
        return Value(DateTime(local_days(year(1899) / December / 30)) + (now - day));
    return Value(now);
}

} // namespace detail

Value Expression::evaluate(EvaluationContext& context) const {
    return root_ ? root_->evaluate(context) : Value();
}

Expression Parser::compile(std::string_view text) const {
    detail::Compiler compiler(text);
    Expression expression;
    expression.root_ = compiler.compileAll();
    return expression;
}

Value Parser::evaluate(std::string_view text) {
    EvaluationContext* context = currentContext();
    if (context)
        return evaluate(text, *context);
    BasicContext basic;
    return evaluate(text, basic);
}

Value Parser::evaluate(std::string_view text, EvaluationContext& context) {
    return compile(text).evaluate(context);
}

EvaluationContext* Parser::currentContext() const {
    return detail::currentContextOfThread;
}

Parser::ContextScope::ContextScope(Parser&, EvaluationContext& context)
    : previous_(detail::currentContextOfThread) {
    detail::currentContextOfThread = &context;
}

Parser::ContextScope::~ContextScope() {
    detail::currentContextOfThread = previous_;
}

Parser& sharedParser() {
    static Parser parser;
    return parser;
}

std::optional<Value> BasicContext::variable(std::string_view name) {
    std::string upper = detail::upperAscii(name);
    if (auto clock = detail::builtInVariableOfClock(upper))
        return clock;
    if (upper == "REPORTNAME")
        return Value(std::string());
    if (upper == "PAGE#" || upper == "TOTALPAGES")
        return Value(0);
    return std::nullopt;
}

DataSet* BasicContext::dataSet(std::string_view) {
    return nullptr;
}

bool BasicContext::callFunction(const std::string&, const std::array<std::string, 3>&, Value&) {
    return false;
}

} // namespace engine
