// What a host calls to work with a report through the engine's windows. Every call runs its
// windows modally on the calling (GUI) thread and returns when they are closed; a QApplication
// must exist. Messages and file choosers go through the project's dialogs
// (platform/dialogs).
#pragma once

#include "engine/core/report.h"
#include "engine/ui/common/owner.h"
#include "engine/ui/designer/designer_hook.h"
#include "engine/ui/designer/designer_window.h"
#include "engine/ui/preview/preview_window.h"

namespace engine::ui {

// Prepares the report with the progress window (pages so far, a cancel button that cancels
// the prepare). An error in the template is shown in the error box after the progress window
// has closed. The report's progress and error callbacks are replaced during the call and
// cleared afterwards.
[[nodiscard]] PrepareResult prepareReport(Report& report, const Owner& owner = {});

// Opens the designer on the report's template (one blank page is added first when it has
// none) and returns when it is closed. Saves go to the hook's save handler when there is one,
// else the designer writes a template file itself.
void design(Report& report, DesignerHook* hook, const Owner& owner = {});
// The same with all the designer's options (the document's name, the host's functions).
void design(Report& report, const DesignerOptions& options, const Owner& owner = {});

// Prepares the report (as prepareReport) and, when at least one page was prepared, shows them
// in the modal preview. Returns whether the preview was shown.
bool showReport(Report& report, const Owner& owner = {}, const PreviewOptions& options = {});

// Shows the pages the report prepared last, without preparing it again. Nothing is shown when
// there is no page.
bool showPrepared(Report& report, const Owner& owner = {}, const PreviewOptions& options = {});
// Shows prepared pages that belong to no report (e.g. read from a "*.frp" file).
bool showPrepared(PreparedReport& prepared, const Owner& owner = {},
                  const PreviewOptions& options = {});

} // namespace engine::ui
