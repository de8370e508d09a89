// The operators of the expression language over values.
#include "engine/core/error.h"
#include "engine/core/expression_internal.h"

#include <cmath>
#include <limits>

namespace engine::detail {

namespace {

using Type = Value::Type;

// A blob counts as a text here: + joins it and comparisons order it through toText(), just as they
// do a text.
bool isTextLike(const Value& value) {
    return value.type() == Type::Text || value.type() == Type::Binary;
}

// Integers stay integers while the result fits; otherwise the operation goes on in reals.
Value integerOrReal(bool overflow, std::int64_t result, double realResult) {
    // On overflow `result` holds only the wrapped low bits, so it is dropped. 9223372036854775807
    // + 1 thus gives the real 9223372036854775808.
    return overflow ? Value(realResult) : Value(result);
}

double wholeNumber(const Value& value, const char* op) {
    double number = value.toNumber();
    // NAN fails this test too, because it is unequal even to itself.
    if (number != std::trunc(number))
        throw ConversionError(std::string(op) + " needs whole numbers, not " +
                              formatNumber(number));
    return number;
}

template <typename T> int threeWay(const T& a, const T& b) {
    // Needs only <, so it serves numbers, strings and date-times alike. An unordered pair would
    // come out as 0, which is why compareNumbers rejects NAN beforehand.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNumbers(const Value& left, const Value& right) {
    // Integers are compared as integers because a double is exact only up to 2^53:
    // 9007199254740993 and 9007199254740992 would be equal as reals.
    if (left.type() == Type::Integer && right.type() == Type::Integer)
        return threeWay(left.integer(), right.integer());
    double a = left.toNumber(), b = right.toNumber();
    if (std::isnan(a) || std::isnan(b))
        throw ConversionError("cannot compare NAN");
    return threeWay(a, b);
}

} // namespace

std::optional<std::size_t> ColumnCache::find(const DataSet& dataSet) const {
    const auto& columns = dataSet.columnNames();
    // The range check has to come before columns[index_], since the data set may have fewer
    // columns than when the index was remembered. The name is checked against the one copied from
    // the data set, not against column_, so the test does not depend on how findColumn matches
    // names.
    if (dataSet_ == &dataSet && index_ < columns.size() && columns[index_] == foundName_)
        return index_;
    auto index = dataSet.findColumn(column_);
    // A failed search stores nothing: the last good position is kept, and a missing column is
    // searched for again on the next call.
    if (index) {
        dataSet_ = &dataSet;
        index_ = *index;
        foundName_ = columns[*index];
    }
    return index;
}

Value negate(const Value& value) {
    switch (value.type()) {
    case Type::Null:
        return {};
    case Type::Integer:
        // The smallest integer has no positive counterpart in 64 bits, so its negation becomes a
        // real.
        if (value.integer() == std::numeric_limits<std::int64_t>::min())
            return -static_cast<double>(value.integer());
        return -value.integer();
    case Type::Date:
        throw ConversionError("cannot negate a date-time");
    default:
        return -value.toNumber();
    }
}

Value applyBinary(BinaryOp op, const Value& left, const Value& right) {
    // Joining comes before the null test, so a null operand adds its text instead of making the
    // whole result null.
    if (op == BinaryOp::Concat)
        return left.toText() + right.toText();
    // Arithmetic with null gives null.
    if (left.isNull() || right.isNull())
        return {};
    // Only + looks for texts. Standing before the date test, it makes a text + a date-time a join,
    // not a shift by days.
    if (op == BinaryOp::Add && (isTextLike(left) || isTextLike(right)))
        return left.toText() + right.toText();

    bool leftDate = left.type() == Type::Date, rightDate = right.type() == Type::Date;
    if (leftDate || rightDate) {
        // True for exactly one date-time, on either side; the other operand is a number of days,
        // so 1.5 moves it by a day and a half. Two date-times cannot be added and reach the throw
        // below.
        if (op == BinaryOp::Add && leftDate != rightDate) {
            DateTime date = leftDate ? left.dateTime() : right.dateTime();
            double days = leftDate ? right.toNumber() : left.toNumber();
            return fromSerialDays(toSerialDays(date) + days);
        }
        if (op == BinaryOp::Subtract && leftDate && rightDate)
            return toSerialDays(left.dateTime()) - toSerialDays(right.dateTime());
        if (op == BinaryOp::Subtract && leftDate)
            return fromSerialDays(toSerialDays(left.dateTime()) - right.toNumber());
        throw ConversionError("this operation is not defined for date-times");
    }

    if (left.type() == Type::Integer && right.type() == Type::Integer) {
        std::int64_t a = left.integer(), b = right.integer(), result = 0;
        switch (op) {
        case BinaryOp::Add: {
            bool overflow = __builtin_add_overflow(a, b, &result);
            return integerOrReal(overflow, result, static_cast<double>(a) + static_cast<double>(b));
        }
        case BinaryOp::Subtract: {
            bool overflow = __builtin_sub_overflow(a, b, &result);
            return integerOrReal(overflow, result, static_cast<double>(a) - static_cast<double>(b));
        }
        case BinaryOp::Multiply: {
            bool overflow = __builtin_mul_overflow(a, b, &result);
            return integerOrReal(overflow, result, static_cast<double>(a) * static_cast<double>(b));
        }
        // Both round towards zero and the remainder takes the sign of the left side: -7 DIV 2 is
        // -3 and -7 MOD 2 is -1. The trunc and fmod of the real path follow the same rule.
        case BinaryOp::IntDivide:
        case BinaryOp::Modulo:
            if (b == 0)
                throw Error(ErrorKind::Evaluation, "division by zero");
            // This quotient, 2^63, does not fit an integer, and C++ leaves both / and % undefined
            // for the pair, so it must be caught before the division.
            if (a == std::numeric_limits<std::int64_t>::min() && b == -1)
                return op == BinaryOp::IntDivide ? Value(-static_cast<double>(a)) : Value(0);
            return op == BinaryOp::IntDivide ? a / b : a % b;
        // Divide leaves the integer path here, so 7 / 2 is 3.5 and not 3.
        default:
            break;
        }
    }

    double a = 0, b = 0;
    if (op == BinaryOp::IntDivide || op == BinaryOp::Modulo) {
        a = wholeNumber(left, op == BinaryOp::IntDivide ? "DIV" : "MOD");
        b = wholeNumber(right, op == BinaryOp::IntDivide ? "DIV" : "MOD");
        if (b == 0)
            throw Error(ErrorKind::Evaluation, "division by zero");
        return op == BinaryOp::IntDivide ? std::trunc(a / b) : std::fmod(a, b);
    }
    a = left.toNumber();
    b = right.toNumber();
    switch (op) {
    case BinaryOp::Add:
        return a + b;
    case BinaryOp::Subtract:
        return a - b;
    case BinaryOp::Multiply:
        return a * b;
    case BinaryOp::Divide:
        // Tested by hand because floating-point division would quietly give an infinity or NAN.
        if (b == 0)
            throw Error(ErrorKind::Evaluation, "division by zero");
        return a / b;
    default:
        break;
    }
    // Not reached by the declared operators: Concat, DIV and MOD have returned or thrown further
    // up.
    return {};
}

void applyBinaryInPlace(BinaryOp op, Value& left, const Value& right) {
    // Joining: & always, + with a text unless a side is null (then the result is null).
    bool joins = op == BinaryOp::Concat || (op == BinaryOp::Add && !right.isNull());
    // Only a Text can grow in place. A null or a blob on the left goes through applyBinary, which
    // applies the null rule and builds a new value.
    if (joins && left.type() == Type::Text)
        left.appendText(right.toText());
    else
        left = applyBinary(op, left, right);
}

int compareValues(const Value& left, const Value& right) {
    Type l = left.type(), r = right.type();
    // Nulls are settled first, so the branches below can rely on two real values. Two nulls are
    // equal.
    if (l == Type::Null || r == Type::Null) {
        if (l == r)
            return 0;
        // Null stands for the empty text next to a text, and below everything else.
        if (isTextLike(left) || isTextLike(right))
            return threeWay(left.toText(), right.toText());
        return l == Type::Null ? -1 : 1;
    }
    if (left.isNumber() && right.isNumber())
        return compareNumbers(left, right);
    if (l == Type::Date || r == Type::Date) {
        if (l == Type::Date && r == Type::Date)
            return threeWay(left.dateTime(), right.dateTime());
        // The side that is not a date-time decides the common ground: next to a number both become
        // numbers, next to a text both become date-times.
        const Value& other = l == Type::Date ? right : left;
        if (other.isNumber())
            return threeWay(left.toNumber(), right.toNumber());
        if (other.type() == Type::Text)
            return threeWay(left.toDateTime(), right.toDateTime());
        throw ConversionError("cannot compare a date-time with a blob");
    }
    if (isTextLike(left) && isTextLike(right))
        return threeWay(left.toText(), right.toText());
    // A number and a text: as numbers when the text is one, else as texts.
    const Value& text = isTextLike(left) ? left : right;
    // One side is a number and the other text-like by now. 9 and '10' compare as numbers, so 9 is
    // less; 5 and 'abc' compare as the texts '5' and 'abc'.
    if (parseNumber(text.toText()))
        return compareNumbers(left.isNumber() ? left : Value(left.toNumber()),
                              right.isNumber() ? right : Value(right.toNumber()));
    return threeWay(left.toText(), right.toText());
}

bool applyCompare(CompareOp op, const Value& left, const Value& right) {
    // All six operators read the same order, so they cannot contradict each other. Values that
    // cannot be compared throw even for <>.
    int order = compareValues(left, right);
    switch (op) {
    case CompareOp::Equal:
        return order == 0;
    case CompareOp::NotEqual:
        return order != 0;
    case CompareOp::Less:
        return order < 0;
    case CompareOp::Greater:
        return order > 0;
    case CompareOp::LessEqual:
        return order <= 0;
    case CompareOp::GreaterEqual:
        return order >= 0;
    }
    return false;
}

} // namespace engine::detail
