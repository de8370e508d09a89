/*
 * Opens web addresses and files the way a desktop does and reports each outcome as an OpenResult.
 * A web address is completed and checked, then goes to openWithDesktop; a path goes to
 * startDetached when it names an executable regular file, and otherwise to openWithDesktop as a
 * file URL. openWithDesktop itself falls back to startDetached when no GUI application exists. No
 * state is kept between calls.
 */
#include "platform/shell/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <unistd.h>

namespace platform::shell {

namespace {

OpenResult success() {
    return {true, {}};
}
OpenResult failure(std::string error) {
    return {false, std::move(error)};
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString fromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

OpenResult startDetached(const QString& program, const QStringList& arguments,
                         const QString& workingDirectory) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    // The child outlives this call, so it reads end of file from the null device instead of
    // sharing the caller's terminal input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return failure("Cannot start \"" + program.toStdString() +
                       "\": " + process.errorString().toStdString());
    return success();
}

// Hands a URL to the desktop: through Qt's services when a GUI application runs (they
// need one), else to xdg-open, started directly.
OpenResult openWithDesktop(const QUrl& url) {
    // The cast gives null both without an application object and with a plain QCoreApplication, so
    // console programs take the xdg-open path.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QDesktopServices::openUrl(url))
            return success();
        return failure("The desktop could not open \"" + url.toString().toStdString() + "\".");
    }
    QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return failure("Cannot open \"" + url.toString().toStdString() +
                       "\": no desktop opener (xdg-open) is available.");
    return startDetached(opener, {url.toString(QUrl::FullyEncoded)}, {});
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    // Folders can carry execute permission too, as the right to enter them, so the regular-file
    // test keeps them from being started.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

OpenResult openWebAddress(std::string_view address) {
    QString text = fromUtf8(address).trimmed();
    // "example.com:8080" would otherwise parse with "example.com" as its scheme; with the prefix
    // it becomes host example.com, port 8080.
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("http://"));
    QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return failure("\"" + std::string(address) + "\" is not a web address.");
    return openWithDesktop(url);
}

OpenResult openFile(const std::filesystem::path& path, const FileOpenOptions& options) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return failure("Cannot open \"" + path.string() + "\": the file does not exist.");
    // The child may run in another folder, where a relative path would name a different file, and
    // the file URL needs a full path as well.
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        absolute = path;
    if (isExecutableFile(absolute)) {
        QStringList arguments;
        for (const std::string& argument : options.arguments)
            arguments << fromUtf8(argument);
        return startDetached(fromPath(absolute), arguments, fromPath(options.workingDirectory));
    }
    return openWithDesktop(QUrl::fromLocalFile(fromPath(absolute)));
}

} // namespace platform::shell
