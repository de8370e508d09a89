// Under a real X server (Xvfb, started here): a host's native window id given as the owner
// becomes the message box's transient parent.
#include "platform/dialogs/application.h"
#include "platform/dialogs/qt_dialogs.h"
#include "tests/support/modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the server
// inherits this environment.
extern char** environ;

namespace platform::dialogs {
namespace {

// An Xvfb server on a free display number, stopped at the end.
class XServer {
public:
    // True only once the server's socket exists, so a client can connect straight away. False if
    // the program is absent, cannot be spawned, or none of the displays 140 to 159 comes up.
    bool start() {
        const char* xvfb = "/usr/bin/Xvfb";
        if (!std::filesystem::exists(xvfb))
            return false;
        for (int number = 140; number < 160; ++number) {
            // An X server keeps a lock file for its display number, so a number that has one is
            // passed over.
            if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            display_ = ":" + std::to_string(number);
            // argv needs writable char pointers, which string literals are not. These locals own
            // the characters and live past the spawn.
            std::string name = "Xvfb";
            std::string nolisten = "-nolisten";
            std::string tcp = "tcp";
            char* argv[] = {name.data(), display_.data(), nolisten.data(), tcp.data(), nullptr};
            if (posix_spawn(&pid_, xvfb, nullptr, nullptr, argv, environ) != 0)
                return false;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            // Looks every 50 ms for up to 10 seconds, which makes at most 200 looks per display
            // number.
            for (int waited = 0; waited < 10000; waited += 50) {
                if (std::filesystem::exists(socket))
                    return true;
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    // waitpid has already reaped the child, so its id may be given to another
                    // process. With -1 the stop() below does nothing and cannot signal a stranger.
                    pid_ = -1; // exited: the number was taken after all
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            stop();
        }
        return false;
    }
    // May be called repeatedly, as start() and the destructor both use it. The blocking wait reaps
    // the child, so no zombie is left.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    ~XServer() { stop(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(X11Owner, ANativeWindowIdBecomesTheTransientParent) {
    XServer server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not available";
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("DISPLAY", server.display().c_str(), 1);
    // The environment has to be final by this point, because Qt picks its platform plugin and
    // display when the application is created.
    ASSERT_NE(ensureApplication(), nullptr);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(windowsAvailable());

    // The host application's window, known to the dialogs only by its X11 id.
    QWindow host;
    host.resize(200, 100);
    host.show();
    // winId() creates the native window if there is none yet. X11 ids fit in 32 bits, and the
    // check below widens the value back to WId.
    const auto hostId = static_cast<std::uint32_t>(host.winId());

    // Stays 0 if the box has no transient parent, which cannot equal the id of a real window.
    WId parentId = 0;
    QString text;
    testsupport::ModalDriver driver;
    driver.answer<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        if (QWindow* handle = box->windowHandle(); handle && handle->transientParent())
            parentId = handle->transientParent()->winId();
        box->button(QMessageBox::Ok)->click();
    });
    QtDialogs dialogs;
    EXPECT_EQ(dialogs.message({"保存报表出错!", "", Buttons::Ok, Icon::Error, {nullptr, hostId}}),
              Button::Ok);
    EXPECT_EQ(text, QString::fromUtf8("保存报表出错!"));
    EXPECT_EQ(parentId, static_cast<WId>(hostId));
    EXPECT_TRUE(driver.failures().empty());
    host.close();
}

} // namespace
} // namespace platform::dialogs
