#include "platform/dialogs/application.h"

#include <QApplication>
#include <QThread>
#include <cstdlib>
#include <string>

namespace platform::dialogs {

namespace {

QApplication* createdHere = nullptr;
bool onFallbackPlatform = false;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string firstEntry(const std::string& list) {
    return list.substr(0, list.find(';'));
}

// The platforms to try, in order, ending in offscreen: Qt takes the first that loads,
// where a single platform that fails to load would end the process.
std::string platformList() {
    std::string requested = environment("QT_QPA_PLATFORM");
    if (requested.empty()) {
        if (!environment("WAYLAND_DISPLAY").empty())
            requested = "wayland;xcb";
        else if (!environment("DISPLAY").empty())
            requested = "xcb";
        else
            return {};
    }
    if (requested.find("offscreen") == std::string::npos)
        requested += ";offscreen";
    return requested;
}

} // namespace

QApplication* ensureApplication() {
    if (QCoreApplication* existing = QCoreApplication::instance())
        return qobject_cast<QApplication*>(existing);
    std::string platforms = platformList();
    if (platforms.empty())
        return nullptr;

    // QApplication keeps references to argc and argv for its whole life.
    static std::string arguments[3];
    static char* argv[4];
    static int argc = 3;
    arguments[0] = "tavora";
    arguments[1] = "-platform";
    arguments[2] = platforms;
    for (int i = 0; i < 3; ++i)
        argv[i] = arguments[i].data();
    argv[3] = nullptr;
    argc = 3;
    createdHere = new QApplication(argc, argv);
    onFallbackPlatform = QGuiApplication::platformName() == QLatin1String("offscreen") &&
                         firstEntry(platforms).rfind("offscreen", 0) != 0;
    return createdHere;
}

bool windowsAvailable() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    return !(app == createdHere && onFallbackPlatform);
}

} // namespace platform::dialogs
