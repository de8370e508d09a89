// Internal: the compiled form of expressions and the operations on values that they use.
#pragma once

#include "engine/core/dataset.h"
#include "engine/core/expression.h"
#include "platform/text/ascii.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace engine::detail {

struct Node {
    virtual ~Node() = default;
    virtual Value evaluate(EvaluationContext& context) const = 0;
    // Adds the data fields this node and the nodes under it read: the bands see from them which
    // rows an aggregate totals, the designer which columns a template needs.
    virtual void addFields(std::vector<FieldReference>& /*fields*/) const {}
    // Fills in what Expression::shape() tells of this node; `tree` owns the node's tree, so that
    // operands can share it. Nodes that tell nothing are Other.
    virtual void describe(ExpressionShape& /*shape*/,
                          const std::shared_ptr<const Node>& /*tree*/) const {}
};

using NodePtr = std::unique_ptr<const Node>;

// Makes expressions of the nodes inside another expression's tree.
struct ShapeBuilder {
    static Expression operand(const std::shared_ptr<const Node>& tree, const Node& node) {
        Expression expression;
        expression.root_ = std::shared_ptr<const Node>(tree, &node);
        return expression;
    }
};

// A column found by name in a data set, remembered between rows. The remembered index is checked
// against the column name, so a different data set at the same address cannot mislead it.
class ColumnCache {
public:
    explicit ColumnCache(std::string column) : column_(std::move(column)) {}
    const std::string& column() const { return column_; }
    // The column's index in `dataSet`, or nullopt when it has no such column.
    std::optional<std::size_t> find(const DataSet& dataSet) const;

private:
    std::string column_;
    mutable const DataSet* dataSet_ = nullptr;
    mutable std::size_t index_ = 0;
    mutable std::string foundName_;
};

// A built-in function over evaluated arguments.
struct BuiltIn {
    const char* name;
    int minArguments;
    int maxArguments;
    Value (*call)(const std::vector<Value>& arguments);
};

// The built-in of that upper-case name, or nullptr. IF is not among them: it is a node of its
// own because only one of its branches is evaluated.
const BuiltIn* findBuiltIn(const std::string& upperName);
const std::vector<BuiltIn>& builtIns();

enum class BinaryOp { Add, Subtract, Multiply, Divide, IntDivide, Modulo, Concat };
enum class CompareOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

Value applyBinary(BinaryOp op, const Value& left, const Value& right);
// As left = applyBinary(op, left, right), but a text on the left is extended in place, so that a
// chain of n joins ("'a' & 'b' & ...") takes time linear in its result, not in n squared.
void applyBinaryInPlace(BinaryOp op, Value& left, const Value& right);
Value negate(const Value& value);
// Three-way comparison as "=" and "<" of expressions see it; throws ConversionError when the
// values cannot be compared.
int compareValues(const Value& left, const Value& right);
bool applyCompare(CompareOp op, const Value& left, const Value& right);

// DATE, TIME and NOW from the clock; nullopt for any other name.
std::optional<Value> builtInVariableOfClock(const std::string& upperName);

using platform::equalsIgnoringCase;
using platform::upperAscii;

// One piece of a TextTemplate.
struct TextPart {
    enum class Kind { Literal, Expression, Column } kind = Kind::Literal;
    std::string text;        // the literal, or the column name of a Column part
    Expression expression;   // Expression parts
    std::string syntaxError; // Column parts: the error to raise when there is no such column
    std::shared_ptr<ColumnCache> cache; // Column parts
};

} // namespace engine::detail
