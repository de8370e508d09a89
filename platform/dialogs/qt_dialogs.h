// The Qt implementation of the dialogs: QMessageBox, QFileDialog and QInputDialog, modal. Without a
// window to show (no display, a QCoreApplication only, another thread), each call writes
// its text to standard error and returns at once with the default answer: OK or the
// escape answer of the box (see defaultAnswer), a cancelled file dialog.
#pragma once

#include "platform/dialogs/dialogs.h"

#include <memory>

class QWidget;
class QWindow;

namespace platform::dialogs {

// Keeps a top-level window in front of its owner while it lives. A widget owner is the
// window's Qt parent (construct the window with owner.widget); a native owner, an X11 window
// id, becomes the transient parent of the window's own native window so that the window
// manager keeps it above. Other platforms (offscreen) leave the window unowned.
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

class QtDialogs : public Dialogs {
public:
    Button message(const MessageRequest& request) override;
    FileChoice saveFile(const FileRequest& request) override;
    FileChoice openFile(const FileRequest& request) override;
    std::optional<std::string> inputText(const InputRequest& request) override;
    void showError(std::string_view text, const Owner& owner) override;

private:
    FileChoice runFileDialog(const FileRequest& request, bool save);
};

} // namespace platform::dialogs
