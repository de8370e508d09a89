// The wizard window itself: its components, start-up, the missing configuration file, cancel
// and the web link.
#include "tests/updater/wizard/wizard_fixture.h"

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>

namespace {

using kelvanetest::WizardTest;
using platform::dialogs::RecordingDialogs;
namespace dialogs = platform::dialogs;

using FormTest = WizardTest;

TEST_F(FormTest, WindowHasTheTitleSizeAndPlace) {
    // The configuration file has to exist before the wizard opens; without it start-up shows a
    // message and requests the end.
    app.write("tavu.ini", "[TAVU]\r\nCurrentVer=1.0\r\n");
    kelvane::TFKelvane& form = openWizard();
    EXPECT_EQ(form.windowTitle().toStdString(), "在线升级");
    EXPECT_EQ(form.size(), QSize(400, 275));
    // Equal minimum and maximum sizes are what pin the window, so the test compares them and tries
    // no resize.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "not resizable";
    EXPECT_EQ(form.pos(), QPoint(307, 161));
    EXPECT_EQ(form.font().pixelSize(), 12);
    // QFontInfo reports the font that was really matched, while font() gives only the one asked
    // for. A missing CJK font therefore fails here instead of passing by its requested name.
    EXPECT_TRUE(QFontInfo(form.font()).family().contains("WenQuanYi") ||
                QFontInfo(form.font()).family().contains("SimSun"))
        << "a CJK font, not boxes: " << QFontInfo(form.font()).family().toStdString();

    const QPixmap shown = form.Image1->pixmap(Qt::ReturnByValue);
    // The picture has exactly the label's size, so it is shown unscaled.
    EXPECT_EQ(shown.size(), QSize(115, 229));
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 115, 229));
    EXPECT_FALSE(shown.hasAlphaChannel());
    // The box starts just right of the picture and ends at 116 + 285 = 401, one past the window's
    // width of 400, so its line reaches the edge.
    EXPECT_EQ(form.RzGroupBox1->geometry(), QRect(116, 222, 285, 9));
}

