// The expression compiler (a recursive-descent parser producing a tree of nodes), the nodes, and
// the shared parser with its current evaluation context.
#include "engine/core/error.h"
#include "engine/core/expression_internal.h"
#include "engine/core/expression_lexer_internal.h"
#include "engine/core/places.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_map>

namespace engine {

namespace detail {
namespace {

// --- Nodes ---------------------------------------------------------------------------------

struct LiteralNode : Node {
    explicit LiteralNode(Value v) : value(std::move(v)) {}
    Value evaluate(EvaluationContext&) const override { return value; }
    void describe(ExpressionShape& shape, const std::shared_ptr<const Node>&) const override {
        shape.kind = ExpressionShape::Kind::Literal;
        shape.literal = value;
    }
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
        throw UnknownNameError(dataSet->noColumnMessage(cache.column()));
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
        DataSet* main = context.dataSet("");
        if (main && cache.find(*main))
            return columnOf(context, "", cache);
        // Say which data sets were searched (in a detail band, its rows and the master's).
        throw UnknownNameError(
            unknownNameMessage(name, main ? main->noColumnMessage(name) : std::string()));
    }
    void addFields(std::vector<FieldReference>& fields) const override {
        fields.push_back({"", name, true});
    }
    void describe(ExpressionShape& shape, const std::shared_ptr<const Node>&) const override {
        shape.kind = ExpressionShape::Kind::Field;
        shape.column = name;
        shape.bareName = true;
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
    void addFields(std::vector<FieldReference>& fields) const override {
        fields.push_back({dataSet, cache.column(), false});
    }
    void describe(ExpressionShape& shape, const std::shared_ptr<const Node>&) const override {
        shape.kind = ExpressionShape::Kind::Field;
        shape.dataSet = dataSet;
        shape.column = cache.column();
    }
    std::string dataSet;
    ColumnCache cache;
};

struct NegateNode : Node {
    explicit NegateNode(NodePtr o) : operand(std::move(o)) {}
    Value evaluate(EvaluationContext& context) const override {
        return negate(operand->evaluate(context));
    }
    void addFields(std::vector<FieldReference>& fields) const override {
        operand->addFields(fields);
    }
    void describe(ExpressionShape& shape, const std::shared_ptr<const Node>& tree) const override {
        shape.kind = ExpressionShape::Kind::Negate;
        shape.operands.push_back(ShapeBuilder::operand(tree, *operand));
    }
    NodePtr operand;
};

struct NotNode : Node {
    explicit NotNode(NodePtr o) : operand(std::move(o)) {}
    Value evaluate(EvaluationContext& context) const override {
        return operand->evaluate(context).toBoolean() ? 0 : 1;
    }
    void addFields(std::vector<FieldReference>& fields) const override {
        operand->addFields(fields);
    }
    NodePtr operand;
};

// A run of operators of one precedence level, applied from left to right:
// ((first op1 operand1) op2 operand2) ... Kept flat, so that evaluating and destroying a chain
// as long as "1+1+...+1" takes no recursion at all.
struct ChainNode : Node {
    // Applies one operator: result = result op right.
    using Apply = void (*)(Value& result, const Value& right);
    struct Step {
        Apply apply;
        NodePtr operand;
    };
    explicit ChainNode(NodePtr f) : first(std::move(f)) {}
    Value evaluate(EvaluationContext& context) const override {
        Value result = first->evaluate(context);
        for (const Step& step : steps)
            step.apply(result, step.operand->evaluate(context));
        return result;
    }
    void addFields(std::vector<FieldReference>& fields) const override {
        first->addFields(fields);
        for (const Step& step : steps)
            step.operand->addFields(fields);
    }
    void describe(ExpressionShape& shape, const std::shared_ptr<const Node>& tree) const override;
    NodePtr first;
    std::vector<Step> steps;
};

// a AND b AND ... or a OR b OR ...: evaluates from the left only until the result is known.
struct LogicChainNode : Node {
    explicit LogicChainNode(bool isAnd) : conjunction(isAnd) {}
    Value evaluate(EvaluationContext& context) const override {
        for (const NodePtr& operand : operands) {
            if (operand->evaluate(context).toBoolean() != conjunction)
                return conjunction ? 0 : 1;
        }
        return conjunction ? 1 : 0;
    }
    void addFields(std::vector<FieldReference>& fields) const override {
        for (const NodePtr& operand : operands)
            operand->addFields(fields);
    }
    bool conjunction;
    std::vector<NodePtr> operands;
};

struct IfNode : Node {
    IfNode(NodePtr c, NodePtr t, NodePtr e)
        : condition(std::move(c)), then(std::move(t)), otherwise(std::move(e)) {}
    Value evaluate(EvaluationContext& context) const override {
        return condition->evaluate(context).toBoolean() ? then->evaluate(context)
                                                        : otherwise->evaluate(context);
    }
    void addFields(std::vector<FieldReference>& fields) const override {
        condition->addFields(fields);
        then->addFields(fields);
        otherwise->addFields(fields);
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
    void addFields(std::vector<FieldReference>& fields) const override {
        for (const NodePtr& argument : arguments)
            argument->addFields(fields);
    }
    void describe(ExpressionShape& shape, const std::shared_ptr<const Node>& tree) const override {
        shape.kind = ExpressionShape::Kind::BuiltIn;
        shape.function = function.name;
        for (const NodePtr& argument : arguments)
            shape.operands.push_back(ShapeBuilder::operand(tree, *argument));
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

// SUM(x), COUNT([x]), AVG(x), MIN(x), MAX(x): the context keeps their rows. A context that keeps
// none hands the call to the user-function event, as any unknown function.
struct AggregateNode : Node, AggregateCall {
    AggregateNode(Function f, std::string name, NodePtr a, std::array<std::string, 3> texts)
        : kind(f), upper(std::move(name)), argumentNode(std::move(a)),
          argumentTexts(std::move(texts)) {}
    Value evaluate(EvaluationContext& context) const override {
        if (std::optional<Value> value = context.aggregate(*this))
            return std::move(*value);
        Value result;
        if (!context.callFunction(upper, argumentTexts, result))
            throw Error(ErrorKind::UnknownFunction,
                        "unknown function " + upper +
                            " (aggregates over rows are available in the bands of a banded page)");
        return result;
    }
    Function function() const override { return kind; }
    const std::string& upperName() const override { return upper; }
    bool hasArgument() const override { return argumentNode != nullptr; }
    Value argument(EvaluationContext& context) const override {
        return argumentNode ? argumentNode->evaluate(context) : Value(1);
    }
    void addFields(std::vector<FieldReference>& fields) const override {
        if (argumentNode)
            argumentNode->addFields(fields);
    }
    std::vector<std::string> argumentDataSets() const override {
        std::vector<FieldReference> fields;
        addFields(fields);
        std::vector<std::string> names;
        for (FieldReference& field : fields)
            if (!field.dataSet.empty())
                names.push_back(std::move(field.dataSet));
        return names;
    }
    void describe(ExpressionShape& shape, const std::shared_ptr<const Node>& tree) const override {
        shape.kind = ExpressionShape::Kind::Aggregate;
        shape.aggregate = this;
        if (argumentNode)
            shape.operands.push_back(ShapeBuilder::operand(tree, *argumentNode));
    }
    Function kind;
    std::string upper;
    NodePtr argumentNode;
    std::array<std::string, 3> argumentTexts;
};

// The aggregate that a call of this name with `count` arguments is, if any.
std::optional<AggregateCall::Function> aggregateOf(const std::string& upper, int count) {
    using F = AggregateCall::Function;
    if (upper == "COUNT" && count <= 1)
        return F::Count;
    if (count != 1)
        return std::nullopt;
    if (upper == "SUM")
        return F::Sum;
    if (upper == "AVG")
        return F::Avg;
    if (upper == "MIN")
        return F::Min;
    if (upper == "MAX")
        return F::Max;
    return std::nullopt;
}

// Levels of brackets, calls, signs and NOT inside each other; one more is a syntax error. At
// this depth the worst mix of operators needs about 130 KB of stack to parse, evaluate and free
// (300 KB under AddressSanitizer).
constexpr int kMaxNesting = 100;

// Binding strength of the binary operators, loosest first. NOT is a prefix that binds looser
// than the comparisons: NOT a = b is NOT (a = b).
constexpr int kOrLevel = 0;
constexpr int kAndLevel = 1;
constexpr int kCompareLevel = 2;
constexpr int kConcatLevel = 3;
constexpr int kAdditiveLevel = 4;
constexpr int kMultiplicativeLevel = 5;

template <BinaryOp op> void binary(Value& result, const Value& right) {
    applyBinaryInPlace(op, result, right);
}
template <CompareOp op> void comparison(Value& result, const Value& right) {
    result = applyCompare(op, result, right) ? 1 : 0;
}

struct BinaryOperator {
    Tok token;
    const char* keyword; // for Tok::Name: the keyword, any letter case
    int level;
    ChainNode::Apply apply; // nullptr for AND and OR, which evaluate only what they need
};

constexpr BinaryOperator kBinaryOperators[] = {
    {Tok::Name, "OR", kOrLevel, nullptr},
    {Tok::Name, "AND", kAndLevel, nullptr},
    {Tok::Eq, nullptr, kCompareLevel, comparison<CompareOp::Equal>},
    {Tok::Ne, nullptr, kCompareLevel, comparison<CompareOp::NotEqual>},
    {Tok::Lt, nullptr, kCompareLevel, comparison<CompareOp::Less>},
    {Tok::Gt, nullptr, kCompareLevel, comparison<CompareOp::Greater>},
    {Tok::Le, nullptr, kCompareLevel, comparison<CompareOp::LessEqual>},
    {Tok::Ge, nullptr, kCompareLevel, comparison<CompareOp::GreaterEqual>},
    {Tok::Amp, nullptr, kConcatLevel, binary<BinaryOp::Concat>},
    {Tok::Plus, nullptr, kAdditiveLevel, binary<BinaryOp::Add>},
    {Tok::Minus, nullptr, kAdditiveLevel, binary<BinaryOp::Subtract>},
    {Tok::Star, nullptr, kMultiplicativeLevel, binary<BinaryOp::Multiply>},
    {Tok::Slash, nullptr, kMultiplicativeLevel, binary<BinaryOp::Divide>},
    {Tok::Name, "DIV", kMultiplicativeLevel, binary<BinaryOp::IntDivide>},
    {Tok::Name, "MOD", kMultiplicativeLevel, binary<BinaryOp::Modulo>},
};

void ChainNode::describe(ExpressionShape& shape, const std::shared_ptr<const Node>& tree) const {
    std::vector<char> operators;
    for (const Step& step : steps) {
        if (step.apply == binary<BinaryOp::Add>)
            operators.push_back('+');
        else if (step.apply == binary<BinaryOp::Subtract>)
            operators.push_back('-');
        else if (step.apply == binary<BinaryOp::Multiply>)
            operators.push_back('*');
        else if (step.apply == binary<BinaryOp::Divide>)
            operators.push_back('/');
        else
            return; // comparisons, joins, DIV and MOD stay Other
    }
    shape.kind = ExpressionShape::Kind::Arithmetic;
    shape.operators = std::move(operators);
    shape.operands.push_back(ShapeBuilder::operand(tree, *first));
    for (const Step& step : steps)
        shape.operands.push_back(ShapeBuilder::operand(tree, *step.operand));
}

class Compiler {
public:
    explicit Compiler(std::string_view source) : lexer_(source) {}

    NodePtr compileAll() {
        if (current().kind == Tok::End)
            return std::make_unique<LiteralNode>(Value());
        NodePtr node = parseExpression();
        if (current().kind != Tok::End)
            fail(current().start, "unexpected " + describe(current()));
        return node;
    }

private:
    [[noreturn]] void fail(std::size_t position, const std::string& message) const {
        lexer_.fail(position, message);
    }

    Token& current() { return lexer_.current(); }
    const Token& current() const { return lexer_.current(); }
    void advance() { lexer_.advance(); }

    static bool isReservedWord(std::string_view name) {
        for (const char* word : {"AND", "OR", "NOT", "DIV", "MOD"}) {
            if (equalsIgnoringCase(name, word))
                return true;
        }
        return false;
    }

    static std::string describe(const Token& token) {
        switch (token.kind) {
        case Tok::End:
            return "end of expression";
        case Tok::Name:
            return (isReservedWord(token.text) ? "the keyword " : "name ") + token.text;
        case Tok::Number:
            return "number " + token.text;
        case Tok::String:
            return "text literal";
        default:
            return "\"" + token.text + "\"";
        }
    }

    bool isKeyword(const char* keyword) const {
        return current().kind == Tok::Name && equalsIgnoringCase(current().text, keyword);
    }

    void expect(Tok kind, const char* what) {
        if (current().kind != kind)
            failExpected(what);
        advance();
    }

    // The messages are built out of line, off the parser's recursive path.
    [[noreturn, gnu::noinline]] void failExpected(const char* what) const {
        fail(current().start, std::string("expected ") + what + ", found " + describe(current()));
    }

    // Brackets, calls, signs and NOT each open one level of nesting. The parser recurses once
    // per level, and so do evaluation and destruction of the tree, so the levels are capped.
    // Chains of binary operators are no nesting: they are parsed in loops into flat nodes.
    struct NestingLevel {
        explicit NestingLevel(Compiler& c) : compiler(c) {
            if (++compiler.depth_ > kMaxNesting)
                compiler.failTooDeep();
        }
        ~NestingLevel() { --compiler.depth_; }
        NestingLevel(const NestingLevel&) = delete;
        NestingLevel& operator=(const NestingLevel&) = delete;
        Compiler& compiler;
    };

    [[noreturn]] void failTooDeep() const {
        fail(current().start, "expression nested too deeply (more than " +
                                  std::to_string(kMaxNesting) +
                                  " levels of brackets, function calls, signs and NOT)");
    }

    // The binary operator at the current token, or nullptr.
    const BinaryOperator* binaryOperator() const {
        for (const BinaryOperator& op : kBinaryOperators) {
            if (op.token == current().kind &&
                (!op.keyword || equalsIgnoringCase(current().text, op.keyword)))
                return &op;
        }
        return nullptr;
    }

    // Precedence climbing: an operand, then every operator of `minLevel` or tighter. A run of
    // operators of one level becomes one flat chain; its operands are parsed one level tighter.
    NodePtr parseExpression(int minLevel = kOrLevel) {
        // NOT may open the whole expression and the operands of AND and OR.
        NodePtr left = minLevel <= kCompareLevel && isKeyword("NOT") ? parseNot() : parseUnary();
        for (const BinaryOperator* op = binaryOperator(); op && op->level >= minLevel;
             op = binaryOperator()) {
            const int level = op->level;
            if (!op->apply) { // AND, OR
                auto chain = std::make_unique<LogicChainNode>(level == kAndLevel);
                chain->operands.push_back(std::move(left));
                for (; op && op->level == level; op = binaryOperator()) {
                    advance();
                    chain->operands.push_back(parseExpression(level + 1));
                }
                left = std::move(chain);
            } else {
                auto chain = std::make_unique<ChainNode>(std::move(left));
                for (; op && op->level == level; op = binaryOperator()) {
                    advance();
                    chain->steps.push_back({op->apply, parseExpression(level + 1)});
                }
                left = std::move(chain);
            }
        }
        return left;
    }

    NodePtr parseNot() {
        NestingLevel level(*this);
        advance();
        return std::make_unique<NotNode>(parseExpression(kCompareLevel));
    }

    NodePtr parseUnary() {
        if (current().kind == Tok::Minus || current().kind == Tok::Plus) {
            NestingLevel level(*this);
            bool minus = current().kind == Tok::Minus;
            advance();
            NodePtr operand = parseUnary();
            if (!minus)
                return operand;
            return std::make_unique<NegateNode>(std::move(operand));
        }
        return parsePrimary();
    }

    NodePtr parsePrimary() {
        switch (current().kind) {
        case Tok::Number:
        case Tok::Date: {
            Value value = std::move(current().value);
            advance();
            return std::make_unique<LiteralNode>(std::move(value));
        }
        case Tok::String: {
            Value text(std::move(current().text));
            advance();
            return std::make_unique<LiteralNode>(std::move(text));
        }
        case Tok::Bracket: {
            std::string column = std::move(current().text);
            advance();
            return std::make_unique<FieldNode>("", std::move(column));
        }
        case Tok::LParen: {
            NestingLevel level(*this);
            advance();
            NodePtr inner = parseExpression();
            expect(Tok::RParen, "\")\"");
            return inner;
        }
        case Tok::Name:
            return parseName();
        case Tok::QuotedName:
            fail(current().start, "a double-quoted column name must follow a data set name and a "
                                  "dot (DSREPORT.\"column\")");
        default:
            failExpected("a value");
        }
    }

    // Names and calls are kept out of line (as is the building of a call's node): the parser
    // recurses through brackets and calls, and this keeps the frame of each level small.
    [[gnu::noinline]] NodePtr parseName() {
        const std::size_t start = current().start;
        std::string upper = upperAscii(current().text);
        if (upper == "TRUE" || upper == "FALSE" || upper == "NULL") {
            advance();
            return std::make_unique<LiteralNode>(upper == "NULL" ? Value()
                                                                 : Value(upper == "TRUE" ? 1 : 0));
        }
        if (isReservedWord(upper))
            failExpected("a value");
        std::string name = std::move(current().text);
        advance();
        if (current().kind == Tok::Dot) {
            advance();
            if (current().kind != Tok::QuotedName && current().kind != Tok::Name)
                fail(current().start, "expected a column name after \"" + name + ".\"");
            std::string column = std::move(current().text);
            advance();
            return std::make_unique<FieldNode>(std::move(name), std::move(column));
        }
        if (current().kind == Tok::LParen)
            return parseCall(start, std::move(upper));
        return std::make_unique<NameNode>(std::move(name));
    }

    struct CallArguments {
        std::vector<NodePtr> nodes;
        std::vector<std::string_view> texts; // as written, for the user-function event
    };

    NodePtr parseCall(std::size_t start, std::string upper) {
        NestingLevel level(*this);
        advance(); // (
        aggregatesBeforeCall_.push_back(aggregates_.size());
        CallArguments arguments;
        if (current().kind != Tok::RParen) {
            while (true) {
                std::size_t argumentStart = current().start;
                arguments.nodes.push_back(parseExpression());
                std::string_view text =
                    lexer_.source().substr(argumentStart, current().start - argumentStart);
                while (!text.empty() && isBlank(text.back()))
                    text.remove_suffix(1);
                arguments.texts.push_back(text);
                if (current().kind != Tok::Comma)
                    break;
                advance();
            }
        }
        expect(Tok::RParen, "\",\" or \")\"");
        NodePtr call = makeCall(start, upper, arguments);
        aggregatesBeforeCall_.pop_back();
        return call;
    }

    // IF, a built-in function, or the user-function event.
    [[gnu::noinline]] NodePtr makeCall(std::size_t start, const std::string& upper,
                                       CallArguments& arguments) const {
        std::vector<NodePtr>& nodes = arguments.nodes;
        int count = static_cast<int>(nodes.size());
        if (upper == "IF") {
            if (count != 3)
                fail(start, "IF takes three arguments (condition, then, else)");
            return std::make_unique<IfNode>(std::move(nodes[0]), std::move(nodes[1]),
                                            std::move(nodes[2]));
        }
        if (std::optional<AggregateCall::Function> aggregate = aggregateOf(upper, count))
            return makeAggregate(start, *aggregate, upper, arguments);
        if (const BuiltIn* builtIn = findBuiltIn(upper)) {
            if (count < builtIn->minArguments || count > builtIn->maxArguments) {
                std::string range = builtIn->minArguments == builtIn->maxArguments
                                        ? std::to_string(builtIn->minArguments)
                                        : std::to_string(builtIn->minArguments) + " to " +
                                              std::to_string(builtIn->maxArguments);
                fail(start,
                     upper + " takes " + range + " argument(s), not " + std::to_string(count));
            }
            return std::make_unique<BuiltInNode>(*builtIn, std::move(nodes));
        }
        if (count > 3)
            fail(start, "the function " + upper +
                            " is not built in, and a report function "
                            "takes at most three arguments");
        std::array<std::string, 3> argumentTexts;
        for (std::size_t i = 0; i < arguments.texts.size(); ++i)
            argumentTexts[i] = std::string(arguments.texts[i]);
        return std::make_unique<UserFunctionNode>(upper, std::move(argumentTexts));
    }

    NodePtr makeAggregate(std::size_t start, AggregateCall::Function function,
                          const std::string& upper, CallArguments& arguments) const {
        // Argument nodes were built before this call; the aggregates among them were recorded
        // after the ones that enclose them could be, so nesting shows as an earlier count.
        if (aggregates_.size() > aggregatesBeforeCall_.back())
            fail(start, "an aggregate (" + upper + ") cannot be inside another aggregate");
        std::array<std::string, 3> argumentTexts;
        for (std::size_t i = 0; i < arguments.texts.size() && i < 3; ++i)
            argumentTexts[i] = std::string(arguments.texts[i]);
        NodePtr argument = arguments.nodes.empty() ? nullptr : std::move(arguments.nodes[0]);
        auto node = std::make_unique<AggregateNode>(function, upper, std::move(argument),
                                                    std::move(argumentTexts));
        aggregates_.push_back(node.get());
        return node;
    }

public:
    // The aggregate calls of the compiled tree, in the order they were parsed.
    std::vector<const AggregateCall*> takeAggregates() { return std::move(aggregates_); }

private:
    Lexer lexer_;
    int depth_ = 0;
    mutable std::vector<const AggregateCall*> aggregates_;
    std::vector<std::size_t> aggregatesBeforeCall_;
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

std::vector<const AggregateCall*> Expression::aggregates() const {
    return aggregates_ ? *aggregates_ : std::vector<const AggregateCall*>{};
}

std::vector<FieldReference> Expression::fields() const {
    std::vector<FieldReference> fields;
    if (root_)
        root_->addFields(fields);
    return fields;
}

ExpressionShape Expression::shape() const {
    ExpressionShape shape;
    if (root_)
        root_->describe(shape, root_);
    return shape;
}

Expression Parser::compile(std::string_view text) const {
    detail::Compiler compiler(text);
    Expression expression;
    expression.root_ = compiler.compileAll();
    std::vector<const AggregateCall*> aggregates = compiler.takeAggregates();
    if (!aggregates.empty())
        expression.aggregates_ =
            std::make_shared<const std::vector<const AggregateCall*>>(std::move(aggregates));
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
    // User functions evaluate the same few argument texts on every page: each is compiled once.
    // Compiled expressions are immutable, so sharing them is safe; the cache is per thread.
    thread_local std::unordered_map<std::string, Expression> compiled;
    auto found = compiled.find(std::string(text));
    if (found == compiled.end()) {
        if (compiled.size() >= 256)
            compiled.clear();
        found = compiled.emplace(std::string(text), compile(text)).first;
    }
    // A copy shares the compiled tree and keeps it alive: a user function called while it is
    // evaluated may evaluate further texts and so clear the cache.
    const Expression expression = found->second;
    return expression.evaluate(context);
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
