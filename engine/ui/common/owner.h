// The owner of the engine's modal windows: a Qt widget of the host, or a native window of
// another toolkit given by its 32-bit X11 window id (0 means none). The same owner type as
// the project's dialogs (platform/dialogs).
#pragma once

#include "platform/dialogs/dialogs.h"
#include "platform/dialogs/qt_dialogs.h"

class QWidget;

namespace engine::ui {

using Owner = platform::dialogs::Owner;

inline Owner ownerWidget(QWidget* widget) {
    return Owner{widget, 0};
}

// Keeps a modal window in front of its owner while it lives (see platform/dialogs).
using OwnerLink = platform::dialogs::OwnerLink;

} // namespace engine::ui
