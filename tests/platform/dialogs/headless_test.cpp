// Without a usable display the Qt dialogs write to standard error and answer the default,
// at once. Creating a Qt application cannot be undone in a process, so each case runs in
// a child process of its own (a death test that expects a clean exit), bounded by an alarm.
#include "platform/dialogs/application.h"
#include "platform/dialogs/qt_dialogs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace platform::dialogs {
namespace {

constexpr unsigned kChildSeconds = 30;

void withoutDisplay() {
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
}

// Runs every kind of dialog and exits 0 when each gave the default answer.
[[noreturn]] void runDialogsAndExit() {
    QtDialogs dialogs;
    bool ok = dialogs.message({"第一条消息", "报表", Buttons::YesNoCancel, Icon::Warning, {}}) ==
              Button::Cancel;
    ok = ok && dialogs.message({"second", "", Buttons::YesNo, Icon::None, {}}) == Button::No;
    ok = ok && dialogs.message({"third", "", Buttons::Ok, Icon::None, {nullptr, 42}}) == Button::Ok;
    FileChoice saved =
        dialogs.saveFile({"保存", "报表文件 (*.frf)|*.frf|", 1, "a.frf", "", false, {}});
    ok = ok && !saved.confirmed && saved.filterIndex == 1;
    ok = ok && !dialogs.openFile({"", "", 3, "", "", false, {}}).confirmed;
    ok = ok && !dialogs.inputText({"New report name:", "", "x", {}}).has_value();
    dialogs.showError("坏了", {});
    std::exit(ok ? 0 : 1);
}

[[noreturn]] void withACoreApplicationOnly() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "headless";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    if (ensureApplication() != nullptr || windowsAvailable())
        std::exit(2);
    runDialogsAndExit();
}

class HeadlessDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(HeadlessDialogsTest, NoDisplayWritesToStandardErrorAndAnswersTheDefault) {
    EXPECT_EXIT(
        {
            ::alarm(kChildSeconds);
            withoutDisplay();
            if (ensureApplication() != nullptr || QCoreApplication::instance() != nullptr)
                std::exit(2); // no application may be made without a display
            runDialogsAndExit();
        },
        ::testing::ExitedWithCode(0),
        "报表: 第一条消息.*second.*third.*保存: no window can be shown.*New report name:.*"
        "cancelled.*error: 坏了");
}

TEST_F(HeadlessDialogsTest, ACoreApplicationOnlyWritesToStandardError) {
    EXPECT_EXIT(
        {
            ::alarm(kChildSeconds);
            withACoreApplicationOnly();
        },
        ::testing::ExitedWithCode(0), "报表: 第一条消息.*error: 坏了");
}

TEST_F(HeadlessDialogsTest, AnUnreachableDisplayNeitherAbortsNorOpensWindows) {
    EXPECT_EXIT(
        {
            ::alarm(kChildSeconds);
            withoutDisplay();
            ::setenv("DISPLAY", ":4711", 1); // no X server there
            if (ensureApplication() == nullptr || windowsAvailable() ||
                QGuiApplication::platformName() != "offscreen")
                std::exit(2);
            runDialogsAndExit();
        },
        ::testing::ExitedWithCode(0), "报表: 第一条消息.*error: 坏了");
}

} // namespace
} // namespace platform::dialogs
