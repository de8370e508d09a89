/*
 * Plays back scripted answers in place of real dialogs. The answer methods append to one queue
 * shared by message boxes, file dialogs and text questions, so answers must be queued in the order
 * in which the code under test will ask. Each call is recorded first and then takes the front
 * answer; an empty queue gives the default or cancelled result, and an answer of another kind
 * throws.
 */
#include "platform/dialogs/recording_dialogs.h"

#include <stdexcept>

namespace platform::dialogs {

void RecordingDialogs::answer(Button button) {
    answers_.emplace_back(button);
}

void RecordingDialogs::answer(FileChoice choice) {
    answers_.emplace_back(std::move(choice));
}

// The wrapper gives text answers a type of their own in the variant, so a cancelled question
// (nullopt) is still a queued entry and differs from an empty queue.
void RecordingDialogs::answerText(std::optional<std::string> text) {
    answers_.emplace_back(TextAnswer{std::move(text)});
}

// File dialogs are left out, since their records carry no text; look them up through records().
std::vector<std::string> RecordingDialogs::texts() const {
    std::vector<std::string> result;
    for (const Record& record : records_)
        if (record.kind == Kind::Message || record.kind == Kind::Error ||
            record.kind == Kind::Input)
            result.push_back(record.text);
    return result;
}

// Drops unused answers along with the records, so a leftover answer cannot reach a later call.
void RecordingDialogs::clear() {
    answers_.clear();
    records_.clear();
}

Button RecordingDialogs::message(const MessageRequest& request) {
    // Recorded before the answer is looked at, so the call is kept even when the wrong kind of
    // answer makes it throw. The mismatched answer then stays at the front of the queue.
    records_.push_back({Kind::Message,
                        request.text,
                        request.title,
                        request.buttons,
                        request.icon,
                        {},
                        request.owner});
    if (answers_.empty())
        return defaultAnswer(request.buttons);
    const Button* button = std::get_if<Button>(&answers_.front());
    if (!button)
        throw std::logic_error("the next scripted answer is not for the "
                               "message \"" +
                               request.text + "\"");
    // Copied before pop_front(), which destroys the element that the pointer refers to.
    Button result = *button;
    answers_.pop_front();
    return result;
}

FileChoice RecordingDialogs::fileAnswer(const FileRequest& request, Kind kind) {
    records_.push_back({kind, {}, request.title, Buttons::Ok, Icon::None, request, request.owner});
    // The requested filter index is handed back, as a cancelled Qt dialog does.
    if (answers_.empty())
        return {false, {}, request.filterIndex};
    const FileChoice* choice = std::get_if<FileChoice>(&answers_.front());
    if (!choice)
        throw std::logic_error("the next scripted answer is not for a file "
                               "dialog");
    FileChoice result = *choice;
    answers_.pop_front();
    return result;
}

FileChoice RecordingDialogs::saveFile(const FileRequest& request) {
    return fileAnswer(request, Kind::SaveFile);
}

FileChoice RecordingDialogs::openFile(const FileRequest& request) {
    return fileAnswer(request, Kind::OpenFile);
}

std::optional<std::string> RecordingDialogs::inputText(const InputRequest& request) {
    // Neither the field's starting value nor the answer goes into the record, which also keeps
    // masked input out of it.
    records_.push_back(
        {Kind::Input, request.text, request.title, Buttons::Ok, Icon::None, {}, request.owner});
    if (answers_.empty())
        return std::nullopt;
    const TextAnswer* answer = std::get_if<TextAnswer>(&answers_.front());
    if (!answer)
        throw std::logic_error("the next scripted answer is not for the question \"" +
                               request.text + "\"");
    std::optional<std::string> result = answer->text;
    answers_.pop_front();
    return result;
}

// An error display takes nothing from the queue; a pending answer waits for the next box, file
// dialog or question.
void RecordingDialogs::showError(std::string_view text, const Owner& owner) {
    records_.push_back({Kind::Error, std::string(text), {}, Buttons::Ok, Icon::Error, {}, owner});
}

} // namespace platform::dialogs
