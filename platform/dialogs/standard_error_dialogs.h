// The dialogs of a process that shows no window: each call writes its text to standard error
// and returns at once with the default answer (see defaultAnswer), a cancelled file dialog or
// a cancelled question. The Qt implementation answers this way when it has no window to show.
#pragma once

#include "platform/dialogs/dialogs.h"

namespace platform::dialogs {

class StandardErrorDialogs : public Dialogs {
public:
    Button message(const MessageRequest& request) override;
    FileChoice saveFile(const FileRequest& request) override;
    FileChoice openFile(const FileRequest& request) override;
    std::optional<std::string> inputText(const InputRequest& request) override;
    void showError(std::string_view text, const Owner& owner) override;
};

} // namespace platform::dialogs
