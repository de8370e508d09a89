#include "engine/ui/entry_points.h"

#include "engine/core/error.h"
#include "engine/ui/designer_window.h"
#include "engine/ui/dialogs.h"
#include "engine/ui/progress_window.h"

#include <QApplication>
#include <optional>

namespace engine::ui {

namespace {

void requireApplication() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw Error(ErrorKind::Host, "The report windows need a QApplication");
}

bool runPreview(PreparedReport& prepared, Report* source, const Owner& owner,
                const PreviewOptions& options) {
    requireApplication();
    if (prepared.pages.empty())
        return false;
    PreviewWindow preview(prepared, source, options, OwnerLink::parentWidget(owner));
    OwnerLink link(preview, owner);
    preview.exec();
    return true;
}

} // namespace

PrepareResult prepareReport(Report& report, const Owner& owner) {
    requireApplication();
    std::optional<std::string> failure;
    PrepareResult result = PrepareResult::Failed;
    {
        ProgressWindow progress(OwnerLink::parentWidget(owner));
        OwnerLink link(progress, owner);
        progress.show();
        QCoreApplication::processEvents();
        report.setProgressCallback([&progress](std::size_t prepared, std::size_t) {
            return progress.reportProgress(prepared);
        });
        report.setErrorCallback([&failure](const Error& error) { failure = error.what(); });
        try {
            result = report.prepare();
        } catch (const std::exception& error) {
            // prepare() reports its errors through the callback; anything else that escapes
            // is shown the same way.
            failure = error.what();
            result = PrepareResult::Failed;
        }
        report.setProgressCallback({});
        report.setErrorCallback({});
    }
    if (failure)
        dialogs().showError(owner, *failure);
    return result;
}

void design(Report& report, DesignerHook* hook, const Owner& owner) {
    requireApplication();
    DesignerWindow designer(report, DesignerOptions{hook, true}, OwnerLink::parentWidget(owner));
    OwnerLink link(designer, owner);
    designer.exec();
}

bool showReport(Report& report, const Owner& owner, const PreviewOptions& options) {
    if (prepareReport(report, owner) != PrepareResult::Done)
        return false;
    return showPrepared(report, owner, options);
}

bool showPrepared(Report& report, const Owner& owner, const PreviewOptions& options) {
    return runPreview(report.preparedReport(), &report, owner, options);
}

bool showPrepared(PreparedReport& prepared, const Owner& owner, const PreviewOptions& options) {
    return runPreview(prepared, nullptr, owner, options);
}

} // namespace engine::ui
