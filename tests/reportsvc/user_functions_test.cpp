// The report functions MoneyToCn, MoneyToEn, NumberToEn and DateToEn: the handler on its own,
// and inside reports prepared by the report host over a real data query.
#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "platform/dialogs/recording_dialogs.h"
#include "reportsvc/report_host.h"
#include "reportsvc/user_functions.h"
#include "tests/reportsvc/reportsvc_fixture.h"
#include "textfuncs/textfuncs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace reportsvc_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using textfuncs::FindReportFunction;
using textfuncs::HandleUserFunction;
using textfuncs::ReportFunction;

// --- Dispatch ---------------------------------------------------------------------------------

TEST(ReportFunctionNameTest, NamesAreMatchedInAnyLetterCaseAndOtherwiseExactly) {
    // Rows with nullopt are near misses: one letter too many, one too few, a leading blank, the
    // empty string, and a known name followed by two bytes outside ASCII. A lookup that trimmed
    // its input or compared just a prefix would find some of them.
    struct Case {
        const char* name;
        std::optional<ReportFunction> expected;
    } cases[] = {
        {"MoneyToCn", ReportFunction::MoneyToCn},
        {"MONEYTOCN", ReportFunction::MoneyToCn},
        {"moneytocn", ReportFunction::MoneyToCn},
        {"MoneyToEn", ReportFunction::MoneyToEn},
        {"DateToEn", ReportFunction::DateToEn},
        {"datetoen", ReportFunction::DateToEn},
        {"DATETOEN", ReportFunction::DateToEn},
        {"dAtEtOeN", ReportFunction::DateToEn},
        {"NumberToEn", ReportFunction::NumberToEn},
        {"MoneyToCnX", std::nullopt},
        {"MoneyToC", std::nullopt},
        {" MoneyToCn", std::nullopt},
        {"SUMTOCN", std::nullopt},
        {"", std::nullopt},
        {"MONEYTOCN\xc3\xa9", std::nullopt},
    };
    // EXPECT rather than ASSERT, so that one wrong name does not hide the results of the rows
    // after it.
    for (const Case& c : cases)
        EXPECT_EQ(FindReportFunction(c.name), c.expected) << c.name;
}

TEST(UserFunctionHandlerTest, AnUnknownNameLeavesValAsPassedAndEvaluatesNothing) {
    // Null, text and a number are tried in turn. A handler that cleared val would still pass with
    // null, and is caught by the other two.
    for (engine::Value passed : {engine::Value(), engine::Value("kept"), engine::Value(42)}) {
        // The handler takes val by reference, so each pass works on a copy and keeps the original
        // for the comparison.
        engine::Value val = passed;
        // Arguments that would fail if they were evaluated.
        EXPECT_NO_THROW(HandleUserFunction("SUMTOCN", "(((", "1/0", "x", val));
        EXPECT_EQ(val, passed);
    }
}

