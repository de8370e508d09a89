/*
 * Checks the expression language from source text to value, and the layers built on it. Most tests
 * evaluate through a report standing on one data row, so that names can resolve; others call the
 * shared parser directly, where only compiling matters or no report is wanted. Texts with
 * bracketed parts go through a whole prepare of a one-object page, which also covers error
 * messages and HTML escaping. Long and deeply nested input runs on a deliberately small stack. The
 * rest covers the list of fields an expression reads, the date format tokens, and literals that
 * must evaluate back to their value.
 */
#include "engine/core/dataset.h"
#include "engine/core/datetime_tokens.h"
#include "engine/core/error.h"
#include "engine/core/expression.h"
#include "engine/core/report.h"
#include "engine/core/template.h"
#include "tests/support/small_stack.h"

#include <functional>
#include <gtest/gtest.h>

using namespace engine;

namespace {

// A report named "Sales" over one row of DSREPORT, the context of every expression below.
class ExpressionTest : public ::testing::Test {
protected:
    // The columns differ in kind on purpose: day holds a date as text, when holds a real date and
    // time, and nothing is null. Functions such as YEAR([day]) thereby also test the conversion
    // from text.
    ExpressionTest() {
        data.addRow({Value("Wang"), Value(1234.5), Value(3), Value("2024-03-05"), Value(),
                     Value(makeDateTime(2024, 3, 5, 14, 30))});
        report.setReportName("Sales");
        report.setMainDataSet(&data);
    }
    // Evaluates with the report as context, so field names, REPORTNAME and user functions resolve.
    // The shared parser on its own would reject a field name.
    Value eval(const std::string& text) { return report.evaluate(text); }

