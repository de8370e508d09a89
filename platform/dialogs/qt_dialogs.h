// The Qt implementation of the dialogs: QMessageBox and QFileDialog, modal. Without a
// window to show (no display, a QCoreApplication only, another thread), each call writes
// its text to standard error and returns at once with the default answer: OK or the
// escape answer of the box (see defaultAnswer), a cancelled file dialog.
#pragma once

#include "platform/dialogs/dialogs.h"

namespace platform::dialogs {

class QtDialogs : public Dialogs {
public:
    Button message(const MessageRequest& request) override;
    FileChoice saveFile(const FileRequest& request) override;
    FileChoice openFile(const FileRequest& request) override;
    void showError(std::string_view text, const Owner& owner) override;

private:
    FileChoice runFileDialog(const FileRequest& request, bool save);
};

} // namespace platform::dialogs