TEST(UserFunctionHandlerTest, EvaluatesItsArgumentsAndStoresTheConvertersText) {
    // p1 and p2 are source text of expressions, not values. A text literal therefore brings its
    // own quotes, a date may stand between # signs, and "1000 + 234.56" is computed before it is
    // converted. DATETOEN takes the format in p1 and the date in p2; the other functions are given
    // their amount in p1 and an empty p2.
    struct Case {
        const char* name;
        const char* p1;
        const char* p2;
        // The '12.5' row takes its expected text from the converter itself: it checks that quoted
        // text is read as the number 12.5, not how that amount is worded.
        std::string expected;
    } cases[] = {
        {"MONEYTOCN", "1234.56", "", "壹仟贰佰叁拾肆元伍角陆分"},
        {"MONEYTOCN", "1000 + 234.56", "", "壹仟贰佰叁拾肆元伍角陆分"},
        {"MONEYTOCN", "'12.5'", "", textfuncs::MoneyToCnText(12.5)},
        {"MONEYTOEN", "1", "", "One Only"},
        {"NUMBERTOEN", "12.34", "", "Twelve And Cents Thirty-Four"},
        {"DATETOEN", "'mmm.dd,yyyy'", "#2024-03-05#", "Mar.5,2024"},
        {"DATETOEN", "'mmm.dd,yyyy'", "'2005-01-01'", "Jan.1,2005"},
        {"DATETOEN", "'mmm.dd,yyyy'", "#2010-10-31 14:30#", "Oct.31,2010"},
        {"DATETOEN", "'mmm.dd,yyyy'", "#1999-12-25#", "Dec.25,1999"},
        {"DATETOEN", "'MMM.dd,yyyy'", "#2024-03-05#", ""},
        {"DATETOEN", "'mmm.dd,yyyy '", "#2024-03-05#", ""},
        {"DATETOEN", "'mmm.dd,' + 'yyyy'", "#2024-03-05#", "Mar.5,2024"},
    };
    // The format has to equal mmm.dd,yyyy exactly once it is evaluated. Capital MMM or a trailing
    // blank gives empty text and no error, while 'mmm.dd,' + 'yyyy' joins to the accepted format
    // and yields Mar.5,2024.
    for (const Case& c : cases) {
        engine::Value val;
        HandleUserFunction(c.name, c.p1, c.p2, "", val);
        EXPECT_EQ(val, engine::Value(c.expected)) << c.name << "(" << c.p1 << ", " << c.p2 << ")";
    }
}

// Neither the year nor the day is padded with zeros: 0099-03-05 becomes Mar.5,99, not Mar.05,0099.
TEST(UserFunctionHandlerTest, AYearBelowOneThousandHasFewerDigits) {
    engine::Value val;
    HandleUserFunction("DATETOEN", "'mmm.dd,yyyy'", "#0099-03-05#", "", val);
    EXPECT_EQ(val, engine::Value("Mar.5,99"));
}

// "(((" does not parse as an expression, so evaluating it would raise a syntax error and break the
// no-throw check.
TEST(UserFunctionHandlerTest, TheThirdArgumentIsNeverEvaluated) {
    for (const char* name : {"MoneyToCn", "MoneyToEn", "NumberToEn", "DateToEn"}) {
        engine::Value val;
        // DateToEn needs a format and a date, the others a single number. Each function must get
        // arguments it accepts, or it would fail for a reason that has nothing to do with the
        // third one.
        const bool date = std::string(name) == "DateToEn";
        EXPECT_NO_THROW(HandleUserFunction(name, date ? "'mmm.dd,yyyy'" : "5",
                                           date ? "#2024-03-05#" : "", "(((", val))
            << name;
        // val starts as null, so a value here proves that the function ran and was not passed over
        // like an unknown name.
        EXPECT_FALSE(val.isNull()) << name;
    }
}

// Two kinds of failure are told apart: Syntax when the expression cannot be parsed, Conversion
// when it evaluates to something that is no number or no date. Null belongs to the second kind and
// does not count as zero.
TEST(UserFunctionHandlerTest, FailuresPropagateAndLeaveValUntouched) {
    struct Case {
        const char* name;
        const char* p1;
        const char* p2;
        engine::ErrorKind kind;
    } cases[] = {
        {"MONEYTOCN", "'abc'", "", engine::ErrorKind::Conversion},
        {"MONEYTOCN", "NULL", "", engine::ErrorKind::Conversion},
        {"NUMBERTOEN", "((", "", engine::ErrorKind::Syntax},
        {"MONEYTOEN", "", "", engine::ErrorKind::Conversion}, // empty text evaluates to null
        {"DATETOEN", "'mmm.dd,yyyy'", "'not a date'", engine::ErrorKind::Conversion},
        {"DATETOEN", "'mmm.dd,yyyy'", "", engine::ErrorKind::Conversion},
    };
    for (const Case& c : cases) {
        // A recognisable start value shows whether the handler writes to val before its arguments
        // have been evaluated and converted.
        engine::Value val("before");
        try {
            HandleUserFunction(c.name, c.p1, c.p2, "", val);
            // ADD_FAILURE records the miss and goes on, so the check of val and the remaining rows
            // still run; FAIL would leave the test at once.
            ADD_FAILURE() << c.name << "(" << c.p1 << ", " << c.p2 << ") did not fail";
        } catch (const engine::Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name << "(" << c.p1 << "): " << error.what();
        }
        EXPECT_EQ(val, engine::Value("before"));
    }
}

