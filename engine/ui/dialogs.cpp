/*
 * Shows the engine's message boxes, file choosers and print dialog as modal Qt widgets, reached
 * through one process-wide pointer. dialogs() hands out the replacement set by setDialogs(), or
 * the built-in QtDialogs while that pointer is null. Each QtDialogs method builds its dialog on
 * the stack, ties it to the owner with an OwnerLink and blocks in exec() until the user answers.
 * Both file choosers finish in runFileDialog(), which turns the selected filter text back into an
 * index.
 */
#include "engine/ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>
#include <atomic>

namespace engine::ui {

namespace {

QString toQt(const std::string& text) {
    return QString::fromStdString(text);
}

QStringList filterLines(const std::vector<FileFilter>& filters) {
    QStringList lines;
    for (const FileFilter& filter : filters)
        lines << toQt(filterLine(filter));
    return lines;
}

std::optional<FileChoice> runFileDialog(QFileDialog& dialog, const Owner& owner,
                                        const QStringList& lines) {
    // Declared after the dialog in the caller, so the link is undone while the dialog's window
    // still exists; the boxes below keep the same order.
    OwnerLink link(dialog, owner);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    FileChoice choice;
    choice.path = dialog.selectedFiles().front().toStdString();
    // The dialog reports the filter as text, so it is looked up among the lines it was given. No
    // match gives -1, which becomes 0; of two identical lines the first index is returned.
    choice.filterIndex = std::max(0, static_cast<int>(lines.indexOf(dialog.selectedNameFilter())));
    return choice;
}

QtDialogs defaultDialogs;
std::atomic<Dialogs*> replacementDialogs{nullptr};

} // namespace

std::string filterLine(const FileFilter& filter) {
    std::string masks = filter.mask;
    for (char& c : masks) {
        // Qt separates the masks within one filter by blanks: "*.xls;*.xml" becomes "(*.xls
        // *.xml)".
        if (c == ';')
            c = ' ';
    }
    return filter.description + " (" + masks + ")";
}

// "*.xls;*.xml" is cut to "*.xls" and yields ".xls"; without a ";" the whole mask is used. A mask
// that does not start with "*." or has nothing after it yields "".
std::string firstExtension(const FileFilter& filter) {
    std::string mask = filter.mask.substr(0, filter.mask.find(';'));
    if (mask.size() < 3 || mask.compare(0, 2, "*.") != 0 || mask == "*.*")
        return {};
    return mask.substr(1);
}

void QtDialogs::showMessage(const Owner& owner, const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Information, toQt(title), toQt(text), QMessageBox::Ok,
                    OwnerLink::parentWidget(owner));
    OwnerLink link(box, owner);
    box.exec();
}

void QtDialogs::showError(const Owner& owner, const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), toQt(text), QMessageBox::Ok,
                    OwnerLink::parentWidget(owner));
    OwnerLink link(box, owner);
    box.exec();
}

Answer QtDialogs::askYesNoCancel(const Owner& owner, const std::string& title,
                                 const std::string& text) {
    QMessageBox box(QMessageBox::Question, toQt(title), toQt(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    OwnerLink::parentWidget(owner));
    box.setDefaultButton(QMessageBox::Yes);
    // Esc and closing the box count as Cancel, so dismissing the question never answers No.
    box.setEscapeButton(QMessageBox::Cancel);
    OwnerLink link(box, owner);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

std::optional<FileChoice> QtDialogs::chooseSaveFile(const Owner& owner, const std::string& title,
                                                    const std::vector<FileFilter>& filters,
                                                    int initialFilter, bool confirmOverwrite) {
    QFileDialog dialog(OwnerLink::parentWidget(owner), toQt(title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList lines = filterLines(filters);
    dialog.setNameFilters(lines);
    // An index out of range is ignored and leaves the dialog's own initial filter.
    if (initialFilter >= 0 && initialFilter < lines.size())
        dialog.selectNameFilter(lines[initialFilter]);
    return runFileDialog(dialog, owner, lines);
}

std::optional<FileChoice> QtDialogs::chooseOpenFile(const Owner& owner, const std::string& title,
                                                    const std::vector<FileFilter>& filters) {
    QFileDialog dialog(OwnerLink::parentWidget(owner), toQt(title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList lines = filterLines(filters);
    dialog.setNameFilters(lines);
    return runFileDialog(dialog, owner, lines);
}

bool QtDialogs::choosePrinter(const Owner& owner, QPrinter& printer, int pageCount,
                              int currentPage) {
    QPrintDialog dialog(&printer, OwnerLink::parentWidget(owner));
    // The range must hold at least page 1, so a count of 0 gives 1 to 1.
    dialog.setMinMax(1, std::max(1, pageCount));
    // currentPage only decides whether "current page" is offered; its number is not passed to the
    // dialog.
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, currentPage > 0);
    OwnerLink link(dialog, owner);
    return dialog.exec() == QDialog::Accepted;
}

Dialogs& dialogs() {
    Dialogs* replacement = replacementDialogs.load();
    return replacement ? *replacement : defaultDialogs;
}

Dialogs* setDialogs(Dialogs* replacement) {
    // Swaps in one atomic step and returns null if the default was active, so passing the result
    // back restores the earlier state. The replacement must outlive its use.
    return replacementDialogs.exchange(replacement);
}

} // namespace engine::ui
