/*
 * Shows each request as a modal Qt dialog and translates the outcome back into the plain types of
 * the interface. Every public call first makes sure that an application object exists and then
 * asks whether windows can be shown; if not, one shared StandardErrorDialogs answers instead.
 * Otherwise the dialog is built on the stack, tied to its owner by an OwnerLink and run with
 * exec(). Both file dialogs share runFileDialog(), and showError() ends in message(). Texts and
 * titles are converted as UTF-8, while paths use Qt's file name conversion in both directions.
 */
#include "platform/dialogs/qt_dialogs.h"

#include "platform/dialogs/application.h"
#include "platform/dialogs/standard_error_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace platform::dialogs {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The answers without a window to show.
StandardErrorDialogs& withoutWindows() {
    static StandardErrorDialogs dialogs;
    return dialogs;
}

// The first non-empty choice wins: the request's own title, then the name from setProgramName(),
// then Qt's display name for the application.
QString titleOrProgramName(const std::string& title) {
    if (!title.empty())
        return fromUtf8(title);
    const std::string program = programName();
    return program.empty() ? QGuiApplication::applicationDisplayName() : fromUtf8(program);
}

QMessageBox::Icon qtIcon(Icon icon) {
    switch (icon) {
    case Icon::None:
        return QMessageBox::NoIcon;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// The default case covers results outside the four offered buttons; they count as the answer
// nobody gave, for example No for a Yes/No box.
Button fromQt(QMessageBox::StandardButton button, Buttons buttons) {
    switch (button) {
    case QMessageBox::Ok:
        return Button::Ok;
    case QMessageBox::Yes:
        return Button::Yes;
    case QMessageBox::No:
        return Button::No;
    case QMessageBox::Cancel:
        return Button::Cancel;
    default:
        return defaultAnswer(buttons);
    }
}

QMessageBox::StandardButton toQt(Button button) {
    switch (button) {
    case Button::Ok:
        return QMessageBox::Ok;
    case Button::Yes:
        return QMessageBox::Yes;
    case Button::No:
        return QMessageBox::No;
    case Button::Cancel:
        return QMessageBox::Cancel;
    }
    return QMessageBox::NoButton;
}

// Qt reads a name filter's patterns from the parentheses at its end: "Text (*.txt *.log)".
// A description that already ends with its own patterns, as "报表文件 (*.frf)" does, is
// used unchanged; any other gets them appended.
QString qtNameFilter(const FileFilter& filter) {
    QStringList patterns;
    for (const std::string& p : filter.patterns)
        patterns << fromUtf8(p);
    QString description = fromUtf8(filter.description).trimmed();
    static const QRegularExpression trailing(QStringLiteral("\\(([^()]*)\\)$"));
    QRegularExpressionMatch match = trailing.match(description);
    if (match.hasMatch()) {
        static const QRegularExpression separators(QStringLiteral("[ ;,]+"));
        QStringList shown = match.captured(1).split(separators, Qt::SkipEmptyParts);
        QStringList wanted = patterns;
        // Both lists are sorted so that the same patterns in another order still count as equal.
        shown.sort();
        wanted.sort();
        if (shown == wanted)
            return description;
    }
    // Without a description the bare patterns serve as the filter text, as in "*.xls *.xml".
    if (description.isEmpty())
        return patterns.join(QLatin1Char(' '));
    return description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

} // namespace

// A widget owner takes precedence: nothing is done here then, since the window was already
// constructed with it as parent. handle_ is only borrowed from the window, so declare the link
// after the window, which makes it go first.
OwnerLink::OwnerLink(QWidget& window, const Owner& owner) {
    // Only X11 can wrap another program's window; any other platform plugin would log a
    // warning and return nothing.
    if (owner.widget || owner.nativeWindow == 0 ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    foreign_.reset(QWindow::fromWinId(static_cast<WId>(owner.nativeWindow)));
    if (!foreign_)
        return;
    window.winId(); // gives the window its native window now, before it is shown
    handle_ = window.windowHandle();
    if (handle_)
        handle_->setTransientParent(foreign_.get());
}

// The body runs before foreign_ is destroyed, so the window's handle never keeps a pointer to a
// deleted transient parent.
OwnerLink::~OwnerLink() {
    // Deleting a foreign QWindow leaves the native window alone.
    if (handle_)
        handle_->setTransientParent(nullptr);
}

// The request goes to the fallback unchanged, so an empty title is not replaced by the program's
// name there.
Button QtDialogs::message(const MessageRequest& request) {
    ensureApplication();
    if (!windowsAvailable())
        return withoutWindows().message(request);
    QMessageBox box(request.owner.widget);
    box.setWindowTitle(titleOrProgramName(request.title));
    box.setTextFormat(Qt::PlainText); // error texts are never read as markup
    box.setText(fromUtf8(request.text));
    box.setIcon(qtIcon(request.icon));
    // Enter chooses the default button and Escape the escape button, and these differ: a Yes/No
    // box gives Yes for Enter and No for Escape.
    switch (request.buttons) {
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    }
    // Escape and closing the window give the same answer as having no display.
    box.setEscapeButton(toQt(defaultAnswer(request.buttons)));
    OwnerLink ownerLink(box, request.owner);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked)
        return defaultAnswer(request.buttons);
    return fromQt(box.standardButton(clicked), request.buttons);
}

FileChoice QtDialogs::saveFile(const FileRequest& request) {
    return runFileDialog(request, true);
}

FileChoice QtDialogs::openFile(const FileRequest& request) {
    return runFileDialog(request, false);
}

FileChoice QtDialogs::runFileDialog(const FileRequest& request, bool save) {
    // The choice starts out unconfirmed with the requested filter index, so the early returns
    // below can hand it back as a cancelled dialog.
    FileChoice choice;
    choice.filterIndex = request.filterIndex;
    ensureApplication();
    if (!windowsAvailable())
        return save ? withoutWindows().saveFile(request) : withoutWindows().openFile(request);
    QFileDialog dialog(request.owner.widget, fromUtf8(request.title),
                       QFile::decodeName(QByteArray::fromStdString(request.directory)));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving accepts a name that does not exist yet; opening insists on an existing file.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Qt asks before overwriting unless told otherwise, so the option is set when the request did
    // not ask for confirmation.
    if (save && !request.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);

    QStringList nameFilters;
    for (const FileFilter& filter : parseFilter(request.filter))
        nameFilters << qtNameFilter(filter);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        // Indexes count from 1 and are forced into range: with two filters, 0 selects the first
        // and 5 the second.
        int index = std::clamp(request.filterIndex, 1, static_cast<int>(nameFilters.size()));
        dialog.selectNameFilter(nameFilters[index - 1]);
    }
    if (!request.fileName.empty())
        dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(request.fileName)));

    OwnerLink ownerLink(dialog, request.owner);
    if (dialog.exec() != QDialog::Accepted)
        return choice;
    QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return choice;
    choice.confirmed = true;
    choice.fileName = QFile::encodeName(files.front()).toStdString();
    // The selected filter is found again by its text, so of two identical filters the first is
    // reported. Where there is no match, as with an empty filter list, the requested index stays.
    qsizetype selected = nameFilters.indexOf(dialog.selectedNameFilter());
    if (selected >= 0)
        choice.filterIndex = static_cast<int>(selected) + 1;
    return choice;
}

// Accepting an empty field returns an empty string, which callers can tell apart from nullopt for
// a cancelled question.
std::optional<std::string> QtDialogs::inputText(const InputRequest& request) {
    ensureApplication();
    if (!windowsAvailable())
        return withoutWindows().inputText(request);
    QInputDialog dialog(request.owner.widget);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(titleOrProgramName(request.title));
    dialog.setLabelText(fromUtf8(request.text));
    dialog.setTextValue(fromUtf8(request.value));
    if (request.masked)
        dialog.setTextEchoMode(QLineEdit::Password);
    OwnerLink ownerLink(dialog, request.owner);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue().toStdString();
}

void QtDialogs::showError(std::string_view text, const Owner& owner) {
    ensureApplication();
    // Checked here as well as in message(), whose fallback would write the text without the
    // "error: " prefix that showError() puts before it.
    if (!windowsAvailable()) {
        withoutWindows().showError(text, owner);
        return;
    }
    message({std::string(text), {}, Buttons::Ok, Icon::Error, owner});
}

} // namespace platform::dialogs