// Both arguments are unknown names, so either would fail on its own. The name in the message tells
// which one was reached first.
TEST(UserFunctionHandlerTest, TheFormatIsEvaluatedBeforeTheDate) {
    engine::Value val;
    try {
        HandleUserFunction("DATETOEN", "FIRSTUNKNOWN", "SECONDUNKNOWN", "", val);
        FAIL() << "no error";
    } catch (const engine::Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("FIRSTUNKNOWN"));
    }
}

// --- Inside prepared reports -------------------------------------------------------------------

class PreparedFunctionsTest : public ::testing::Test {
protected:
    // The tables are filled before the host connects. The column d holds dates, t holds a date as
    // plain text, and n holds whole numbers, so one function can be tried on several column types.
    PreparedFunctionsTest() : database(folder.path() / "data.mdb"), use(dialogs) {
        database.execute("CREATE TABLE dated (amount REAL, d DATE, t TEXT, n INTEGER)");
        database.execute("INSERT INTO dated VALUES (1234.56, '2024-03-05', '2005-01-01', 3)");
        // This row's d carries a time of day, which must not show in the result: Dec.25,1999.
        database.execute("INSERT INTO dated VALUES (0.5, '1999-12-25 14:30', '2010-10-31', 4)");
        host.Connect("", "", kPassword, database.path().string());
    }

    // Prepares a one-text template over the query and returns the texts of all copies.
    std::vector<std::string> prepare(const std::string& text,
                                     const std::string& sql = "SELECT * FROM dated") {
        // Template and query are both set on each call, so a test can prepare several texts one
        // after the other on the same host.
        host.frReport1.setTemplate(textTemplate(text));
        host.OpenDataQuery(sql);
        // An ASSERT cannot be used here because it returns without a value. After a failure the
        // texts are still returned, and the caller's comparison reports them as well.
        EXPECT_EQ(host.frReport1.prepare(), engine::PrepareResult::Done)
            << text << ": " << host.frReport1.lastError();
        return preparedTexts(host.frReport1.preparedReport());
    }

    // Members are destroyed in reverse order: the host goes first, while the dialogs and the
    // database still exist, and the folder that holds the database file goes last.
    testsupport::TempFolder folder;
    TemplateDatabase database;
    platform::dialogs::RecordingDialogs dialogs;
    platform::dialogs::ScopedDialogs use;
    dorvik::TFReport host;
};

// Each template gives one copy per row, so the two expected texts belong to the two rows in
// insertion order. In the last case the argument is computed per row: 1234.56 * 2 = 2469.12 and
// 0.5 * 2 = 1.
TEST_F(PreparedFunctionsTest, TheFourFunctionsReadTheCurrentRow) {
    EXPECT_THAT(prepare("[MoneyToCn(DSREPORT.\"amount\")]"),
                ElementsAre("壹仟贰佰叁拾肆元伍角陆分", textfuncs::MoneyToCnText(0.5)));
    EXPECT_THAT(prepare("[DateToEn('mmm.dd,yyyy', DSREPORT.\"d\")]"),
                ElementsAre("Mar.5,2024", "Dec.25,1999"));
    EXPECT_THAT(prepare("[DateToEn('mmm.dd,yyyy', DSREPORT.\"t\")]"),
                ElementsAre("Jan.1,2005", "Oct.31,2010"));
    EXPECT_THAT(prepare("[MoneyToEn(DSREPORT.\"n\")]"), ElementsAre("Three Only", "Four Only"));
    EXPECT_THAT(prepare("[NumberToEn(DSREPORT.\"amount\" * 2)]"),
                ElementsAre(textfuncs::NumberToEnText(2469.12), textfuncs::NumberToEnText(1)));
}

