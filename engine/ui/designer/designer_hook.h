// The designer hook: the component a host places beside its report to take over the designer's
// save commands. At most one exists in a process at a time.
#pragma once

#include <functional>
#include <string>

namespace engine {
class Report;
}

namespace engine::ui {

class DesignerHook {
public:
    // Raised by the designer's Save (saveAs false) and Save As (saveAs true) commands; Save
    // arrives as Save As while the document is "Untitled". `report` is the report the designer
    // edits, already holding the edited template. `reportName` comes in as the designer's
    // document name and `saved` as true; the designer takes both back afterwards. An exception
    // from the handler is shown in the designer's error box and leaves the document modified.
    using SaveReportHandler =
        std::function<void(Report& report, std::string& reportName, bool saveAs, bool& saved)>;

    // Throws engine::Error "You already have one TfrDesigner component" while another exists.
    DesignerHook();
    ~DesignerHook();
    DesignerHook(const DesignerHook&) = delete;
    DesignerHook& operator=(const DesignerHook&) = delete;

    // The hook that exists now, or nullptr.
    static DesignerHook* current();

    void setOnSaveReport(SaveReportHandler handler) { onSaveReport_ = std::move(handler); }
    const SaveReportHandler& onSaveReport() const { return onSaveReport_; }

    // While the save event runs: whether the designer window that raised it offers its open
    // command (the first designer does; a page editor opened from the preview does not).
    // False outside the event.
    bool designerOffersOpen() const { return raisingDesignerOffersOpen_; }

    // Raises the save event on behalf of a designer window (used by the designer). Returns
    // false when no handler is set.
    bool raiseSaveReport(Report& report, std::string& reportName, bool saveAs, bool& saved,
                         bool designerOffersOpen);

private:
    SaveReportHandler onSaveReport_;
    bool raisingDesignerOffersOpen_ = false;
};

} // namespace engine::ui
