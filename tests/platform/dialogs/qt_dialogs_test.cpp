// The Qt dialogs on the offscreen platform, answered by a timer as a user would.
#include "platform/dialogs/application.h"
#include "platform/dialogs/qt_dialogs.h"
#include "tests/support/modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace platform::dialogs {
namespace {

// Copies of what a box showed. The driver's callback is where the tests get hold of the box, so
// the values are kept here and compared after the dialog call has returned.
struct SeenBox {
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    // Only compared by address, never followed.
    QWidget* parent = nullptr;
};

// A dialog call blocks until its window is answered, so each test queues the answer on the driver
// first and makes the call second. The other way round, nothing would be there to press a button.
class QtDialogsTest : public ::testing::Test {
protected:
    // Runs once for the suite, because a process can hold only one Qt application. The platform
    // must be chosen before ensureApplication, as Qt reads the variable when the application is
    // built. The last argument 0 keeps a value already set from outside, so the tests can also be
    // run on another platform.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ASSERT_NE(ensureApplication(), nullptr);
        ASSERT_TRUE(windowsAvailable());
    }

    // Reports what went wrong inside the driver's callbacks. An answer still pending means that an
    // expected dialog did not open, which the test body might not notice by itself.
    void TearDown() override {
        for (const std::string& failure : driver.failures())
            ADD_FAILURE() << failure;
        EXPECT_EQ(driver.pendingAnswers(), 0u);
    }

    // Presses `press` on the next message box and keeps what the box showed.
    void answerBox(SeenBox& seen, QMessageBox::StandardButton press);

    QtDialogs dialogs;
    testsupport::ModalDriver driver;
};

// Only queues the callback, which runs later, inside the modal loop. It holds seen by reference,
// so that object must outlive the dialog call, while press is copied because this function has
// returned by then.
void QtDialogsTest::answerBox(SeenBox& seen, QMessageBox::StandardButton press) {
    driver.answer<QMessageBox>([&seen, press](QMessageBox* box) {
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.format = box->textFormat();
        seen.parent = box->parentWidget();
        // NoButton stands for closing the window without pressing anything. Any other value must
        // be a button the box really shows, since QMessageBox::button gives null for one it lacks.
        if (press == QMessageBox::NoButton)
            box->close(); // the window's close button
        else
            box->button(press)->click();
    });
}