// LIMIT 1 keeps a single copy, in which the three spellings stand side by side. One expected text
// therefore covers them all.
TEST_F(PreparedFunctionsTest, NamesWorkInAnyLetterCase) {
    EXPECT_THAT(
        prepare("[moneytocn(3)] [MONEYTOCN(3)] [MoneyToCN(3)]", "SELECT * FROM dated LIMIT 1"),
        ElementsAre("叁元整 叁元整 叁元整"));
    EXPECT_THAT(prepare("[datetoen('mmm.dd,yyyy', #2024-03-05#)]|"
                        "[DATETOEN('mmm.dd,yyyy', #2024-03-05#)]|"
                        "[DateToEN('mmm.dd,yyyy', #2024-03-05#)]",
                        "SELECT * FROM dated LIMIT 1"),
                ElementsAre("Mar.5,2024|Mar.5,2024|Mar.5,2024"));
}

// This works only if the report functions are also known while an argument is being evaluated: 1
// becomes "One", LENGTH makes it 3, and MoneyToCn turns that into the final text.
TEST_F(PreparedFunctionsTest, AFunctionInsideAnotherIsEvaluatedThroughTheEngine) {
    EXPECT_THAT(prepare("[MoneyToCn(LENGTH(NumberToEn(1)))]", "SELECT * FROM dated LIMIT 1"),
                ElementsAre("叁元整")); // "One" has three letters
}

TEST_F(PreparedFunctionsTest, AnUnknownFunctionAndAConversionErrorReachTheEngine) {
    // The second field is a fragment that the engine's error must contain: the unknown function,
    // the missing field or the text that could not be converted.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[SUMTOCN(DSREPORT.\"amount\")]", "SUMTOCN"},
        {"[MoneyToCn('abc')]", "abc"},
        {"[MoneyToCn(DSREPORT.\"missing\")]", "missing"},
        {"[DateToEn('mmm.dd,yyyy', 'someday')]", "someday"},
    };
    // The prepare helper expects Done, so the failing templates are set up by hand.
    for (const Case& c : cases) {
        host.frReport1.setTemplate(textTemplate(c.text));
        host.OpenDataQuery("SELECT * FROM dated");
        EXPECT_EQ(host.frReport1.prepare(), engine::PrepareResult::Failed) << c.text;
        EXPECT_THAT(host.frReport1.lastError(), HasSubstr(c.error)) << c.text;
        // A failed prepare leaves no pages behind, not even partly built ones.
        EXPECT_TRUE(host.frReport1.preparedReport().pages.empty()) << c.text;
    }
}

TEST_F(PreparedFunctionsTest, ANullAmountIsAConversionError) {
    // The extra row is picked out by the WHERE clause below, so the failure cannot come from the
    // fixture's two valid amounts.
    database.execute("INSERT INTO dated VALUES (NULL, NULL, NULL, NULL)");
    host.frReport1.setTemplate(textTemplate("[MoneyToCn(DSREPORT.\"amount\")]"));
    host.OpenDataQuery("SELECT * FROM dated WHERE amount IS NULL");
    EXPECT_EQ(host.frReport1.prepare(), engine::PrepareResult::Failed);
}

// WHERE 0 is false for each row. The text reads no field, so it can be prepared without a current
// row, and one copy is still produced.
TEST_F(PreparedFunctionsTest, AQueryWithoutRowsBuildsTheReportOnce) {
    EXPECT_THAT(prepare("[MoneyToEn(1)]", "SELECT * FROM dated WHERE 0"), ElementsAre("One Only"));
}

} // namespace
} // namespace reportsvc_test
