// PostgreSQL's text output read as this layer's values: a table per type family.
#include "platform/db/error.h"
#include "platform/db/postgres_values_internal.h"

#include <cmath>
#include <gtest/gtest.h>

namespace platform::db::detail {
namespace {

// Type ids of the pg_type catalogue.
constexpr PgTypeId kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700,
                   kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
                   kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700, kUuid = 2950;

// Integer types, and booleans as 1 and 0, come out as 64-bit integers, both float types as reals,
// and uuid and time as plain text. The int8 row is the lowest 64-bit value: its digits without the
// sign are one above the largest positive one, so sign and digits must be parsed together. The
// bpchar row keeps its trailing blanks.
TEST(PostgresValues, ReadEachTypeAsItsStorageClass) {
    struct Case {
        PgTypeId type;
        const char* text;
        Value expected;
    } cases[] = {
        {kInt2, "-32768", Value(std::int64_t{-32768})},
        {kInt4, "2147483647", Value(std::int64_t{2147483647})},
        {kInt8, "-9223372036854775808", Value(INT64_MIN)},
        {kFloat4, "1.5", Value(1.5)},
        {kFloat8, "-2.5e-300", Value(-2.5e-300)},
        {kFloat8, "Infinity", Value(INFINITY)},
        {kBool, "t", Value(std::int64_t{1})},
        {kBool, "f", Value(std::int64_t{0})},
        {kText, "苹果 'x'", Value("苹果 'x'")},
        {kVarchar, "", Value("")},
        {kBpchar, "ab  ", Value("ab  ")},
        {kUuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
         Value("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
        {kTime, "10:20:30", Value("10:20:30")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pgValueFromText(c.type, c.text), c.expected) << c.type << " " << c.text;
}

// What decides is the number of significant digits, not the length of the text.
// 0.00000000000000000001 has a single one and becomes a real, while 0.1234567890123456 has 16 and
// stays text.
TEST(PostgresValues, NumericIsARealUnlessThatWouldLoseDigits) {
    struct Case {
        const char* text;
        Value expected;
    } cases[] = {
        {"1234.56", Value(1234.56)},
        {"-0.001", Value(-0.001)},
        {"100000000000000", Value(1e14)},
        {"0.00000000000000000001", Value(1e-20)},
        {"1.50", Value(1.5)},
        {"123456789012345", Value(123456789012345.0)},   // 15 digits: exact as a double
        {"1234567890123456", Value("1234567890123456")}, // 16 digits: kept as text
        {"12345678901234567890.123456789", Value("12345678901234567890.123456789")},
        {"0.1234567890123456", Value("0.1234567890123456")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pgValueFromText(kNumeric, c.text), c.expected) << c.text;
    // NaN is unequal even to itself, so it cannot stand in the table above and is checked with
    // isnan.
    EXPECT_TRUE(std::isnan(pgValueFromText(kNumeric, "NaN").toReal()));
    EXPECT_EQ(pgValueFromText(kNumeric, "-Infinity"), Value(-INFINITY));
}

// Fractions are cut, not rounded, to three digits: .123987 gives .123, .5 is padded to .500, and
// .0004 leaves zero milliseconds, so the fraction disappears. A zone offset is dropped without
// shifting the clock time, so 10:20:30+08 stays 10:20:30. An offset may carry seconds, as
// +00:05:43 does.
TEST(PostgresValues, DatesBecomeIsoTextToTheMillisecond) {
    struct Case {
        PgTypeId type;
        const char* text;
        const char* expected;
    } cases[] = {
        {kDate, "2024-03-05", "2024-03-05"},
        {kTimestamp, "2024-03-05 10:20:30", "2024-03-05 10:20:30"},
        {kTimestamp, "2024-03-05 10:20:30.5", "2024-03-05 10:20:30.500"},
        {kTimestamp, "2024-03-05 10:20:30.123987", "2024-03-05 10:20:30.123"},
        {kTimestamp, "2024-03-05 10:20:30.0004", "2024-03-05 10:20:30"},
        {kTimestamptz, "2024-03-05 10:20:30+08", "2024-03-05 10:20:30"},
        {kTimestamptz, "2024-03-05 10:20:30.25-03:30", "2024-03-05 10:20:30.250"},
        {kTimestamptz, "1890-01-01 00:00:00+00:05:43", "1890-01-01 00:00:00"},
        // What a report cannot read as a date stays as the server wrote it.
        {kDate, "0044-03-15 BC", "0044-03-15 BC"},
        {kDate, "10000-01-01", "10000-01-01"},
        {kTimestamp, "infinity", "infinity"},
        {kTimestamptz, "2024-03-05 10:20:30 UTC", "2024-03-05 10:20:30 UTC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pgValueFromText(c.type, c.text), Value(c.expected)) << c.text;
}

// A leading \x announces pairs of hex digits in either case. Otherwise a backslash starts three
// octal digits or a second backslash, and other characters stand for themselves. The C++ literals
// double each backslash, so the third input is a\000b\\\377, which is five bytes. A bad hex digit
// or a broken escape raises instead of giving partial bytes.
TEST(PostgresValues, ByteaInHexAndEscapeOutput) {
    EXPECT_EQ(pgByteaFromText("\\x"), Bytes{});
    EXPECT_EQ(pgByteaFromText("\\x00ff1A"), (Bytes{0x00, 0xFF, 0x1A}));
    EXPECT_EQ(pgByteaFromText("a\\000b\\\\\\377"), (Bytes{'a', 0x00, 'b', '\\', 0xFF}));
    EXPECT_THROW(pgByteaFromText("\\x0g"), Error);
    EXPECT_THROW(pgByteaFromText("a\\9"), Error);
}

// A uuid is read as text but has an empty declared type, while the date types carry their own
// names there.
TEST(PostgresValues, ColumnTypesNameTheTypesThatAreMapped) {
    EXPECT_EQ(pgColumnType(kInt4).type, Type::Integer);
    EXPECT_EQ(pgColumnType(kBool).type, Type::Integer);
    EXPECT_EQ(pgColumnType(kNumeric).type, Type::Real);
    EXPECT_EQ(pgColumnType(kBpchar).type, Type::Text);
    EXPECT_EQ(pgColumnType(kPgBytea).type, Type::Blob);
    EXPECT_EQ(pgColumnType(kTimestamptz).declaredType, "timestamptz");
    EXPECT_EQ(pgColumnType(kDate).declaredType, "date");
    EXPECT_EQ(pgColumnType(kUuid).type, Type::Text);
    EXPECT_EQ(pgColumnType(kUuid).declaredType, "");
}

} // namespace
} // namespace platform::db::detail