    // Declared before report, which keeps a pointer to it: members are destroyed in reverse order,
    // so the data outlives the report.
    MemoryDataSet data{"DSREPORT", {"name", "amount", "qty", "day", "nothing", "when"}};
    Report report;
};

// Each result is compared by type and by text. Text alone would not do: "1 & 2" must give the text
// "12", which prints just like the number 12.
TEST_F(ExpressionTest, TableOfExpressionsAndValues) {
    struct Case {
        const char* expression;
        Value expected;
    };
    // Some rows fix a choice that is easy to break. An integer sum past the 64-bit range becomes a
    // floating value. NULL makes + null, but & treats it as empty. Halves round away from zero, as
    // -2.25 to -2.3, and ROUND(1.005, 2) gives 1.01 although the binary value lies slightly below.
    // A format picks its zero section after rounding, so 0.001 prints "zero". Text positions start
    // at 1 and count characters, not bytes. IF evaluates only the branch it takes, so 1 / 0 in the
    // other does no harm.
    const Case cases[] = {
        // literals
        {"42", Value(42)},
        {"2.50", Value(2.5)},
        {"1e3", Value(1000.0)},
        {"'it''s'", Value("it's")},
        {"#2024-03-05#", Value(makeDateTime(2024, 3, 5))},
        {"#2024-03-05 14:30#", Value(makeDateTime(2024, 3, 5, 14, 30))},
        {"NULL", Value()},
        {"true", Value(1)},
        {"", Value()},
        {"   ", Value()},
        // arithmetic and precedence
        {"1 + 2 * 3", Value(7)},
        {"(1 + 2) * 3", Value(9)},
        {"7 / 2", Value(3.5)},
        {"7 div 2", Value(3)},
        {"7 mod 3", Value(1)},
        {"-2 * -3", Value(6)},
        {"10 - 2 - 3", Value(5)},
        {"9223372036854775807 + 1", Value(9223372036854775808.0)},
        {"'5' * 2", Value(10.0)},
        {"NULL + 1", Value()},
        {"#2024-03-05# + 1", Value(makeDateTime(2024, 3, 6))},
        {"#2024-03-05# - #2024-03-01#", Value(4.0)},
        // texts
        {"'a' + 'b'", Value("ab")},
        {"'Page ' + 3", Value("Page 3")},
        {"'x' & NULL & 1.5", Value("x1.5")},
        {"1 & 2", Value("12")},
        // comparison and logic
        {"1 < 2", Value(1)},
        {"'abc' = 'abc'", Value(1)},
        {"'10' = 10", Value(1)},
        {"'b' > 'a' AND 2 >= 2", Value(1)},
        {"1 = 2 OR NOT 0", Value(1)},
        {"1 <> 1", Value(0)},
        {"NULL = ''", Value(1)},
        {"NULL < 0", Value(1)},
        {"#2024-03-05# = '2024-03-05'", Value(1)},
        {"1 = 1 = 1", Value(1)},
        // report variables and fields
        {"REPORTNAME", Value("Sales")},
        {"reportname + '!'", Value("Sales!")},
        {"PAGE#", Value(1)},
        {"TOTALPAGES", Value(1)},
        {"DSREPORT.\"name\"", Value("Wang")},
        {"dsreport.\"AMOUNT\"", Value(1234.5)},
        {"DSREPORT.qty * 2", Value(6)},
        {"[name]", Value("Wang")},
        {"name", Value("Wang")},
        {"[nothing]", Value()},
        // functions
        {"FORMATFLOAT('0.00', 2.675)", Value("2.68")},
        {"FormatFloat('#,##0.00', [amount] * 1000)", Value("1,234,500.00")},
        {"FORMATFLOAT('0.##', 2.5)", Value("2.5")},
        {"FORMATFLOAT('#', 0)", Value("")},
        {"FORMATFLOAT('0.00;(0.00);zero', -3.1)", Value("(3.10)")},
        {"FORMATFLOAT('0.00;(0.00);zero', 0.001)", Value("zero")},
        {"FORMATFLOAT('¥#,##0.00元', 1234567.891)", Value("¥1,234,567.89元")},
        {"FORMATFLOAT('0', -0.4)", Value("0")},
        {"FORMATFLOAT('0.0', -2.25)", Value("-2.3")},
        {"FORMATDATETIME('yyyy-mm-dd', [when])", Value("2024-03-05")},
        {"FORMATDATETIME('d mmm yy hh:nn', [when])", Value("5 Mar 24 14:30")},
        {"FORMATDATETIME('dddd, mmmm d, yyyy h:mm am/pm', [when])",
         Value("Tuesday, March 5, 2024 2:30 PM")},
        {"FORMATDATETIME('yyyy\"年\"m\"月\"d\"日\"', [day])", Value("2024年3月5日")},
        {"STR(12.50)", Value("12.5")},
        {"UPPERCASE('abc中')", Value("ABC中")},
        {"lowercase('ABC')", Value("abc")},
        {"TRIM('  a b  ')", Value("a b")},
        {"COPY('中文字符', 2, 2)", Value("文字")},
        {"SUBSTR('abcdef', 3)", Value("cdef")},
        {"COPY('abc', 0, 2)", Value("ab")},
        {"COPY('abc', 5, 2)", Value("")},
        {"LENGTH('中文ab')", Value(4)},
        {"POS('文', '中文')", Value(2)},
        {"IF([amount] > 1000, 'big', 1 / 0)", Value("big")},
        {"IF(0, 1 / 0, 'small')", Value("small")},
        {"VAL('12.5') + 1", Value(13.5)},
        {"INT(-2.7)", Value(-2)},
        {"ROUND(2.5)", Value(3)},
        {"ROUND(1.005, 2)", Value(1.01)},
        {"ABS(-4)", Value(4)},
        {"MAX(3, 7)", Value(7)},
        {"MIN('b', 'a')", Value("a")},
        {"YEAR([day]) * 100 + MONTH([day])", Value(202403)},
        {"DAY(#2024-03-05#)", Value(5)},
        {"ISNULL([nothing])", Value(1)},
        {"DATETOSTR(STRTODATE('2024-03-05 10:00'))", Value("2024-03-05")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        Value value;
        // A throw here ends the whole test, so the rows after it are not run. The trace above
        // tells which expression it was.
        ASSERT_NO_THROW(value = eval(c.expression));
        EXPECT_EQ(value.type(), c.expected.type()) << value.toText();
        EXPECT_EQ(value.toText(), c.expected.toText());
    }
}

TEST_F(ExpressionTest, FaultsRaiseErrorsOfTheirKind) {
    struct Case {
        const char* expression;
        ErrorKind kind;
    };
    // The kinds divide by cause. A wrong number of arguments is a syntax error, even for an
    // unknown function with four of them, as user functions take at most three; SUMTOCN(1) has a
    // possible form and fails only for lack of a function. Division by zero is an evaluation
    // error, and an operand that cannot become a number or date is a conversion error.
    const Case cases[] = {
        {"1 +", ErrorKind::Syntax},
        {"(1", ErrorKind::Syntax},
        {"'open", ErrorKind::Syntax},
        {"#2024-13-01#", ErrorKind::Syntax},
        {"1 2", ErrorKind::Syntax},
        {"\"name\"", ErrorKind::Syntax},
        {"IF(1, 2)", ErrorKind::Syntax},
        {"COPY('a')", ErrorKind::Syntax},
        {"MYFUNC(1, 2, 3, 4)", ErrorKind::Syntax},
        {"1 $ 2", ErrorKind::Syntax},
        {"[name", ErrorKind::Syntax},
        {"2abc", ErrorKind::Syntax},
        {"AND", ErrorKind::Syntax},
        {"nosuchname", ErrorKind::UnknownName},
        {"DSREPORT.\"missing\"", ErrorKind::UnknownName},
        {"OTHER.\"name\"", ErrorKind::UnknownName},
        {"SUMTOCN(1)", ErrorKind::UnknownFunction},
        {"1 / 0", ErrorKind::Evaluation},
        {"5 mod 0", ErrorKind::Evaluation},
        {"'abc' * 2", ErrorKind::Conversion},
        {"-'abc'", ErrorKind::Conversion},
        {"#2024-03-05# + #2024-03-05#", ErrorKind::Conversion},
        {"FORMATDATETIME('yyyy', 'not a date')", ErrorKind::Conversion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        try {
            eval(c.expression);
            // Records the failure without leaving the loop, so the remaining cases still run. An
            // exception of a type other than Error is not caught here and ends the test.
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            // Asks for more than a bare word, so an error with an empty or very short message does
            // not pass on its kind alone.
            EXPECT_GT(std::string(error.what()).size(), 10u);
        }
    }
}

TEST_F(ExpressionTest, SyntaxErrorsTellThePosition) {
    try {
        // Positions count from 1: in "1 + * 2" the star, where an operand should stand, is the
        // fifth character.
        sharedParser().compile("1 + * 2");
        FAIL();
    } catch (const SyntaxError& error) {
        EXPECT_NE(std::string(error.what()).find("position 5"), std::string::npos) << error.what();
    }
}

// `count` copies of `operand` joined by `op`.
std::string chainOf(const std::string& operand, const std::string& op, int count) {
    // The first operand stands outside the loop, so a count of 3 gives "1+1+1" with two operators,
    // and a count below 1 still gives one operand.
    std::string text = operand;
    for (int i = 1; i < count; ++i)
        text += op + operand;
    return text;
}

// `count` copies of `head`, then `middle`, then `count` copies of `tail`.
std::string nest(const std::string& head, const std::string& middle, const std::string& tail,
                 int count) {
    // With a count of 2, "(", "1" and ")" make "((1))". Prefix operators pass an empty tail.
    std::string text;
    for (int i = 0; i < count; ++i)
        text += head;
    text += middle;
    for (int i = 0; i < count; ++i)
        text += tail;
    return text;
}

// Chains of binary operators are flat: their length costs no stack, in parsing, evaluating or
// freeing the expression.
TEST_F(ExpressionTest, LongOperatorChainsEvaluateOnASmallStack) {
    constexpr int kTerms = 20000; // 1+1+... recursed past a 1 MiB stack at this length
    struct Case {
        std::string expression;
        Value expected;
    };
    // Operators apply from left to right, so 1 - 1 - ... over 20000 terms is 1 - 19999, which is 2
    // - kTerms. The results for "<>" and "<" rely on kTerms being even: 1 < 1 is 0, then 0 < 1 is
    // 1, and the 19999th step ends on 0 again. An odd kTerms would turn both into 1.
    const Case cases[] = {
        {chainOf("1", "+", 60000), Value(60000)},
        {chainOf("1", " - ", kTerms), Value(2 - kTerms)},
        {chainOf("1", "*", kTerms), Value(1)},
        {chainOf("1", "/", kTerms), Value(1.0)},
        {chainOf("7", " DIV ", kTerms), Value(0)},
        {chainOf("7", " mod ", kTerms), Value(0)},
        {chainOf("'a'", "&", kTerms), Value(std::string(kTerms, 'a'))},
        {chainOf("1", "=", kTerms), Value(1)},
        {chainOf("1", "<>", kTerms), Value(0)}, // 0, 1, 0, ... after an odd number of steps
        {chainOf("1", "<", kTerms), Value(0)},
        {chainOf("1", ">", kTerms), Value(0)},
        {chainOf("1", "<=", kTerms), Value(1)},
        {chainOf("1", ">=", kTerms), Value(1)},
        {chainOf("1", " AND ", kTerms), Value(1)},
        {chainOf("0", " or ", kTerms), Value(0)},
        // AND and OR stop at the first operand that decides: the rest would fail.
        {"0 AND " + chainOf("nosuchname", " AND ", kTerms), Value(0)},
        {"1 OR " + chainOf("nosuchname", " OR ", kTerms), Value(1)},
        {chainOf("1 + 2 * 3 = 7", " AND ", kTerms / 4), Value(1)},
        {"'" + std::string(1 << 20, 'x') + "'", Value(std::string(1 << 20, 'x'))},
    };
    for (const auto& c : cases) {
        // Some of these expressions are over a million characters long, so the trace shows only
        // the beginning.
        SCOPED_TRACE(c.expression.substr(0, 40));
        Value value;
        // The evaluation runs inside the call with the limited stack, while the result lands in a
        // variable outside it and is compared on the normal stack.
        testsupport::runWithStack(testsupport::kSmallStackBytes,
                                  [&] { value = eval(c.expression); });
        EXPECT_EQ(value, c.expected);
    }
}

// Brackets, calls, signs and NOT are nesting, up to 100 levels; one more is a syntax error.
TEST_F(ExpressionTest, NestingUpToTheLimitEvaluatesOnASmallStackAndDeeperIsASyntaxError) {
    // A user function receives its arguments as source text, so SAME has to evaluate the text
    // itself. Each nested same( ) thus enters the parser again from within a running evaluation,
    // which uses more stack than brackets do. The name arrives in capitals although the case
    // writes it in small letters.
    report.setUserFunctionHandler([](const std::string& name, const std::string& p1,
                                     const std::string&, const std::string&, Value& val) {
        if (name == "SAME")
            val = sharedParser().evaluate(p1);
    });
    // The limit is even, and the cases with NOT and with minus signs need that: a hundred of them
    // cancel out and leave 1, while an odd number would give 0 and -1.
    constexpr int kLimit = 100;
    // The worst case for the stack: every operator level between two brackets.
    const std::string everyLevel = "(0 OR 1 AND 1 = 1 & 1 + 1 * ";
    struct Case {
        // A function of the depth, because each case is built three times: at depth 2 for a
        // readable trace, at the limit, and one level beyond it.
        std::function<std::string(int)> expression;
        Value expected;
    };
    // The ABS case nests one call fewer, since the sign of -1 is a level too: 99 calls and one
    // sign make 100.
    const Case cases[] = {
        {[](int n) { return nest("(", "1", ")", n); }, Value(1)},
        {[](int n) { return nest("NOT ", "1", "", n); }, Value(1)},
        {[](int n) { return nest("-", "1", "", n); }, Value(1)},
        {[](int n) { return nest("+", "1", "", n); }, Value(1)},
        {[](int n) { return nest("ABS(", "-1", ")", n - 1); }, Value(1)},
        {[](int n) { return nest("IF(1, ", "1", ", 0)", n); }, Value(1)},
        {[](int n) { return nest("same(", "1", ")", n); }, Value(1)},
        {[&](int n) { return nest(everyLevel, "1", ")", n); }, Value(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression(2));
        Value value;
        testsupport::runWithStack(testsupport::kSmallStackBytes,
                                  [&] { value = eval(c.expression(kLimit)); });
        EXPECT_EQ(value, c.expected);
        try {
            // Only compiles, so the error has to come from parsing and not from running the
            // expression.
            sharedParser().compile(c.expression(kLimit + 1));
            ADD_FAILURE() << "no error";
        } catch (const SyntaxError& error) {
            EXPECT_NE(std::string(error.what()).find("nested too deeply"), std::string::npos)
                << error.what();
        }
    }
    // Far beyond the limit the parser still has to stop with an error instead of using up the
    // stack. The check on depth must therefore come before it descends further.
    for (const std::string& deep :
         {std::string(100000, '('), nest("NOT ", "1", "", 50000), std::string(100000, '-') + "1"})
        EXPECT_THROW(sharedParser().compile(deep), SyntaxError);
}

// Prepares a one-object template and returns the object's prepared content.
std::string prepareOne(Report& report, ObjectContent content) {
    // Setting a template also brings in its name, so the report's current name is copied over
    // first. Without that, [REPORTNAME] would no longer give "Sales".
    Template one;
    one.name = report.reportName();
    one.pages.push_back(Page{{}, {ReportObject{"Memo1", {0, 0, 10, 10}, std::move(content)}}, {}});
    report.setTemplate(one);
    // Turns a failed prepare into an exception with the report's message. Its kind is always
    // Evaluation, whatever went wrong, so callers should check the message and not the kind.
    if (report.prepare() != PrepareResult::Done)
        throw Error(ErrorKind::Evaluation, report.lastError());
    // The checked access throws if preparing produced no page or no object, so an empty result
    // cannot be read by mistake.
    const ReportObject& prepared = report.preparedReport().pages.at(0).objects.at(0);
    if (auto* text = std::get_if<TextObject>(&prepared.content))
        return text->text;
    return std::get<RichTextObject>(prepared.content).html;
}

TEST_F(ExpressionTest, TextPartsAreReplacedByTheirValues) {
    // Two of the columns have awkward names: "Unit price" is no valid expression because of its
    // space, and DATE is also the name of a clock variable.
    MemoryDataSet spaced("DSREPORT", {"Unit price", "DATE", "amount"});
    spaced.addRow({Value(9.5), Value("column date"), Value(2)});
    report.setMainDataSet(&spaced);
    struct Case {
        const char* text;
        const char* expected;
    };
    // A part that does not parse as an expression is taken as a column name, which is how [Unit
    // price] works. Inside a larger expression the column needs brackets of its own, as in [[Unit
    // price] * [amount]], giving 9.5 * 2 = 19. Brackets within quotes do not open or close a part,
    // and a closing bracket outside any part is plain text.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"Price: [Unit price]", "Price: 9.5"},
        {"[[Unit price] * [amount]]", "19"},
        {"[REPORTNAME] / [PAGE#] / [TOTALPAGES]", "Sales / 1 / 1"},
        {"[ '[' ]literal]", "[literal]"},
        {"a ] b", "a ] b"},
        {"[IF(1, 'x]', 'y')]", "x]"},
        {"[[DATE]] vs [DATE = DATE]", "column date vs 1"},
        {"line1\n[amount]", "line1\n2"},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(prepareOne(report, TextObject{c.text, {}, {}, {}}), c.expected);
    }
    EXPECT_THROW(sharedParser().compileText("open [ part"), SyntaxError);
    try {
        // This text compiles, because the part counts as a column name, and fails only when the
        // column is looked up. The message must name the object, so that a user can find the text
        // at fault.
        prepareOne(report, TextObject{"[no such column]", {}, {}, {}});
        FAIL();
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("Memo1"), std::string::npos) << error.what();
    }
}

TEST(TextTemplateTest, ColumnPartsAreThePartsThatAreNoExpression) {
    // Of the four parts, [amount] and ['['] are valid expressions, a bare name and a quoted text,
    // so they are not listed. The other two keep the syntax error that made them columns.
    const auto parts =
        sharedParser().compileText("Price: [Unit price] x [amount] ['['] [Net kg]").columnParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].column, "Unit price");
    EXPECT_NE(parts[0].syntaxError.find("Unit price"), std::string::npos) << parts[0].syntaxError;
    EXPECT_EQ(parts[1].column, "Net kg");
    EXPECT_TRUE(sharedParser().compileText("plain [1 + 2]").columnParts().empty());
}

} // namespace

