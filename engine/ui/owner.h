// The owner of the engine's modal windows: a Qt widget of the host, or a native window of
// another toolkit given by its 32-bit X11 window id (0 means none).
#pragma once

#include <cstdint>
#include <memory>

class QWidget;
class QWindow;

namespace engine::ui {

struct Owner {
    QWidget* widget = nullptr;
    std::uint32_t nativeWindow = 0;

    static Owner none() { return {}; }
    static Owner fromWidget(QWidget* widget) { return {widget, 0}; }
    static Owner fromNativeWindow(std::uint32_t windowId) { return {nullptr, windowId}; }
};

// Keeps a top-level window in front of its owner while it lives. A widget owner is the
// window's Qt parent (pass parentWidget() when constructing the window); a native owner
// becomes the transient parent of the window's own native window. Platforms without foreign
// windows (offscreen) simply leave the window unowned.
class OwnerLink {
public:
    OwnerLink(QWidget& window, const Owner& owner);
    ~OwnerLink();
    OwnerLink(const OwnerLink&) = delete;
    OwnerLink& operator=(const OwnerLink&) = delete;

    // The widget to construct the window with (owner.widget, may be nullptr).
    static QWidget* parentWidget(const Owner& owner) { return owner.widget; }

private:
    std::unique_ptr<QWindow> foreign_;
};

} // namespace engine::ui
