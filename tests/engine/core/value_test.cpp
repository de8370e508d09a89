/*
 * Checks how a Value of each type turns into text, a number, a date or a Boolean, and which input
 * raises ConversionError. Dates and numbers meet in a count of days from 1899-12-30, with the time
 * of day as the fraction. Empty input differs by target: a null or an empty text is false as a
 * Boolean but is refused as a number or a date.
 */
#include "engine/core/error.h"
#include "engine/core/value.h"

#include <gtest/gtest.h>

using namespace engine;

namespace {

TEST(ValueText, EveryTypeHasAFixedLocaleFreeText) {
    struct Case {
        Value value;
        std::string text;
    };
    // 0.1 + 0.2 is slightly more than 0.3 as a double, so the text has to be rounded; minus zero
    // loses its sign. A time on day zero, 1899-12-30, prints without its date, and milliseconds
    // appear when they are not zero.
    const Case cases[] = {
        {Value(), ""},
        {Value(42), "42"},
        {Value(-7), "-7"},
        {Value(2.5), "2.5"},
        {Value(3.0), "3"},
        {Value(0.1 + 0.2), "0.3"},
        {Value(-0.0), "0"},
        {Value(1e20), "1e+20"},
        {Value(1234567.25), "1234567.25"},
        {Value("文本"), "文本"},
        {Value(makeDateTime(2024, 3, 5)), "2024-03-05"},
        {Value(makeDateTime(2024, 3, 5, 14, 30)), "2024-03-05 14:30:00"},
        {Value(makeDateTime(2024, 3, 5, 14, 30, 1, 250)), "2024-03-05 14:30:01.250"},
        {Value(makeDateTime(1899, 12, 30, 8, 15)), "08:15:00"},
        {Value(Blob{'a', 'b'}), "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.toText(), c.text) << valueTypeName(c.value.type());
}

TEST(ValueNumber, TextsThatAreNumbersConvertOthersRaise) {
    EXPECT_DOUBLE_EQ(Value(" -1.5e3 ").toNumber(), -1500);
    EXPECT_DOUBLE_EQ(Value("+12").toNumber(), 12);
    EXPECT_DOUBLE_EQ(Value(".5").toNumber(), 0.5);
    EXPECT_DOUBLE_EQ(Value(7).toNumber(), 7);
    EXPECT_DOUBLE_EQ(Value(makeDateTime(2024, 3, 5, 12)).toNumber(), 45356.5);
    // The C library's strtod would take "inf", "nan" and "0x10" as numbers and would stop quietly
    // inside "12abc"; here the whole text must be a plain decimal number.
    for (const char* bad : {"", "abc", "1,5", "12abc", "inf", "nan", "0x10", "1e", "--1"})
        EXPECT_THROW(Value(bad).toNumber(), ConversionError) << bad;
    EXPECT_THROW(Value().toNumber(), ConversionError);
    EXPECT_THROW(Value(Blob{1}).toNumber(), ConversionError);
    try {
        Value("abc").toNumber();
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Conversion);
        EXPECT_NE(std::string(error.what()).find("'abc'"), std::string::npos);
    }
}

TEST(ValueDateTime, IsoTextsAndDayNumbersConvert) {
    EXPECT_EQ(Value("2024-03-05").toDateTime(), makeDateTime(2024, 3, 5));
    EXPECT_EQ(Value("2024-03-05 14:30").toDateTime(), makeDateTime(2024, 3, 5, 14, 30));
    EXPECT_EQ(Value("2024-03-05T14:30:15").toDateTime(), makeDateTime(2024, 3, 5, 14, 30, 15));
    EXPECT_EQ(Value(" 2024-03-05 14:30:15.007 ").toDateTime(),
              makeDateTime(2024, 3, 5, 14, 30, 15, 7));
    EXPECT_EQ(Value(45356.5).toDateTime(), makeDateTime(2024, 3, 5, 12));
    EXPECT_EQ(Value(0).toDateTime(), makeDateTime(1899, 12, 30));
    EXPECT_EQ(Value(-1).toDateTime(), makeDateTime(1899, 12, 29));
    // "2024-02-30" has the right shape but is no day, and milliseconds need three digits, so ".1"
    // is refused where ".007" above is taken.
    for (const char* bad : {"2024-02-30", "2024-3-5", "05.03.2024", "2024-03-05 25:00",
                            "2024-03-05x", "2024-03-05 14:30:15.1", "", "0000-01-01"})
        EXPECT_THROW(Value(bad).toDateTime(), ConversionError) << bad;
    EXPECT_THROW(Value().toDateTime(), ConversionError);
    EXPECT_THROW(Value(1e12).toDateTime(), ConversionError);
}

TEST(ValueDateTime, SerialDaysRoundTrip) {
    // The first date lies before day zero and so has a negative day number; the others check that
    // the last millisecond of a day survives the way through a double.
    for (DateTime d : {makeDateTime(1, 1, 1), makeDateTime(1999, 12, 25, 23, 59, 59, 999),
                       makeDateTime(9999, 12, 31, 23, 59, 59, 999)})
        EXPECT_EQ(fromSerialDays(toSerialDays(d)), d);
}

TEST(ValueBoolean, TruthOfEachType) {
    EXPECT_FALSE(Value().toBoolean());
    EXPECT_TRUE(Value(2).toBoolean());
    EXPECT_FALSE(Value(0.0).toBoolean());
    EXPECT_FALSE(Value("").toBoolean());
    EXPECT_TRUE(Value("true").toBoolean());
    // Words are matched without regard to case; a word that is neither true nor false raises an
    // error below.
    EXPECT_FALSE(Value("False").toBoolean());
    EXPECT_TRUE(Value("1").toBoolean());
    EXPECT_FALSE(Value("0").toBoolean());
    EXPECT_THROW(Value("maybe").toBoolean(), ConversionError);
}

} // namespace
