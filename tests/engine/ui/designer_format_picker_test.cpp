// The expression editor's format picker: number and date formats picked from the list or typed,
// shown on a sample by the engine's formatter, put in at the cursor or around the selection;
// Enter, Esc and undo; and the same through the designer down to the prepared report.
#include "engine/core/expression.h"
#include "engine/ui/designer/expression_editor.h"
#include "engine/ui/designer/format_picker.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/modal_driver.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextCursor>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>

using namespace engine;
using engine::ui::ExpressionEditor;
using engine::ui::ExpressionForm;
using engine::ui::FormatKind;
using engine::ui::FormatPicker;
using engine_ui_test::textOf;
using testsupport::ModalDriver;
using Command = engine::ui::DesignerWindow::Command;

namespace {

// Opens the format picker from an expression editor, works it through its widgets and checks the
// text that arrives in the editor. openEditor prepares the text and its selection, and pick queues
// an answer for the picker before it clicks the button. That answer sets kind, format, value and
// sample and then inserts or rejects. What it sees is copied into locals, because the checks run
// after the picker has closed. The last test goes from the designer's own command through both
// windows to the prepared pages.
QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

class FormatPickerTest : public ::testing::Test {
protected:
    // An editor over the voucher's data set with a date and a column named with a blank, shown
    // and active, holding `text` with the characters from `start` to `end` selected.
    std::unique_ptr<ExpressionEditor> openEditor(ExpressionForm form, const QString& text,
                                                 int start, int end) {
        // These columns are what the picker offers as values, and a test below counts them, so
        // adding one here changes its result.
        ui::ExpressionSources sources;
        sources.dataSet = "DSREPORT";
        sources.columns = {"name", "amount", "paydate", "Unit price"};
        auto editor = std::make_unique<ExpressionEditor>(form, text.toStdString(), sources);
        editor->show();
        editor->activateWindow();
        // Focus and shortcuts belong to the active window, so the keys sent later depend on this
        // wait. It is an EXPECT because ASSERT returns without a value, which does not compile in
        // a function that returns the editor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor.get()));
        QTextCursor cursor = editor->editor()->textCursor();
        // The first call puts cursor and anchor at `start`, the second moves only the cursor. With
        // equal positions nothing is selected and the call goes in at the cursor.
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        editor->editor()->setTextCursor(cursor);
        return editor;
    }

    // Opens the picker with the editor's button; `answer` works it as a user would.
    static void pick(ExpressionEditor& editor, const std::function<void(FormatPicker*)>& answer) {
        // The answer has to be queued first, since the click returns only after the picker has
        // closed. For the same reason `answer` must end by closing the picker.
        ModalDriver driver;
        driver.answer<FormatPicker>(answer);
        editor.formatButton()->click();
        engine_ui_test::expectNoDriverFailures(driver);
    }
};

// Moves through the list of ready-made formats with the arrow keys to `format`.
void chooseListed(FormatPicker* picker, const QString& format) {
    QTreeWidget* list = picker->choiceList();
    list->setFocus();
    // Home gives the search a known start, whatever row was current before.
    QTest::keyClick(list, Qt::Key_Home);
    // Bounded by the number of rows, so a format missing from the list ends in the assertion below
    // instead of an endless loop.
    for (int row = 0; row < list->topLevelItemCount() && list->currentItem()->text(0) != format;
         ++row)
        QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentItem()->text(0), format);
}

// Picks an offered field in the value box.
void chooseValue(FormatPicker* picker, const QString& value) {
    const int index = picker->valueBox()->findText(value);
    // findText gives -1 for a value that is not offered. ASSERT leaves just this helper; the
    // calling test goes on and is still marked as failed.
    ASSERT_GE(index, 0) << value.toStdString();
    picker->valueBox()->setCurrentIndex(index);
}

