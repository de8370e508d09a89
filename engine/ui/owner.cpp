#include "engine/ui/owner.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace engine::ui {

namespace {

// Only X11 can wrap another program's window; asking any other platform plugin logs a warning
// and returns nothing.
bool platformHasForeignWindows() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

OwnerLink::OwnerLink(QWidget& window, const Owner& owner) {
    if (owner.widget || owner.nativeWindow == 0 || !platformHasForeignWindows())
        return;
    foreign_.reset(QWindow::fromWinId(static_cast<WId>(owner.nativeWindow)));
    if (!foreign_)
        return;
    window.winId(); // creates the window's native window so that it can take a transient parent
    if (QWindow* handle = window.windowHandle())
        handle->setTransientParent(foreign_.get());
}

OwnerLink::~OwnerLink() = default; // deleting a foreign QWindow leaves the native window alone

} // namespace engine::ui
