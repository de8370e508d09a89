#include "engine/ui/entry_points.h"

#include "engine/ui/common/progress_window.h"
#include "engine/ui/designer/designer_window.h"
#include "platform/dialogs/application.h"

#include <QApplication>
#include <cstdio>
#include <optional>

namespace engine::ui {

namespace {

// Whether the engine's windows can be shown: creates the QApplication on first need. In a
// process without a display nothing is opened and a line on standard error says so.
bool windowsCanOpen(const char* what) {
    if (platform::dialogs::ensureApplication() && platform::dialogs::windowsAvailable())
        return true;
    std::fprintf(stderr, "%s: no window can be shown\n", what);
    return false;
}

bool runPreview(PreparedReport& prepared, Report* source, const Owner& owner,
                const PreviewOptions& options) {
    if (prepared.pages.empty() || !windowsCanOpen("preview"))
        return false;
    PreviewWindow preview(prepared, source, options, owner.widget);
    OwnerLink link(preview, owner);
    preview.exec();
    return true;
}

} // namespace

PrepareResult prepareReport(Report& report, const Owner& owner) {
    std::optional<std::string> failure;
    PrepareResult result = PrepareResult::Failed;
    {
        // Without a display the report is prepared all the same, only without the window.
        std::optional<ProgressWindow> progress;
        std::optional<OwnerLink> link;
        if (platform::dialogs::ensureApplication() && platform::dialogs::windowsAvailable()) {
            progress.emplace(owner.widget);
            link.emplace(*progress, owner);
            progress->show();
            QCoreApplication::processEvents();
            report.setProgressCallback([&progress](std::size_t prepared, std::size_t) {
                return progress->reportProgress(prepared);
            });
        }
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
        platform::dialogs::showError(*failure, owner);
    return result;
}

void design(Report& report, DesignerHook* hook, const Owner& owner) {
    DesignerOptions options;
    options.hook = hook;
    design(report, options, owner);
}

void design(Report& report, const DesignerOptions& options, const Owner& owner) {
    if (!windowsCanOpen("designer"))
        return;
    DesignerWindow designer(report, options, owner.widget);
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
