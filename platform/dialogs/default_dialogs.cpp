// The Qt dialogs as the process's default. In a file of its own so that a program that never
// shows a window can define defaultDialogs() itself and link without Qt Widgets.
#include "platform/dialogs/qt_dialogs.h"

namespace platform::dialogs {

Dialogs& defaultDialogs() {
    static QtDialogs dialogs;
    return dialogs;
}

} // namespace platform::dialogs