// Types over what a line edit holds.
void retype(QLineEdit* edit, const QString& text) {
    // Real keys are used because a line edit sends textEdited only for a user's input, not for
    // setText. Backspace stands on its own, so that an empty `text` clears the field too.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

TEST_F(FormatPickerTest, AListedFormatGoesInAtTheCursorAndItsSampleIsTheEnginesFormatting) {
    const QString amount = QStringLiteral("DSREPORT.\"amount\"");
    const QString paydate = QStringLiteral("DSREPORT.\"paydate\"");
    struct Case {
        const char* scenario;
        // Decides how the call goes in: bracketed within a text, bare within an expression.
        ExpressionForm form;
        const char* text;
        FormatKind kind;
        // Must match the first column of the list exactly, as chooseListed looks for it there.
        const char* format;
        QString value;
        const char* shows;  // on the sample 1234.5 or 2024-03-05 14:07:09
        const char* others; // the same format on the negative amount and on zero
        const char* inserted;
    };
    // The sections of a number format are split by semicolons and serve positive, negative and
    // zero in that order. An empty quoted string as the third section therefore leaves zero blank.
    // The percent sign is just added, so 1234.5 shows as 1234.50% and is not multiplied. In times,
    // nn stands for the minutes, since mm is the month.
    const Case cases[] = {
        {"amount with separators after a text", ExpressionForm::Text, "Total: ", FormatKind::Number,
         "#,##0.00", amount, "1,234.50", "negative: -1,234.50    zero: 0.00",
         "Total: [FORMATFLOAT('#,##0.00', DSREPORT.\"amount\")]"},
        {"negative amounts in brackets", ExpressionForm::Expression, "", FormatKind::Number,
         "#,##0.00;(#,##0.00)", amount, "1,234.50", "negative: (1,234.50)    zero: 0.00",
         "FORMATFLOAT('#,##0.00;(#,##0.00)', DSREPORT.\"amount\")"},
        {"zero left blank", ExpressionForm::Expression, "", FormatKind::Number,
         "#,##0.00;-#,##0.00;\"\"", amount, "1,234.50", "negative: -1,234.50    zero: ",
         "FORMATFLOAT('#,##0.00;-#,##0.00;\"\"', DSREPORT.\"amount\")"},
        {"whole number rounds half away from zero", ExpressionForm::Expression, "",
         FormatKind::Number, "#,##0", amount, "1,235", "negative: -1,235    zero: 0",
         "FORMATFLOAT('#,##0', DSREPORT.\"amount\")"},
        {"two decimals without separators", ExpressionForm::Text, "", FormatKind::Number, "0.00",
         amount, "1234.50", "negative: -1234.50    zero: 0.00",
         "[FORMATFLOAT('0.00', DSREPORT.\"amount\")]"},
        {"a percent sign, the number as stored", ExpressionForm::Expression, "", FormatKind::Number,
         "0.00%", amount, "1234.50%", "negative: -1234.50%    zero: 0.00%",
         "FORMATFLOAT('0.00%', DSREPORT.\"amount\")"},
        {"yuan", ExpressionForm::Expression, "", FormatKind::Number, "\u00a5#,##0.00", amount,
         "\u00a51,234.50", "negative: -\u00a51,234.50    zero: \u00a50.00",
         "FORMATFLOAT('\u00a5#,##0.00', DSREPORT.\"amount\")"},
        {"date in Chinese", ExpressionForm::Text, "Paid on ", FormatKind::DateTime,
         "yyyy\u5e74mm\u6708dd\u65e5", paydate, "2024\u5e7403\u670805\u65e5", "",
         "Paid on [FORMATDATETIME('yyyy\u5e74mm\u6708dd\u65e5', DSREPORT.\"paydate\")]"},
        {"date in Chinese without leading zeros", ExpressionForm::Expression, "",
         FormatKind::DateTime, "yyyy\u5e74m\u6708d\u65e5", paydate, "2024\u5e743\u67085\u65e5", "",
         "FORMATDATETIME('yyyy\u5e74m\u6708d\u65e5', DSREPORT.\"paydate\")"},
        {"ISO date", ExpressionForm::Expression, "", FormatKind::DateTime, "yyyy-mm-dd", paydate,
         "2024-03-05", "", "FORMATDATETIME('yyyy-mm-dd', DSREPORT.\"paydate\")"},
        {"day first", ExpressionForm::Expression, "", FormatKind::DateTime, "dd/mm/yyyy", paydate,
         "05/03/2024", "", "FORMATDATETIME('dd/mm/yyyy', DSREPORT.\"paydate\")"},
        {"time", ExpressionForm::Expression, "", FormatKind::DateTime, "hh:nn:ss", paydate,
         "14:07:09", "", "FORMATDATETIME('hh:nn:ss', DSREPORT.\"paydate\")"},
        {"12-hour clock", ExpressionForm::Expression, "", FormatKind::DateTime, "h:nn am/pm",
         paydate, "2:07 PM", "", "FORMATDATETIME('h:nn am/pm', DSREPORT.\"paydate\")"},
        {"weekday", ExpressionForm::Expression, "", FormatKind::DateTime, "dddd, yyyy-mm-dd",
         paydate, "Tuesday, 2024-03-05", "",
         "FORMATDATETIME('dddd, yyyy-mm-dd', DSREPORT.\"paydate\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const QString text = utf8(c.text);
        auto editor =
            openEditor(c.form, text, static_cast<int>(text.size()), static_cast<int>(text.size()));
        QString shows, others, listedSample, call;
        pick(*editor, [&](FormatPicker* picker) {
            // Number is the kind the picker opens with, so the rows for numbers need no click.
            EXPECT_TRUE(picker->numberButton()->isChecked());
            if (c.kind == FormatKind::DateTime)
                picker->dateButton()->click();
            chooseListed(picker, utf8(c.format));
            chooseValue(picker, c.value);
            shows = picker->result()->text();
            // The line with the negative and zero results is hidden for dates. A hidden line
            // counts as empty here, whatever text it may still hold.
            others = picker->otherResults()->isVisible() ? picker->otherResults()->text() : "";
            // The second column shows the sample in that row's format and has to agree with the
            // result field.
            listedSample = picker->choiceList()->currentItem()->text(1);
            call = picker->callShown()->text();
            // Return on the list inserts and closes the picker, so everything above had to be read
            // before it.
            QTest::keyClick(picker->choiceList(), Qt::Key_Return);
        });
        EXPECT_EQ(shows, utf8(c.shows));
        EXPECT_EQ(others, utf8(c.others));
        EXPECT_EQ(listedSample, utf8(c.shows));
        EXPECT_EQ(editor->editor()->toPlainText(), utf8(c.inserted));
        // The call is shown without the brackets that a text adds around it, so it is compared as
        // a part of the inserted text and not as the whole.
        EXPECT_TRUE(call.startsWith(QStringLiteral("FORMAT")) && utf8(c.inserted).contains(call))
            << call.toStdString();
        EXPECT_EQ(editor->syntaxCheck()->text(), QStringLiteral("Syntax OK"));
        // The cursor follows the call, inside its part in a text, as after any insertion.
        EXPECT_EQ(editor->editor()->textCursor().position(),
                  utf8(c.inserted).lastIndexOf(QLatin1Char(')')) + 1);
        // Focus returns to the text, so the user can type on after the call.
        EXPECT_EQ(editor->focusWidget(), editor->editor());
    }
}

TEST_F(FormatPickerTest, ATypedFormatShowsAndInsertsWhatTheEngineMakesOfIt) {
    // The value typed as a literal, so that the inserted call can be evaluated as it stands.
    struct Case {
        const char* scenario;
        FormatKind kind;
        const char* format;
        const char* sample; // typed over the picker's sample value; "" keeps it
        // An expression as typed into the value box, with dates between # signs.
        const char* value;
        // Serves twice: as the result shown in the picker and as the value of the inserted call.
        const char* shows;
        const char* inserted;
    };
    // A quote inside the format is doubled in the call, because the format stands in a quoted
    // literal: 'CNY' becomes ''CNY''. The negative section writes no minus sign of its own, so
    // -7.25 in 'minus '0.0 gives "minus 7.3", with 7.25 rounded away from zero.
    const Case cases[] = {
        {"quoted text after the amount", FormatKind::Number, "#,##0.00 'CNY'", "", "1234.5",
         "1,234.50 CNY", "FORMATFLOAT('#,##0.00 ''CNY''', 1234.5)"},
        {"a negative sample in its own section", FormatKind::Number, "0.0;'minus '0.0", "-7.25",
         "-7.25", "minus 7.3", "FORMATFLOAT('0.0;''minus ''0.0', -7.25)"},
        {"a zero section", FormatKind::Number, "#,##0.00;(#,##0.00);'nil'", "0", "0", "nil",
         "FORMATFLOAT('#,##0.00;(#,##0.00);''nil''', 0)"},
        {"dotted date", FormatKind::DateTime, "yyyy.mm.dd", "", "#2024-03-05 14:07:09#",
         "2024.03.05", "FORMATDATETIME('yyyy.mm.dd', #2024-03-05 14:07:09#)"},
        {"quoted letters in a date", FormatKind::DateTime, "'Date' d mmm yyyy", "2023-12-25",
         "#2023-12-25#", "Date 25 Dec 2023", "FORMATDATETIME('''Date'' d mmm yyyy', #2023-12-25#)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto editor = openEditor(ExpressionForm::Expression, QString(), 0, 0);
        QString shows;
        // Starts as true, so the check after the picker fails if the answer never ran.
        bool listed = true;
        pick(*editor, [&](FormatPicker* picker) {
            // Space does with the keyboard what the other tests do with a click on the radio
            // button.
            if (c.kind == FormatKind::DateTime)
                QTest::keyClick(picker->dateButton(), Qt::Key_Space);
            EXPECT_EQ(picker->kind(), c.kind);
            retype(picker->formatEdit(), utf8(c.format));
            if (*c.sample)
                retype(picker->sampleEdit(), utf8(c.sample));
            picker->valueBox()->setFocus();
            // The value box holds an offered field at first; it is emptied so that the typed
            // literal does not join it.
            picker->valueBox()->clearEditText();
            QTest::keyClicks(picker->valueBox(), utf8(c.value));
            shows = picker->result()->text();
            // With a format that is not in the list, no row may stay current, or the list would
            // claim a choice the user did not make.
            listed = picker->choiceList()->currentItem() != nullptr;
            QTest::mouseClick(picker->insertButton(), Qt::LeftButton);
        });
        EXPECT_FALSE(listed); // a format of the user's own
        EXPECT_EQ(shows, utf8(c.shows));
        const std::string inserted = editor->editor()->toPlainText().toStdString();
        EXPECT_EQ(inserted, c.inserted);
        // The call evaluates to what the sample showed: the format's quotes survive the literal.
        BasicContext context;
        // An empty context is enough, because the value is a literal and the call needs no data.
        EXPECT_EQ(sharedParser().compile(inserted).evaluate(context).toText(), c.shows);
    }

    // Typing a listed format selects it in the list.
    auto editor = openEditor(ExpressionForm::Expression, QString(), 0, 0);
    pick(*editor, [](FormatPicker* picker) {
        retype(picker->formatEdit(), QStringLiteral("0.00"));
        ASSERT_NE(picker->choiceList()->currentItem(), nullptr);
        EXPECT_EQ(picker->choiceList()->currentItem()->text(0), QStringLiteral("0.00"));
        // Closes the picker without inserting; this part is just about the list following the
        // typed format.
        picker->reject();
    });
}

TEST_F(FormatPickerTest, TheSelectionIsWrappedAndOneUndoTakesTheCallOutAgain) {
    struct Case {
        const char* scenario;
        ExpressionForm form;
        const char* text;
        // The search minds upper and lower case, so "amount" in "Amount: [amount] due" is found at
        // 9, inside the brackets, and not at the start.
        const char* selected; // its first occurrence in the text
        FormatKind kind;
        const char* value; // what the picker offers to format
        const char* wrapped;
    };
    // A selected "[amount]" loses its brackets for the value and gets them back around the call,
    // while a selected "amount" stays within the brackets already there, so both give the same
    // text. "[Unit price]" keeps its own brackets inside the call, because a name with a blank
    // needs them in an expression.
    const Case cases[] = {
        {"a whole part of a text", ExpressionForm::Text, "Amount: [amount] due", "[amount]",
         FormatKind::Number, "amount", "Amount: [FORMATFLOAT('#,##0.00', amount)] due"},
        {"the expression inside a part", ExpressionForm::Text, "Amount: [amount] due", "amount",
         FormatKind::Number, "amount", "Amount: [FORMATFLOAT('#,##0.00', amount)] due"},
        {"blanks around the selection stay", ExpressionForm::Text, "Amount: [amount] due",
         " [amount] ", FormatKind::Number, "amount",
         "Amount: [FORMATFLOAT('#,##0.00', amount)] due"},
        {"a part naming a column with a blank", ExpressionForm::Text, "Each [Unit price]",
         "[Unit price]", FormatKind::Number, "[Unit price]",
         "Each [FORMATFLOAT('#,##0.00', [Unit price])]"},
        {"a part holding a call", ExpressionForm::Text, "Sum [ROUND(amount, 1)]",
         "[ROUND(amount, 1)]", FormatKind::Number, "ROUND(amount, 1)",
         "Sum [FORMATFLOAT('#,##0.00', ROUND(amount, 1))]"},
        {"a date part", ExpressionForm::Text, "Paid [paydate]", "[paydate]", FormatKind::DateTime,
         "paydate", "Paid [FORMATDATETIME('yyyy-mm-dd', paydate)]"},
        {"a field within an expression", ExpressionForm::Expression,
         "'Total ' + DSREPORT.\"amount\"", "DSREPORT.\"amount\"", FormatKind::Number,
         "DSREPORT.\"amount\"", "'Total ' + FORMATFLOAT('#,##0.00', DSREPORT.\"amount\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const QString text = utf8(c.text);
        const auto start = static_cast<int>(text.indexOf(utf8(c.selected)));
        ASSERT_GE(start, 0);
        auto editor =
            openEditor(c.form, text, start, start + static_cast<int>(utf8(c.selected).size()));
        QString offered;
        pick(*editor, [&](FormatPicker* picker) {
            // Read before anything is touched, so this is what the picker took from the selection.
            offered = picker->value();
            if (c.kind == FormatKind::DateTime)
                picker->dateButton()->click();
            // No row is chosen by the test: the picker opens with the first format of its kind,
            // #,##0.00 or yyyy-mm-dd, and Return takes it.
            QTest::keyClick(picker->choiceList(), Qt::Key_Return); // the first listed format
        });
        EXPECT_EQ(offered, utf8(c.value));
        QPlainTextEdit* edit = editor->editor();
        EXPECT_EQ(edit->toPlainText(), utf8(c.wrapped));
        EXPECT_EQ(editor->syntaxCheck()->text(), QStringLiteral("Syntax OK"));

        // Wrapping removes the selected text and puts in the call. Both have to form one edit, or
        // the first undo would stop halfway with the selected text missing.
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(edit->toPlainText(), text);
        EXPECT_FALSE(edit->document()->isUndoAvailable()); // one step took it all out
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(edit->toPlainText(), utf8(c.wrapped));
    }
}

TEST_F(FormatPickerTest, EnterInsertsAndEscapeInsertsNothingFromEveryField) {
    const QString text = QStringLiteral("Amount: [amount]");
    struct Case {
        const char* field;
        // A function and not a widget, because the picker does not exist until the editor opens
        // it.
        std::function<QWidget*(FormatPicker*)> widget;
    };
    const Case cases[] = {
        {"format list", [](FormatPicker* p) -> QWidget* { return p->choiceList(); }},
        {"format", [](FormatPicker* p) -> QWidget* { return p->formatEdit(); }},
        {"value", [](FormatPicker* p) -> QWidget* { return p->valueBox(); }},
        {"sample value", [](FormatPicker* p) -> QWidget* { return p->sampleEdit(); }},
        {"kind", [](FormatPicker* p) -> QWidget* { return p->numberButton(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
            SCOPED_TRACE(key == Qt::Key_Escape ? "Escape" : "Enter");
            auto editor = openEditor(ExpressionForm::Text, text, 9, 15); // "amount"
            bool stillOpen = false;
            // The driver is used directly and not through pick, because here the picker is opened
            // with the keyboard.
            ModalDriver driver;
            driver.answer<FormatPicker>([&](FormatPicker* picker) {
                QWidget* target = c.widget(picker);
                target->setFocus();
                QTest::keyClick(target, key);
                // Should be false for both keys: Escape and Return each have to close the picker
                // from the field that has the focus.
                stillOpen = picker->isVisible();
                if (stillOpen)
                    picker->reject(); // so that the test ends either way
            });
            // As a user: the button's mnemonic, which clicks it a moment later.
            QTest::keyClick(editor->windowHandle(), Qt::Key_F, Qt::AltModifier);
            // The mnemonic's click comes through the event loop, so the test lets it run until the
            // answer has been used. After 100 rounds of 20 ms, about two seconds, it gives up and
            // the checks below report it.
            for (int wait = 0; wait < 100 && driver.pendingAnswers() > 0; ++wait)
                QTest::qWait(20);
            engine_ui_test::expectNoDriverFailures(driver);
            EXPECT_FALSE(stillOpen);
            EXPECT_TRUE(editor->isVisible()); // the editor stays open
            if (key == Qt::Key_Escape) {
                EXPECT_EQ(editor->editor()->toPlainText(), text);
                // Not even an empty undo step may remain, or the user's next undo would seem to do
                // nothing.
                EXPECT_FALSE(editor->editor()->document()->isUndoAvailable());
            } else {
                // The key worked on the default format and the selected "amount", as no field was
                // changed before it.
                EXPECT_EQ(editor->editor()->toPlainText(),
                          QStringLiteral("Amount: [FORMATFLOAT('#,##0.00', amount)]"));
            }
        }
    }
}

TEST_F(FormatPickerTest, WhatCannotBeInsertedIsSaidAndEnterDoesNothing) {
    struct Case {
        const char* scenario;
        FormatKind kind;
        const char* format;
        const char* sample;
        const char* value;
        // Either the formatted sample or the message that takes its place in the result field.
        const char* shows;
        bool insertable;
    };
    // The sample is only a preview and does not enter the call, so a bad one brings a message but
    // still allows inserting. A missing value is the opposite case: the preview shows 1234.50, yet
    // there is nothing to put into the call.
    const Case cases[] = {
        {"four sections", FormatKind::Number, "0;0;0;0", "1234.5", "amount",
         "FORMATFLOAT: a format has at most three sections", false},
        {"no format", FormatKind::Number, "", "1234.5", "amount", "", false},
        {"no value", FormatKind::Number, "0.00", "1234.5", "", "1234.50", false},
        {"a sample that is no number", FormatKind::Number, "0.00", "12,5", "amount",
         "the sample value is no number", true},
        {"a sample that is no date", FormatKind::DateTime, "yyyy-mm-dd", "2024-13-01", "paydate",
         "the sample value is no date (write yyyy-mm-dd hh:nn:ss)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto editor = openEditor(ExpressionForm::Expression, QString(), 0, 0);
        QString shows;
        bool insertable = false, openAfterEnter = false;
        pick(*editor, [&](FormatPicker* picker) {
            picker->setKind(c.kind);
            retype(picker->formatEdit(), utf8(c.format));
            retype(picker->sampleEdit(), utf8(c.sample));
            picker->valueBox()->setEditText(utf8(c.value));
            shows = picker->result()->text();
            insertable = picker->insertButton()->isEnabled();
            // Return is tried only where inserting is off. In the other rows it would insert the
            // call and close the picker, so openAfterEnter keeps its false there, which is why it
            // must equal the negated `insertable`.
            if (!insertable) {
                QTest::keyClick(picker->formatEdit(), Qt::Key_Return);
                openAfterEnter = picker->isVisible();
            }
            // Closes the picker in every row, so the editor must stay empty even where inserting
            // was possible.
            picker->reject();
        });
        EXPECT_EQ(shows, utf8(c.shows));
        EXPECT_EQ(insertable, c.insertable);
        EXPECT_EQ(openAfterEnter, !c.insertable);
        EXPECT_EQ(editor->editor()->toPlainText(), QString());
    }
}

TEST_F(FormatPickerTest, SwitchingTheKindOffersItsFormatsAndSample) {
    auto editor = openEditor(ExpressionForm::Expression, QString(), 0, 0);
    pick(*editor, [](FormatPicker* picker) {
        // Reads the list anew at each call, since its rows change with the kind.
        const auto listed = [picker] {
            QStringList formats;
            for (int row = 0; row < picker->choiceList()->topLevelItemCount(); ++row)
                formats << picker->choiceList()->topLevelItem(row)->text(0);
            return formats;
        };
        // The offered fields, first one chosen.
        EXPECT_EQ(picker->valueBox()->count(), 4);
        // Nothing is selected in the editor, so the value comes from the data set's first column
        // and not from the text.
        EXPECT_EQ(picker->value(), QStringLiteral("DSREPORT.\"name\""));
        EXPECT_EQ(picker->sampleEdit()->text(), QStringLiteral("1234.5"));
        EXPECT_EQ(picker->format(), QStringLiteral("#,##0.00"));
        EXPECT_TRUE(listed().contains(QStringLiteral("#,##0.00;(#,##0.00)")));
        picker->dateButton()->click();
        EXPECT_EQ(picker->kind(), FormatKind::DateTime);
        // The sample switches together with the format. With 1234.5 left in place, the date format
        // would have no date to show.
        EXPECT_EQ(picker->sampleEdit()->text(), QStringLiteral("2024-03-05 14:07:09"));
        EXPECT_EQ(picker->format(), QStringLiteral("yyyy-mm-dd"));
        EXPECT_EQ(picker->result()->text(), QStringLiteral("2024-03-05"));
        EXPECT_FALSE(picker->otherResults()->isVisible());
        EXPECT_TRUE(listed().contains(QStringLiteral("hh:nn:ss")));
        EXPECT_FALSE(listed().contains(QStringLiteral("#,##0.00")));
        // Going back brings the number format and its sample again, so nothing of the date kind is
        // left behind.
        picker->numberButton()->click();
        EXPECT_EQ(picker->format(), QStringLiteral("#,##0.00"));
        EXPECT_EQ(picker->result()->text(), QStringLiteral("1,234.50"));
        // Each field has its label beside it, which also takes the keyboard there.
        for (QWidget* field :
             std::initializer_list<QWidget*>{picker->choiceList(), picker->formatEdit(),
                                             picker->valueBox(), picker->sampleEdit()}) {
            const auto labels = picker->findChildren<QLabel*>();
            // A label's buddy is the widget that gets the focus on the label's mnemonic, so each
            // field needs one label pointing at it.
            const bool labelled = std::any_of(labels.begin(), labels.end(),
                                              [field](QLabel* l) { return l->buddy() == field; });
            EXPECT_TRUE(labelled) << field->objectName().toStdString();
        }
        picker->reject();
    });
}

// A suite of its own, because its test needs the whole designer with a report behind it and not a
// bare editor.
class FormatPickerInDesignerTest : public engine_ui_test::ShownDesignerTest {};

TEST_F(FormatPickerInDesignerTest, APickedFormatReachesThePreparedPageAndTheDesignerUndoesIt) {
    // Memo2 "Amount: [amount]" at 20,45 over the rows Wang 12.5, Li 30, Zhang 7.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(30, 48));
    ASSERT_EQ(designer->document().selection(), std::vector<std::size_t>{2});
    ModalDriver driver;
    // The two windows are nested. This answer runs first, and its click on the format button opens
    // the picker, which the second answer works and closes. Only then does the click return and
    // accept take over the finished text.
    driver.answer<ExpressionEditor>([&](ExpressionEditor* editor) {
        QTextCursor cursor = editor->editor()->textCursor();
        // "Amount: " has 8 characters and "[amount]" another 8, hence 8 to 16.
        cursor.setPosition(8);
        cursor.setPosition(16, QTextCursor::KeepAnchor); // "[amount]"
        editor->editor()->setTextCursor(cursor);
        editor->formatButton()->click();
        editor->accept();
    });
    driver.answer<FormatPicker>([](FormatPicker* picker) {
        retype(picker->formatEdit(), QStringLiteral("#,##0.00 'CNY'"));
        // Return inserts the call and closes the picker, which lets the editor's answer go on.
        QTest::keyClick(picker->formatEdit(), Qt::Key_Return);
    });
    // Returns after both windows have closed, so the answers had to be queued before it.
    designer->action(Command::EditExpression)->trigger();
    engine_ui_test::expectNoDriverFailures(driver);
    EXPECT_EQ(textOf(objectAt(2)), "Amount: [FORMATFLOAT('#,##0.00 ''CNY''', amount)]");

    // Runs the report on the edited template, which shows that the quoted format works outside the
    // picker too.
    ASSERT_EQ(report.prepare(), PrepareResult::Done) << report.lastError();
    const auto& pages = report.preparedReport().pages;
    // One page for each of the three rows. An object keeps its index on the prepared page, so
    // index 2 is still the amount.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(textOf(pages[0].objects[2]), "Amount: 12.50 CNY");
    EXPECT_EQ(textOf(pages[1].objects[2]), "Amount: 30.00 CNY");

    // The whole visit to the editor is one step for the designer. Undoing it leads back to the
    // state at opening, so the modified mark goes out, and preparing the report in between has not
    // set it.
    designer->action(Command::Undo)->trigger();
    EXPECT_EQ(textOf(objectAt(2)), "Amount: [amount]");
    EXPECT_FALSE(designer->isModified());
}

} // namespace
