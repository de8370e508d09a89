#include "tests/support/gui_application.h"

#include <QGuiApplication>

namespace engine_test {

void ensureGuiApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tavora_test";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends, like a host's application object.
    new QGuiApplication(argc, argv);
}

} // namespace engine_test
