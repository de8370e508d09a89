// The owner of the engine's modal windows: a Qt widget of the host, or a native window of
// another toolkit given by its 32-bit X11 window id (0 means none). The same owner type as
// the project's dialogs (platform/dialogs).
#pragma once

#include "platform/dialogs/dialogs.h"

#include <memory>

class QWidget;
class QWindow;

namespace engine::ui {

using Owner = platform::dialogs::Owner;

inline Owner ownerWidget(QWidget* widget) {
    return Owner{widget, 0};
}

// Keeps a top-level window in front of its owner while it lives. A widget owner is the
// window's Qt parent (construct the window with owner.widget); a native owner becomes the
// transient parent of the window's own native window, on X11. Other platforms (offscreen)
// leave the window unowned.
class OwnerLink {
public:
    OwnerLink(QWidget& window, const Owner& owner);
    ~OwnerLink();
    OwnerLink(const OwnerLink&) = delete;
    OwnerLink& operator=(const OwnerLink&) = delete;

private:
    std::unique_ptr<QWindow> foreign_;
    QWindow* handle_ = nullptr;
};

} // namespace engine::ui
