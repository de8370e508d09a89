/*
 * Builds, wires and tears down the report host, and opens the data query that feeds its report.
 * The constructor joins the engine, data source and designer hook through pointers and callbacks
 * into this same object, so a host must stay where it was created. A design or preview call then
 * connects, selects and loads a template, and opens the query before showing anything. The
 * destructor runs the destroy step while the members still exist.
 */
#include "reportsvc/report_host.h"

#include "platform/text/ascii.h"
#include "reportsvc/detail_query.h"
#include "reportsvc/library_state.h"
#include "reportsvc/user_functions.h"

namespace dorvik {

TFReport::TFReport()
    : Adoconn(std::make_unique<platform::db::Connection>()),
      AQReport(std::make_unique<platform::db::Query>()) {
    configureComponents();
}

TFReport::~TFReport() {
    FormDestroy();
}

void TFReport::configureComponents() {
    // frReport1: the template starts empty (no page, no name); the pages are built once per row
    // of DSREPORT; templates find DSREPORT by name among the host's sources.
    frReport1.setMainDataSet(&DSREPORT);
    // Names compare without regard to case, so a template that asks for "dsreport" gets DSREPORT;
    // another name gives null.
    frReport1.setDataSetResolver([this](const std::string& name) -> engine::DataSet* {
        return platform::equalsIgnoringCase(name, DSREPORT.name()) ? &DSREPORT : nullptr;
    });
    frReport1.setDetailQueryRunner(detailQueryRunner(*Adoconn));
    frReport1.setDetailColumnsLookup(detailColumnsLookup(*Adoconn));
    frReport1.setUserFunctionHandler(
        [this](const std::string& name, const std::string& p1, const std::string& p2,
               const std::string& p3,
               engine::Value& val) { frReport1UserFunction(name, p1, p2, p3, val); });
    using engine::ui::PreviewButton;
    previewOptions_.buttons = {PreviewButton::Zoom,     PreviewButton::Load, PreviewButton::Save,
                               PreviewButton::Print,    PreviewButton::Find, PreviewButton::Exit,
                               PreviewButton::PageSetup};
    previewOptions_.initialZoom = engine::ui::Zoom::defaultZoom();

    frDesigner1.setOnSaveReport(
        [this](engine::Report& report, std::string& reportName, bool saveAs, bool& saved) {
            frDesigner1SaveReport(report, reportName, saveAs, saved);
        });

    // setQuery() also switches the query to forward-only reading; OpenDataQuery() decides this
    // anew for each statement.
    DSREPORT.setQuery(AQReport.get());
    AQReport->setConnection(*Adoconn);

    frTextExport1.ScaleX = 1;
    frTextExport1.ScaleY = 1;
    frRTFExport1.ScaleX = 1.3;
    frRTFExport1.ScaleY = 1;
    frCSVExport1.ScaleX = 1;
    frCSVExport1.ScaleY = 1;
    frCSVExport1.Delimiter.assign(1, ';'); // ";"
    frHTMExport1.ScaleX = 1;
    frHTMExport1.ScaleY = 1;
    frHTML2Export1.Scale = 1;
    frHTML2Export1.Navigator.Position = {};
    frHTML2Export1.Navigator.InFrame = false;
    frHTML2Export1.Navigator.WideInFrame = false;
    frOLEExcelExport1.CellsAlign = false;
    frOLEExcelExport1.CellsFillColor = false;
    frOLEExcelExport1.CellsFontColor = false;
    frOLEExcelExport1.CellsFontName = false;
    frOLEExcelExport1.CellsFontSize = false;
    frOLEExcelExport1.CellsFontStyle = false;
    frTextAdvExport1.ScaleWidth = 1;
    frTextAdvExport1.ScaleHeight = 1;
    frTextAdvExport1.Borders = true;
    frTextAdvExport1.Pseudographic = false;
    frTextAdvExport1.PageBreaks = true;
    frTextAdvExport1.OEMCodepage = false;
    frTextAdvExport1.EmptyLines = true;
    frTextAdvExport1.LeadSpaces = true;
    frTextAdvExport1.PrintAfter = false;
    frTextAdvExport1.PrinterDialog = true;
    frTextAdvExport1.UseSavedProps = true;

    SaveDialog1.OverwritePrompt = false;
}

void TFReport::FormDestroy() {
    // Runs once, before the remaining components go; a second run finds nothing to free.
    try {
        // If either close throws, the error is swallowed and the resets below still run.
        if (Adoconn)
            Adoconn->close();
        if (AQReport)
            AQReport->close();
    } catch (...) {
        // Closing an SQLite handle reports nothing worth raising from a destructor.
    }
    Adoconn.reset();
    // Detaches the data source before the query is freed, so it is not left with a dangling
    // pointer.
    DSREPORT.setQuery(nullptr);
    AQReport.reset();
}

engine::ui::Owner TFReport::owner() const {
    engine::ui::Owner result{};
    result.nativeWindow = applicationWindowHandle();
    return result;
}

// The template must be loaded first, since whether it runs detail queries picks the reading mode.
// On PostgreSQL with detail queries both sides of the || are false, so the rows are buffered;
// otherwise they are read forward-only. The mode must be set before open() to take effect, and an
// error from open() passes to the caller.
void TFReport::OpenDataQuery(const std::string& sql) {
    AQReport->setConnection(*Adoconn);
    AQReport->setSql(sql);
    // A server interrupts a walk when another statement runs on its connection: with detail
    // queries, the master rows are read whole first.
    AQReport->setForwardOnly(Adoconn->provider() != platform::db::Provider::PostgreSQL ||
                             !runsDetailQueries(frReport1.reportTemplate()));
    AQReport->open();
}

std::string TFReport::storedReportName() const {
    // Module "sales" and report "invoice" give "sales/invoice"; with both empty the result is "/".
    return FModule + "/" + FReportName;
}

void TFReport::frReport1UserFunction(const std::string& name, const std::string& p1,
                                     const std::string& p2, const std::string& p3,
                                     engine::Value& val) {
    // val refers to the caller's own variable, so what HandleUserFunction stores in it reaches the
    // engine.
    textfuncs::HandleUserFunction(name, p1, p2, p3, val);
}

} // namespace dorvik
