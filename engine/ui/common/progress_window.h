// The window shown while a report is prepared: the number of pages prepared so far and a
// cancel button. Prepare runs on the window's thread; each progress report lets pending window
// events through, so the button works while the pages are built.
#pragma once

#include <QDialog>
#include <cstddef>

class QLabel;
class QPushButton;

namespace engine::ui {

class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* parent = nullptr);

    // Shows the count and handles pending events; returns false once cancel was pressed.
    bool reportProgress(std::size_t preparedPages);

    QPushButton* cancelButton() const { return cancel_; }
    QLabel* pagesLabel() const { return label_; }

protected:
    void reject() override; // Esc and the window's close button cancel as well

private:
    QLabel* label_;
    QPushButton* cancel_;
    bool cancelled_ = false;
};

} // namespace engine::ui
