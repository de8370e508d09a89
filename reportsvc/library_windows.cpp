// windowsCanOpen(), apart from the rest of the library state: it makes the QApplication, so
// only the calls that open windows bring Qt Widgets in.
#include "platform/dialogs/application.h"
#include "reportsvc/library_state.h"

namespace dorvik {

bool windowsCanOpen() {
    platform::dialogs::ensureApplication();
    return platform::dialogs::windowsAvailable();
}

} // namespace dorvik
