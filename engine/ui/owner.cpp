#include "engine/ui/owner.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace engine::ui {

OwnerLink::OwnerLink(QWidget& window, const Owner& owner) {
    // Only X11 can wrap another program's window; any other platform plugin would log a
    // warning and return nothing.
    if (owner.widget || owner.nativeWindow == 0 ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    foreign_.reset(QWindow::fromWinId(static_cast<WId>(owner.nativeWindow)));
    if (!foreign_)
        return;
    window.winId(); // creates the window's native window so that it can take a transient parent
    handle_ = window.windowHandle();
    if (handle_)
        handle_->setTransientParent(foreign_.get());
}

OwnerLink::~OwnerLink() {
    // Deleting a foreign QWindow leaves the native window alone.
    if (handle_)
        handle_->setTransientParent(nullptr);
}

} // namespace engine::ui