// Every component at its place with its text; labels size themselves to their text.
TEST_F(FormTest, ComponentsHaveTheirPlacesAndTexts) {
    app.write("tavu.ini", "[TAVU]\r\nCurrentVer=1.0\r\n");
    kelvane::TFKelvane& form = openWizard();
    // `place` is relative to `panel`, the parent. Label1 at (11, 13) on p1, which itself starts at
    // (120, 0), stands at (131, 13) in the window. A label moved to another page fails on its
    // parent even if its place still matches.
    struct Row {
        const QWidget* widget;
        const QWidget* panel;
        QPoint place;
        std::string text;
        bool bold;
    };
    const std::vector<Row> rows{
        {form.Label1, form.p1, {11, 13}, "欢迎使用在线升级。", true},
        {form.Label2, form.p1, {11, 37}, "本程序可以帮助你升级Zenplar。", false},
        {form.Label3, form.p1, {14, 204}, "点击下一步可以进行在线升级...", false},
        {form.Label7, form.p2, {18, 12}, "正在为您检查最新的程序，请稍后...", false},
        {form.Label8, form.p2, {18, 35}, "该过程可能需要几分钟。", false},
        {form.Label6, form.p2, {21, 184}, "", false},
        {form.Label4, form.p3, {18, 12}, "正在为您下载升级文件,请稍后...", false},
        {form.Label5, form.p3, {18, 36}, "该过程可能需要几分钟。", false},
        {form.Label15, form.p3, {21, 184}, "", false},
        {form.Label9, form.p4, {11, 13}, "感谢使用在线升级。", true},
        {form.Label10, form.p4, {11, 37}, "没有发现有Zenplar新的更新。", false},
        {form.Label12, form.p4, {12, 64}, "如果想了解Tavora产品的最新发布动态，请关注：", false},
        {form.Label11, form.p4, {12, 88}, "vendor.example", false},
        {form.Label13, form.p4, {13, 112}, "欢迎以后继续关注我们的产品更新。", false},
        {form.Label21, form.p5, {11, 13}, "更新失败。", true},
        {form.Rbtn_Next, &form, {228, 233}, "下一步", false},
        {form.Rbtn_Cancel, &form, {305, 233}, "取消", false},
    };
    for (const Row& row : rows) {
        // The object name tells which row failed; the checks are EXPECTs, so one run reports every
        // row that is off.
        SCOPED_TRACE(row.widget->objectName().toStdString());
        EXPECT_EQ(row.widget->parentWidget(), row.panel);
        EXPECT_EQ(row.widget->pos(), row.place);
        EXPECT_EQ(caption(row.widget), row.text);
        EXPECT_EQ(row.widget->font().bold(), row.bold);
        // Only labels with text are held to their size hint. Buttons are left out, and so are
        // Label6 and Label15, which start empty.
        if (!row.text.empty() && qobject_cast<const QLabel*>(row.widget) != nullptr) {
            EXPECT_EQ(row.widget->size(), row.widget->sizeHint());
        }
    }

    const std::vector<std::pair<const QWidget*, QRect>> panels{
        {form.p1, {120, 0, 267, 222}},         {form.p2, {116, 0, 274, 225}},
        {form.p3, {115, 0, 274, 225}},         {form.p4, {117, 0, 281, 222}},
        {form.p5, {117, 0, 281, 222}},         {form.pgbCheck, {20, 200, 245, 20}},
        {form.pgbDownFile, {20, 200, 245, 20}}};
    for (const auto& [widget, geometry] : panels)
        EXPECT_EQ(widget->geometry(), geometry) << widget->objectName().toStdString();
    EXPECT_EQ(form.pgbCheck->minimum(), 0);
    EXPECT_EQ(form.pgbDownFile->minimum(), 0);
    // The mask picks out the horizontal flag, as the alignment value carries the vertical one too.
    EXPECT_EQ(form.Label14->alignment() & Qt::AlignRight, Qt::AlignRight);

    // The link: blue, underlined, with a hand cursor.
    EXPECT_TRUE(form.Label11->font().underline());
    EXPECT_EQ(form.Label11->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(form.Label11->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(FormTest, ButtonsDefaultCancelTabOrderAndLook) {
    app.write("tavu.ini", "[TAVU]\r\nCurrentVer=1.0\r\n");
    kelvane::TFKelvane& form = openWizard();
    EXPECT_TRUE(form.Rbtn_Next->isDefault());
    // focusWidget gives the child that has or would get the focus in this window, so the check
    // does not depend on the window being active.
    EXPECT_EQ(form.focusWidget(), form.Rbtn_Next) << "first in tab order";
    EXPECT_EQ(form.Rbtn_Next->nextInFocusChain(), form.Rbtn_Cancel);

    // The frame and face colours of both buttons, and another face under the mouse.
    const QString sheet = form.styleSheet();
    EXPECT_TRUE(sheet.contains("rgb(0, 60, 116)"));
    EXPECT_TRUE(sheet.contains("rgb(244, 244, 240)"));
    // The mouse is not over the button here, so the hover face is checked only as a rule in the
    // sheet, not as a painted colour.
    EXPECT_TRUE(sheet.contains("#Rbtn_Next:hover"));
    const QImage face = form.Rbtn_Next->grab().toImage();
    // The middle of the top row is on the frame. The next sample, 4 pixels in at half height, is
    // past the frame but still left of the centred caption, so it shows the plain face.
    EXPECT_EQ(face.pixelColor(face.width() / 2, 0), QColor(0, 60, 116));
    EXPECT_EQ(face.pixelColor(4, face.height() / 2), QColor(244, 244, 240));
}

TEST_F(FormTest, StartsOnTheWelcomePageWithTheInstalledVersion) {
    // Section and key are in lower case with blanks around the equals sign, after a comment line.
    // Reading must ignore letter case and trim the ends, yet keep the blank inside "2.5 beta".
    app.write("tavu.ini", "; installed\r\n[tavu]\r\ncurrentver = 2.5 beta\r\n");
    kelvane::TFKelvane& form = openWizard();
    EXPECT_EQ(visiblePage(), 1);
    EXPECT_EQ(form.FPage, 1);
    EXPECT_EQ(form.FCurrentVer, "2.5 beta");
    EXPECT_EQ(form.FIni, nullptr) << "released after the start-up read";
    // The paths are joined by plain concatenation, so the application folder must come with its
    // closing slash; the two working folders end in one as well.
    EXPECT_EQ(form.FIniPath, app.slashed() + "tavu.ini");
    EXPECT_EQ(form.FUpdateDir, app.slashed() + "Update/");
    EXPECT_EQ(form.FBackDir, app.slashed() + "BackFile/");
    EXPECT_TRUE(form.FFileList.empty());
    EXPECT_NE(form.FSocket, nullptr);
    EXPECT_EQ(caption(form.Rbtn_Next), "下一步");
    EXPECT_TRUE(form.Rbtn_Next->isEnabled());
    EXPECT_TRUE(form.Rbtn_Cancel->isEnabled());
    EXPECT_TRUE(dialogs.records().empty());
    EXPECT_FALSE(form.EndRequested());
}

TEST_F(FormTest, MissingVersionKeyReadsAsEmpty) {
    // The key does exist, but in another section, so a search that ignored sections would wrongly
    // return "9".
    app.write("tavu.ini", "[Other]\nCurrentVer=9\n");
    EXPECT_EQ(openWizard().FCurrentVer, "");
}

TEST_F(FormTest, MissingConfigurationShowsItsMessageAndEnds) {
    kelvane::TFKelvane& form = openWizard();
    // An ASSERT, because the next line indexes the first record and must not run on an empty list.
    ASSERT_EQ(dialogs.records().size(), 1u);
    const RecordingDialogs::Record& box = dialogs.records()[0];
    EXPECT_EQ(box.kind, RecordingDialogs::Kind::Message);
    EXPECT_EQ(box.text, "找不到\"tavu.ini\"文件");
    EXPECT_EQ(box.title, "提示信息");
    EXPECT_EQ(box.buttons, dialogs::Buttons::Ok);
    EXPECT_EQ(box.icon, dialogs::Icon::None);
    EXPECT_TRUE(form.EndRequested());
    EXPECT_EQ(form.FCurrentVer, "");

    // The end was requested before any event loop ran; the loop that starts now ends at
    // once, without anyone touching the wizard. The timer only bounds a failure.
    QTimer guard;
    guard.setSingleShot(true);
    // Exit code 99 differs from the 0 of a requested end, so the result of exec shows which of the
    // two stopped the loop.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    // A single-shot timer is inactive once it has fired, so an active one proves that the loop
    // ended before the ten seconds were up.
    EXPECT_TRUE(guard.isActive()) << "the loop ran until the guard stopped it";

    // A press after the end was requested does nothing.
    press(form.Rbtn_Next);
    EXPECT_EQ(form.FPage, 1);
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(FormTest, AConfigurationNamedInCapitalsIsFound) {
    // On a file system that distinguishes letter case, opening "tavu.ini" directly would miss this
    // file; the wizard has to match the name without regard to case.
    app.write("TAVU.INI", "[TAVU]\r\nCurrentVer=3\r\n");
    kelvane::TFKelvane& form = openWizard();
    EXPECT_TRUE(dialogs.records().empty());
    EXPECT_EQ(form.FCurrentVer, "3");
}

// Cancel on the welcome page, by the button or by Esc, sets the flag and ends the program.
TEST_F(FormTest, CancelOnTheWelcomePageEnds) {
    // Each round opens a new wizard, which replaces the previous one, so `form` is valid only
    // within its round. The server is shared by both rounds and its connection count must stay 0
    // throughout.
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Esc" : "button");
        app.write("tavu.ini", "[TAVU]\r\nCurrentVer=1\r\n");
        kelvane::TFKelvane& form = openWizard();
        if (byKey)
            pressKey(Qt::Key_Escape);
        else
            press(form.Rbtn_Cancel);
        EXPECT_TRUE(form.FCancelled);
        EXPECT_TRUE(form.EndRequested());
        EXPECT_TRUE(form.isVisible()) << "the window goes when the loop ends";
        EXPECT_NE(form.FSocket, nullptr) << "closing by the program's end is no FormClose";
        EXPECT_EQ(server.connectionCount(), 0u);
    }
}

TEST_F(FormTest, ClosingTheWindowReleasesTheSocket) {
    app.write("tavu.ini", "[TAVU]\r\nCurrentVer=1\r\n");
    kelvane::TFKelvane& form = openWizard();
    // Unlike Cancel, which leaves the window visible and the socket in place, closing hides the
    // window and frees the socket. The form can still be read afterwards because the fixture owns
    // it; a window that deleted itself on close would break these checks and the fixture's own
    // cleanup.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.FSocket, nullptr);
    EXPECT_TRUE(form.Closing());
}

TEST_F(FormTest, LinkOpensTheVendorsAddress) {
    app.write("tavu.ini", "[TAVU]\r\nCurrentVer=1\r\n");
    kelvane::TFKelvane& form = openWizard();
    // The label is as large as its text, so a point 2 pixels in from its corner lies on the link.
    const QPointF inside(2, 2);
    QMouseEvent down(QEvent::MouseButtonPress, inside, form.Label11->mapToGlobal(inside),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, inside, form.Label11->mapToGlobal(inside),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.Label11, &down);
    QApplication::sendEvent(form.Label11, &up);
    // The caption is the bare host name and the scheme is added when it opens. Comparing the whole
    // list also shows that press and release together open the address exactly once.
    EXPECT_EQ(openedAddresses, std::vector<std::string>{"http://vendor.example"});
}

} // namespace
