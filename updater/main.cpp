// The program kelvane: the update wizard as the one window of the process.
#include "platform/dialogs/dialogs.h"
#include "platform/files/files.h"
#include "updater/failure_log.h"
#include "updater/kelvane_form.h"
#include "updater/settings.h"

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string_view>

namespace {

bool displayConfigured() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    // The program takes no arguments; --version is the one exception and anything else is
    // ignored, Qt's own options included.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::cout << "kelvane " << KELVANE_VERSION << '\n';
            return 0;
        }
    }
    // A setting that cannot be used safely (an unreadable public key) stops the program
    // before anything is fetched: running without the signature check is no fallback.
    const std::string appDir = platform::executableFolder();
    kelvane::Settings settings;
    std::string settingsError;
    try {
        settings = kelvane::StartupSettings();
    } catch (const kelvane::SettingsError& error) {
        settingsError = error.what();
        std::cerr << "kelvane: " << settingsError << '\n';
        kelvane::FailureLog(appDir).Append("settings", "", settingsError);
    }
    if (!displayConfigured()) {
        if (settingsError.empty())
            std::cerr << "kelvane: no display to show the update wizard on (DISPLAY is not set)\n";
        return 1;
    }

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    if (!settingsError.empty()) {
        platform::dialogs::showError(settingsError, {});
        return 1;
    }

    kelvane::TFKelvane wizard({.appDir = appDir,
                               .settings = std::move(settings),
                               .timeouts = {},
                               .shell = kelvane::ShellActions::Desktop()});
    // After the missing-configuration message the end is already requested: the loop runs
    // only to carry it out, and the wizard is never shown.
    if (!wizard.EndRequested())
        wizard.show();
    return application.exec();
}