TEST_F(QtDialogsTest, AMessageBoxShowsItsTextAndReturnsThePressedButton) {
    SeenBox seen;
    answerBox(seen, QMessageBox::No);
    Button pressed = dialogs.message(
        {"导入模板出错!<b>not bold</b>", "报表", Buttons::YesNoCancel, Icon::Warning, {}});
    EXPECT_EQ(pressed, Button::No);
    EXPECT_EQ(seen.text, QString::fromUtf8("导入模板出错!<b>not bold</b>"));
    EXPECT_EQ(seen.title, QString::fromUtf8("报表"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Plain text keeps the <b> tags visible as typed. With Qt's AutoText the same message could be
    // taken for rich text and lose them.
    EXPECT_EQ(seen.format, Qt::PlainText);
}

// Each row gives the request, the button to press, and what Qt must show and the call must return.
// The last two rows close the window instead: a Yes/No box then answers No, and an OK box answers
// Ok.
TEST_F(QtDialogsTest, ButtonsAndIconsMapOneToOne) {
    struct Case {
        Buttons buttons;
        Icon icon;
        QMessageBox::StandardButton press;
        QMessageBox::StandardButtons shown;
        QMessageBox::Icon qtIcon;
        Button expected;
    };
    const Case cases[] = {
        {Buttons::Ok, Icon::None, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon,
         Button::Ok},
        {Buttons::YesNo, Icon::Information, QMessageBox::Yes, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::Information, Button::Yes},
        {Buttons::YesNoCancel, Icon::Error, QMessageBox::Cancel,
         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Critical,
         Button::Cancel},
        // Closing the window answers like having no display.
        {Buttons::YesNo, Icon::None, QMessageBox::NoButton, QMessageBox::Yes | QMessageBox::No,
         QMessageBox::NoIcon, Button::No},
        {Buttons::Ok, Icon::None, QMessageBox::NoButton, QMessageBox::Ok, QMessageBox::NoIcon,
         Button::Ok},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so that nothing seen in the previous box can satisfy this one.
        SeenBox seen;
        answerBox(seen, c.press);
        EXPECT_EQ(dialogs.message({"text", "", c.buttons, c.icon, {}}), c.expected);
        EXPECT_EQ(seen.buttons, c.shown);
        EXPECT_EQ(seen.icon, c.qtIcon);
    }
}

TEST_F(QtDialogsTest, OwnersAreParentsOrIgnoredNativeIdsOffX11) {
    QWidget owner;
    SeenBox seen;
    answerBox(seen, QMessageBox::Ok);
    // An owner is a widget pointer followed by a native window id. Here the pointer is set and the
    // id is 0.
    dialogs.message({"owned", "", Buttons::Ok, Icon::None, {&owner, 0}});
    EXPECT_EQ(seen.parent, &owner);

    // A native id means an X11 window; elsewhere the box simply has no owner.
    answerBox(seen, QMessageBox::Ok);
    EXPECT_EQ(dialogs.message({"native", "", Buttons::Ok, Icon::None, {nullptr, 0x2a00007}}),
              Button::Ok);
    // seen still held &owner from the first box, so null here shows that the second box was really
    // looked at and had no parent.
    EXPECT_EQ(seen.parent, nullptr);
}

TEST_F(QtDialogsTest, TheErrorDisplayIsAnErrorBoxWithTheText) {
    SeenBox seen;
    answerBox(seen, QMessageBox::Ok);
    dialogs.showError("Cannot create file \"/x/a.frf\". Permission denied", {});
    EXPECT_EQ(seen.text, QString("Cannot create file \"/x/a.frf\". Permission denied"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Three sources for the title, in rising order of precedence: Qt's application display name, the
// name set by ScopedProgramName, and the title given in the request.
TEST_F(QtDialogsTest, BoxesWithoutTitleNameTheProgram) {
    SeenBox seen;
    answerBox(seen, QMessageBox::Ok);
    dialogs.showError("no title", {});
    EXPECT_EQ(seen.title, QGuiApplication::applicationDisplayName());

    const ScopedProgramName dorvik("Dorvik");
    answerBox(seen, QMessageBox::Ok);
    dialogs.showError("disk full", {});
    EXPECT_EQ(seen.title, QStringLiteral("Dorvik"));
    answerBox(seen, QMessageBox::Ok);
    dialogs.message({"own title", "报表", Buttons::Ok, Icon::None, {}});
    EXPECT_EQ(seen.title, QString::fromUtf8("报表"));
}

TEST_F(QtDialogsTest, ATextQuestionGivesTheTextOrNothingWhenCancelled) {
    std::string label;
    driver.answer(testsupport::enterText("invoice 2", &label));
    const ScopedProgramName dorvik("Dorvik");
    EXPECT_EQ(dialogs.inputText({"New report name:", "", "invoice", {}}), "invoice 2");
    EXPECT_EQ(label, "New report name:");
    // Cancelling must give nullopt and not the suggested "invoice", so that a caller can tell it
    // from accepting the suggestion.
    driver.answer(testsupport::cancelDialog());
    EXPECT_EQ(dialogs.inputText({"New report name:", "", "invoice", {}}), std::nullopt);
}

TEST_F(QtDialogsTest, AMaskedQuestionHidesWhatIsTypedAndGivesIt) {
    const struct {
        bool masked;
        QLineEdit::EchoMode echo;
    } cases[] = {{true, QLineEdit::Password}, {false, QLineEdit::Normal}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.masked ? "masked" : "plain");
        // NoEcho is neither of the expected modes, so the check below fails if the callback did
        // not run.
        QLineEdit::EchoMode seen = QLineEdit::NoEcho;
        driver.answer<QInputDialog>([&](QInputDialog* dialog) {
            seen = dialog->textEchoMode();
            dialog->setTextValue(QStringLiteral("s3cret 密码"));
            dialog->accept();
        });
        InputRequest request{"Password of signer.p12:", "Sign PDF", "", {}};
        // Set by name after the braces, which fill only the first four members.
        request.masked = test.masked;
        EXPECT_EQ(dialogs.inputText(request), "s3cret 密码");
        EXPECT_EQ(seen, test.echo);
    }
}

TEST_F(QtDialogsTest, TheSaveDialogTakesTheFilterAndReportsTheChoice) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QString::fromUtf8("报表.txt"));
    QStringList filtersSeen;
    QString startFilter;
    // Starts as the opposite of what is expected, so the check cannot pass unless the callback has
    // run.
    bool confirmsOverwrite = true;
    driver.answer<QFileDialog>([&](QFileDialog* dialog) {
        filtersSeen = dialog->nameFilters();
        startFilter = dialog->selectedNameFilter();
        confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        // Picks the second filter. QStringList::value gives an empty string when the index is out
        // of range, so a missing filter shows up in the checks below instead of ending the
        // process.
        dialog->selectNameFilter(filtersSeen.value(1));
        dialog->selectFile(target);
        // QFileDialog declares accept() protected, but it is public in QDialog. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    });
    FileRequest request;
    request.title = "保存报表";
    request.filter = "报表文件 (*.frf)|*.frf|文本|*.txt;*.log|";
    request.filterIndex = 1;
    request.directory = folder.path().toStdString();
    FileChoice choice = dialogs.saveFile(request);

    // The dialog gets each description with its masks, separated by blanks. The first already
    // names its mask and is not given it twice, while the second gets "(*.txt *.log)" from
    // "*.txt;*.log".
    EXPECT_EQ(filtersSeen, QStringList({QString::fromUtf8("报表文件 (*.frf)"),
                                        QString::fromUtf8("文本 (*.txt *.log)")}));
    EXPECT_EQ(startFilter, QString::fromUtf8("报表文件 (*.frf)"));
    EXPECT_FALSE(confirmsOverwrite);
    EXPECT_TRUE(choice.confirmed);
    EXPECT_EQ(choice.fileName, target.toStdString());
    // Filter indexes count from 1: the request started at 1, and the callback chose list position
    // 1, which is the second filter and so index 2.
    EXPECT_EQ(choice.filterIndex, 2);
}

TEST_F(QtDialogsTest, ACancelledFileDialogKeepsTheFilterIndex) {
    QString startFilter;
    driver.answer<QFileDialog>([&](QFileDialog* dialog) {
        startFilter = dialog->selectedNameFilter();
        dialog->reject();
    });
    FileRequest request;
    request.filter = "A|*.a|B|*.b|";
    // Selects B as the starting filter, as the index counts from 1. After a cancel the same 2 must
    // come back, so a caller can store the index without checking confirmed first.
    request.filterIndex = 2;
    request.directory = QDir::tempPath().toStdString();
    FileChoice choice = dialogs.openFile(request);
    EXPECT_EQ(startFilter, "B (*.b)");
    EXPECT_FALSE(choice.confirmed);
    EXPECT_EQ(choice.filterIndex, 2);
}

} // namespace
} // namespace platform::dialogs
