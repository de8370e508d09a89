// The steps of TFReport that open windows: the designer and the preview. Apart from the rest
// of the host so that a program which only renders and evaluates links without the windows.
#include "engine/ui/entry_points.h"
#include "reportsvc/library_state.h"
#include "reportsvc/report_host.h"

namespace dorvik {

engine::ui::DesignerOptions TFReport::designerOptions() {
    engine::ui::DesignerOptions options;
    options.hook = &frDesigner1;
    options.documentName = storedReportName();
    options.hostFunctions = {
        {"MoneyToCn(amount)", "the amount in Chinese capital figures: 壹仟贰佰叁拾肆元伍角陆分"},
        {"MoneyToEn(amount)", "the amount in English words, with cents"},
        {"NumberToEn(number)", "the number in English words"},
        {"DateToEn(format, date)", "the date in English: DateToEn('mmm.dd,yyyy', d) is Mar.5,2024"},
    };
    return options;
}

void TFReport::Design() {
    try {
        // The designer opens whatever the outcome: a failure has been shown, and the template
        // is what the user came to mend.
        (void)engine::ui::prepareReport(frReport1, owner());
        engine::ui::design(frReport1, designerOptions(), owner());
    } catch (...) {
        // The engine has shown what it had to show; the call's result stays 0.
    }
}

void TFReport::Preview() {
    try {
        // The second prepare (inside the show) would only repeat the first one's error box.
        const engine::PrepareResult first = engine::ui::prepareReport(frReport1, owner());
        if (first == engine::PrepareResult::Done) {
            if (engine::ui::showReport(frReport1, owner(), previewOptions_))
                return;
        }
        std::string why = "the report has no page";
        if (first == engine::PrepareResult::Cancelled)
            why = "preparing the report was cancelled";
        else if (!frReport1.lastError().empty())
            why = frReport1.lastError();
        reportCallFailure("PrintViewReport", "nothing to show: " + why);
    } catch (...) {
        // As in Design.
    }
}

} // namespace dorvik
