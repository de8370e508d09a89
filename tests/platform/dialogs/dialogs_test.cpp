/*
 * Tests the dialog layer without opening a window, by putting a RecordingDialogs in place of the
 * real implementation. A test queues answers, calls the free functions, and then reads back the
 * records of what was asked. ScopedDialogs and ScopedProgramName change state that the free
 * functions share, so each test relies on their destructors to put the earlier value back. The
 * filter parser and the default answers are checked directly.
 */
#include "platform/dialogs/dialogs.h"
#include "platform/dialogs/recording_dialogs.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace platform::dialogs {
namespace {

using Kind = RecordingDialogs::Kind;

// The closing bar is optional, and masks are split at semicolons with blanks trimmed, so "*.xls;
// *.xml" gives two patterns. A description without a mask gets "*", while an empty string or a
// lone bar gives no filter.
TEST(ParseFilter, CutsDescriptionAndMaskPairs) {
    struct Case {
        const char* filter;
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    };
    const Case cases[] = {
        {"报表文件 (*.frf)|*.frf|", {{"报表文件 (*.frf)", {"*.frf"}}}},
        {"报表文件 (*.frf)|*.frf", {{"报表文件 (*.frf)", {"*.frf"}}}},
        {"Excel|*.xls; *.xml|Text|*.txt|", {{"Excel", {"*.xls", "*.xml"}}, {"Text", {"*.txt"}}}},
        {"All|", {{"All", {"*"}}}},
        {"All", {{"All", {"*"}}}},
        {"", {}},
        {"|", {}},
    };
    for (const Case& c : cases) {
        std::vector<FileFilter> filters = parseFilter(c.filter);
        // Fatal on purpose: the loop below indexes expected by the size of filters, so a longer
        // result would read past its end.
        ASSERT_EQ(filters.size(), c.expected.size()) << c.filter;
        for (std::size_t i = 0; i < filters.size(); ++i) {
            EXPECT_EQ(filters[i].description, c.expected[i].first) << c.filter;
            EXPECT_EQ(filters[i].patterns, c.expected[i].second) << c.filter;
        }
    }
}

TEST(DefaultAnswer, IsOkOrTheEscapeButton) {
    EXPECT_EQ(defaultAnswer(Buttons::Ok), Button::Ok);
    EXPECT_EQ(defaultAnswer(Buttons::YesNo), Button::No);
    EXPECT_EQ(defaultAnswer(Buttons::YesNoCancel), Button::Cancel);
}

TEST(RecordingDialogs, AnswersFromTheScriptAndRecordsEveryText) {
    RecordingDialogs dialogs;
    ScopedDialogs use(dialogs);
    dialogs.answer(Button::Ok); // every box takes the next answer, an OK box too
    dialogs.answer(Button::Yes);
    dialogs.answer(FileChoice{true, "/tmp/a.txt", 1});

    // Takes the first queued answer, the Ok. Were it to take none, the Yes meant for the next box
    // would be out of step.
    showMessage("导出模板出错!disk full");
    EXPECT_EQ(messageBox("继续?", "标题", Buttons::YesNo, Icon::Warning), Button::Yes);
    FileRequest request{"保存", "报表文件 (*.frf)|*.frf|", 1, "", "", false, {}};
    FileChoice choice = saveFileDialog(request);
    showError("Cannot create file");
    // The script is used up: defaults from here on.
    EXPECT_EQ(messageBox("再来?", "", Buttons::YesNoCancel, Icon::None), Button::Cancel);
    EXPECT_FALSE(openFileDialog(request).confirmed);

    EXPECT_TRUE(choice.confirmed);
    EXPECT_EQ(choice.fileName, "/tmp/a.txt");
    // Four texts for six records: the save and open dialogs have no message text and add nothing
    // here, though each has its own record below.
    EXPECT_EQ(dialogs.texts(), (std::vector<std::string>{"导出模板出错!disk full", "继续?",
                                                         "Cannot create file", "再来?"}));
    const auto& records = dialogs.records();
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].kind, Kind::Message);
    EXPECT_EQ(records[0].buttons, Buttons::Ok);
    EXPECT_EQ(records[1].title, "标题");
    EXPECT_EQ(records[1].icon, Icon::Warning);
    EXPECT_EQ(records[2].kind, Kind::SaveFile);
    EXPECT_EQ(records[2].file.filter, "报表文件 (*.frf)|*.frf|");
    EXPECT_EQ(records[3].kind, Kind::Error);
    EXPECT_EQ(records[5].kind, Kind::OpenFile);
}

TEST(RecordingDialogs, TextQuestionsTakeTextAnswersAndAreCancelledWithout) {
    RecordingDialogs dialogs;
    ScopedDialogs use(dialogs);
    dialogs.answerText("invoice 2");
    // A queued nullopt is a deliberate cancel. The third question below finds the queue empty and
    // gets the same result, since cancelling is the default for text questions.
    dialogs.answerText(std::nullopt);
    EXPECT_EQ(inputText({"New report name:", "Save as", "invoice", {}}), "invoice 2");
    EXPECT_EQ(inputText({"Again:", "", "", {}}), std::nullopt);
    EXPECT_EQ(inputText({"Unanswered:", "", "", {}}), std::nullopt);
    EXPECT_EQ(dialogs.texts(),
              (std::vector<std::string>{"New report name:", "Again:", "Unanswered:"}));
    EXPECT_EQ(dialogs.records()[0].kind, Kind::Input);
    EXPECT_EQ(dialogs.records()[0].title, "Save as");
    dialogs.answer(Button::Ok);
    // The queued Button cannot answer a text question, so the recorder throws instead of falling
    // back to the default.
    EXPECT_THROW(inputText({"Wrong answer queued:", "", "", {}}), std::logic_error);
}

TEST(ProgramName, IsSetForAScopeAndRestored) {
    EXPECT_EQ(programName(), "");
    {
        ScopedProgramName dorvik("Dorvik");
        EXPECT_EQ(programName(), "Dorvik");
    }
    EXPECT_EQ(programName(), "");
}

TEST(RecordingDialogs, AnAnswerOfTheWrongKindIsAScriptError) {
    // Called directly, without ScopedDialogs, because only the recorder's own check is tested
    // here.
    RecordingDialogs dialogs;
    dialogs.answer(FileChoice{true, "x", 1});
    EXPECT_THROW(dialogs.message({"text", "", Buttons::Ok, Icon::None, {}}), std::logic_error);
    // Empties the script, so that the Ok queued next is the first answer whatever the throw above
    // left behind.
    dialogs.clear();
    dialogs.answer(Button::Ok);
    EXPECT_THROW(dialogs.saveFile({}), std::logic_error);
}

TEST(ScopedDialogs, RestoresThePreviousImplementation) {
    Dialogs& before = current();
    RecordingDialogs outer;
    {
        ScopedDialogs useOuter(outer);
        EXPECT_EQ(&current(), &outer);
        // Declared before the ScopedDialogs that installs it, so it is destroyed after it and is
        // never current once dead. Nested scopes must end in reverse order, as these blocks do.
        RecordingDialogs inner;
        {
            ScopedDialogs useInner(inner);
            showMessage("inner");
        }
        EXPECT_EQ(&current(), &outer);
        showMessage("outer");
        EXPECT_EQ(inner.texts(), std::vector<std::string>{"inner"});
    }
    EXPECT_EQ(outer.texts(), std::vector<std::string>{"outer"});
    // Compared by address: the very object that was current before must be back, not just one of
    // the same type.
    EXPECT_EQ(&current(), &before);
}

} // namespace
} // namespace platform::dialogs