namespace engine {
// GoogleTest finds this printer through the argument's namespace, so it has to stand in engine
// itself; the unnamed namespace is closed and opened again around it. A bare reference to amount
// prints as "bare .amount".
void PrintTo(const FieldReference& field, std::ostream* out) {
    *out << (field.bareName ? "bare " : "") << field.dataSet << "." << field.column;
}
} // namespace engine

namespace {

TEST(FieldReferences, ListTheFieldsAnExpressionOrTextReadsInTheOrderWritten) {
    using F = FieldReference;
    // The last member of a reference tells a bare name from a bracketed or qualified one, and an
    // unqualified name has an empty data set. PAGE# is listed like a column, since the list
    // follows from how the source is written and nothing is looked up. In a text the outer
    // brackets only mark the part, so [x] is bare while the amount in [SUM([amount])] is not.
    struct Case {
        bool text; // a text with [expression] parts, else one expression
        const char* source;
        std::vector<FieldReference> fields;
    } cases[] = {
        {false, "1 + 2 * 'x'", {}},
        {false, "[debit]", {{"", "debit", false}}},
        {false,
         "DSREPORT.\"amount\" + DSREPORT.qty",
         {{"DSREPORT", "amount"}, {"DSREPORT", "qty"}}},
        {false, "amount + PAGE#", {F{"", "amount", true}, F{"", "PAGE#", true}}},
        // Every operand of every operator, branch, built-in call and aggregate.
        {false,
         "IF(NOT [a] AND -[b] > 1 OR [c] = 2, FORMATFLOAT('0', [d]), SUM(Lines.\"e\"))",
         {{"", "a"}, {"", "b"}, {"", "c"}, {"", "d"}, {"Lines", "e"}}},
        // A host's function gets its argument texts unevaluated: nothing is read here.
        {false, "MoneyToEn([amount])", {}},
        // [x] is a bare name in a part; [Unit price] no expression, so a column.
        {true,
         "Total: [SUM([amount])] of [Unit price]; [x]",
         {F{"", "amount"}, F{"", "Unit price"}, F{"", "x", true}}},
        {true, "no parts", {}},
    };
    for (const Case& c : cases) {
        // The two ways of compiling treat the same characters differently: "[x]" is a bracketed
        // field as an expression but a part holding a bare name as a text.
        const std::vector<FieldReference> fields =
            c.text ? sharedParser().compileText(c.source).fields()
                   : sharedParser().compile(c.source).fields();
        EXPECT_EQ(fields, c.fields) << c.source;
    }
}

TEST_F(ExpressionTest, RichTextValuesAreHtmlEscaped) {
    // Replaces the row from the constructor but keeps the six columns, so the new row needs six
    // values as well.
    data.clear();
    data.addRow({Value("<b>&</b>"), Value(0), Value(0), Value(), Value(), Value()});
    // Only the value put in is escaped. The template's own <i> tags stay markup, otherwise no rich
    // text could be formatted.
    EXPECT_EQ(prepareOne(report, RichTextObject{"<i>[name]</i>", {}, {}}),
              "<i>&lt;b&gt;&amp;&lt;/b&gt;</i>");
}

// Without a report, REPORTNAME is empty and raises no error, while a field reference such as [x]
// does. TIME carries no day of its own, so formatting it as a date shows day zero of the date
// scale.
TEST(SharedParser, WithoutAReportItKnowsOnlyLiteralsAndClockVariables) {
    EXPECT_EQ(sharedParser().evaluate("1 + 1").toText(), "2");
    EXPECT_EQ(sharedParser().evaluate("REPORTNAME").toText(), "");
    EXPECT_EQ(sharedParser().evaluate("DATE").type(), Value::Type::Date);
    EXPECT_EQ(sharedParser().evaluate("FORMATDATETIME('yyyy-mm-dd', TIME)"), Value("1899-12-30"));
    EXPECT_THROW(sharedParser().evaluate("[x]"), UnknownNameError);
    EXPECT_THROW(sharedParser().evaluate("MONEYTOCN(1)"), Error);
    // The parser is shared, so evaluating must not leave a context behind that later expressions
    // would resolve their names against.
    EXPECT_EQ(sharedParser().currentContext(), nullptr);
}

// The FORMATDATETIME reader that the formatter and the workbook's translation share: its edges
// (quotes, am/pm, "m" after an hour) as one sequence of kind, letters and literal text each.
TEST(DateTimeTokens, ReadAFormatAsTheFormatterShowsIt) {
    // Writes each token as its kind, its run length and its literal text in brackets, so one
    // string comparison covers all three and a mismatch is easy to read.
    auto read = [](std::string_view format) {
        std::string shown;
        for (const DateTimeToken& token : readDateTimeFormat(format)) {
            // Indexed by the numeric value of the token's kind, so the names must keep the order
            // of that enumeration, and a new kind needs an entry here.
            static const char* const kKinds[] = {"lit", "y", "mon", "d",   "h",
                                                 "min", "s", "ms",  "ampm"};
            shown += std::string(kKinds[static_cast<int>(token.kind)]) + std::to_string(token.run) +
                     "[" + std::string(token.text) + "] ";
        }
        return shown;
    };
    // In "h m d m" the first m follows an hour and means minutes; the spaces between do not
    // matter. The d ends that, so the second m is a month. Literal text has a run of 0, and the
    // am/pm token's run is the length of its letters, 5 for "AM/pm".
    const std::pair<const char*, const char*> cases[] = {
        {"yyyy-mm-dd", "y4[] lit0[-] mon2[] lit0[-] d2[] "},
        {"hh:mm", "h2[] lit0[:] min2[] "},  // minutes after an hour
        {"hh:mmm", "h2[] lit0[:] mon3[] "}, // three letters: a month's name
        {"h m d m", "h1[] lit0[ ] min1[] lit0[ ] d1[] lit0[ ] mon1[] "},
        {"hh'h'mm", "h2[] lit0[h] min2[] "},     // a quote between keeps the minutes
        {"'yy'yy\"m", "lit0[yy] y2[] lit0[m] "}, // the last quote runs to the end
        {"h:nn AM/pm", "h1[] lit0[:] min2[] lit0[ ] ampm5[] "},
        {"ss.zzz", "s2[] lit0[.] ms3[] "},
        {"", ""},
    };
    for (const auto& [format, tokens] : cases)
        EXPECT_EQ(read(format), tokens) << format;
}

TEST(ExpressionLiteral, EvaluatesBackToTheSameValue) {
    // The values are those a literal can easily lose: null, a negative number, a very small one, a
    // text whose quote must be doubled, a date with milliseconds, and a time of day on day zero.
    for (const Value& value :
         {Value(), Value(-12), Value(2.5), Value(3.0), Value(1e-7), Value("it's 中"),
          Value(makeDateTime(2024, 3, 5, 1, 2, 3, 4)), Value(makeDateTime(1899, 12, 30, 8))}) {
        std::string literal = toExpressionLiteral(value);
        EXPECT_EQ(sharedParser().evaluate(literal), value) << literal;
    }
}

} // namespace
