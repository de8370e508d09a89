// A stand-in for the dialogs in tests: it shows nothing, answers each call from a script
// (a queue of answers given in advance) and records every call with its texts.
//
//   RecordingDialogs dialogs;
//   ScopedDialogs use(dialogs);
//   dialogs.answer(Button::Yes);
//   ... code under test ...
//   EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"导出模板出错!..."});
#pragma once

#include "platform/dialogs/dialogs.h"

#include <deque>
#include <string>
#include <variant>
#include <vector>

namespace platform::dialogs {

class RecordingDialogs : public Dialogs {
public:
    enum class Kind { Message, SaveFile, OpenFile, Input, Error };

    struct Record {
        Kind kind;
        std::string text;  // the message, the question, or the error's text
        std::string title; // the message box's or file dialog's title
        Buttons buttons = Buttons::Ok;
        Icon icon = Icon::None;
        FileRequest file; // the whole request of a file dialog
        Owner owner;
    };

    // Queues the answer for the next message box, or for the next file dialog. With an
    // empty queue a message box gets its default answer and a file dialog is cancelled.
    // A queued answer of the wrong kind for the call throws std::logic_error.
    void answer(Button button);
    void answer(FileChoice choice);
    // Queues the answer for the next text question (nullopt: cancelled); with an empty queue
    // the question is cancelled.
    void answerText(std::optional<std::string> text);
    std::size_t pendingAnswers() const { return answers_.size(); }

    const std::vector<Record>& records() const { return records_; }
    // The texts of all message boxes, error displays and text questions, in order.
    std::vector<std::string> texts() const;
    void clear();

    Button message(const MessageRequest& request) override;
    FileChoice saveFile(const FileRequest& request) override;
    FileChoice openFile(const FileRequest& request) override;
    std::optional<std::string> inputText(const InputRequest& request) override;
    void showError(std::string_view text, const Owner& owner) override;

private:
    FileChoice fileAnswer(const FileRequest& request, Kind kind);

    // A text answer is kept apart from the others by its wrapper.
    struct TextAnswer {
        std::optional<std::string> text;
    };
    std::deque<std::variant<Button, FileChoice, TextAnswer>> answers_;
    std::vector<Record> records_;
};

} // namespace platform::dialogs
