/*
 * Builds the modal window for a running prepare and turns cancel into a flag. reportProgress pumps
 * the event queue, so a click or Esc reaches reject inside that call, and its return value carries
 * the flag back to the caller.
 */
#include "engine/ui/common/progress_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace engine::ui {

ProgressWindow::ProgressWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("progressWindow"));
    setWindowTitle(QStringLiteral("Preparing report"));
    setWindowModality(Qt::ApplicationModal);
    // It closes by itself when prepare ends, so a modal driver must not answer it.
    setProperty("closesByItself", true);
    label_ = new QLabel(QStringLiteral("Preparing report..."), this);
    label_->setObjectName(QStringLiteral("pages"));
    label_->setMinimumWidth(220);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
}

bool ProgressWindow::reportProgress(std::size_t preparedPages) {
    label_->setText(QStringLiteral("Pages prepared: %1").arg(preparedPages));
    QCoreApplication::processEvents();
    return !cancelled_;
}

// QDialog::reject is not called, so the window stays open with its button disabled until its owner
// closes it.
void ProgressWindow::reject() {
    cancelled_ = true;
    cancel_->setEnabled(false);
    label_->setText(QStringLiteral("Cancelling..."));
}

} // namespace engine::ui
