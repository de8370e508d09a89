// TFReport: the report host that each call of the library creates, uses and frees. It owns the
// report engine with its data source, the designer hook, the database connection and data
// query, the report object kinds and export filters that templates and the preview may use, and
// the save dialog. Its methods are the steps of the calls: connecting, selecting and loading a
// template, opening the data query, designing, previewing, exporting and importing; its event
// handlers answer the designer's save command and the engine's user functions.
//
// Only one host can exist in a process at a time (the designer hook is single-instance):
// constructing a second one throws engine::Error.
#pragma once

#include "engine/core/export_filter.h"
#include "engine/core/object_kinds.h"
#include "engine/core/report.h"
#include "engine/export/formats/export_filters.h"
#include "engine/ui/common/owner.h"
#include "engine/ui/designer/designer_hook.h"
#include "engine/ui/designer/designer_window.h"
#include "engine/ui/preview/preview_window.h"
#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "reportsvc/query_dataset.h"

#include <memory>
#include <optional>
#include <string>

namespace dorvik {

// The save dialog's settings, run through the project's dialogs.
struct SaveDialog {
    std::string Filter;   // "description|mask|" pairs
    int FilterIndex = 1;  // counted from 1; after Execute, the filter the user chose
    std::string FileName; // after Execute, the chosen file
    // Options = [ofHideReadOnly]: no prompt before an existing file is replaced.
    bool OverwritePrompt = false;

    // Runs the dialog; true when the user confirmed a file.
    bool Execute(const engine::ui::Owner& owner);
};

// What LoadTemplate found. A failed load shows nothing (the calls write its reason to standard
// error); the command-line host tells a missing template from a loaded one by it.
enum class LoadOutcome { Loaded, NoRow, Failed };

class TFReport {
public:
    TFReport();
    ~TFReport();
    TFReport(const TFReport&) = delete;
    TFReport& operator=(const TFReport&) = delete;

    // --- Template store
    // Builds the connection string from the path and password and opens the database. A
    // failure shows its text alone in a message box; returns whether the database opened.
    bool Connect(const std::string& unused1, const std::string& unused2,
                 const std::string& password, const std::string& databasePath);
    void SelectTemplate(const std::string& module, const std::string& reportName);
    // Loads the selected row's template into frReport1 and names the report after it. Failures
    // once the query exists are silent (the text is kept in lastLoadError()).
    [[nodiscard]] LoadOutcome LoadTemplate();
    // Copies rptfile of the selected row into the file; message "导出模板出错!" + text on failure.
    void ExportTemplate(const std::string& path);
    // Copies the file into rptfile of the selected row (creating the row with its module and
    // report name when there is none); message "导入模板出错!" + text on failure.
    void ImportTemplate(const std::string& path);

    // --- Data, design and preview
    // Runs the caller's SQL text on AQReport, read forward-only (on a server read whole when the
    // template runs detail queries). Throws platform::db::Error when it cannot open.
    void OpenDataQuery(const std::string& sql);
    // Prepares the report, then opens the designer on the stored report (its title names it
    // "module/name"). Failures are swallowed.
    void Design();
    // Prepares the report, then shows it (which prepares it again). When the first prepare
    // fails or is cancelled, it stops there (its error box is the only one) and says on standard
    // error why nothing is shown. Failures are swallowed.
    void Preview();

    // --- Event handlers
    // frDesigner1.OnSaveReport: into the template row from the first designer (Save As asks
    // for a new report name in the same module first, and names the document after it), to a
    // ".frf" file chosen in SaveDialog1 from a page editor. `saved` turns false when the user
    // cancelled or the row could not be written, so that the designer keeps its changes marked.
    void frDesigner1SaveReport(engine::Report& report, std::string& reportName, bool saveAs,
                               bool& saved);
    // frReport1.OnUserFunction: MoneyToCn, MoneyToEn, DateToEn, NumberToEn.
    void frReport1UserFunction(const std::string& name, const std::string& p1,
                               const std::string& p2, const std::string& p3, engine::Value& val);
    // The host's destroy event: disconnects and frees the connection and the data query.
    void FormDestroy();

    // The owner of every window and message of this host: the library's application window.
    engine::ui::Owner owner() const;
    const engine::ui::PreviewOptions& previewOptions() const { return previewOptions_; }
    // The designer Design opens: named after the selected report, with the report functions.
    engine::ui::DesignerOptions designerOptions();
    // "module/name": how the designer names the selected report.
    std::string storedReportName() const;
    const std::string& lastLoadError() const { return lastLoadError_; }

    // --- Components, in the order they are created
    engine::Report frReport1;
    engine::ui::DesignerHook frDesigner1;
    std::unique_ptr<platform::db::Connection> Adoconn;
    QueryDataSet DSREPORT{"DSREPORT"};
    std::unique_ptr<platform::db::Query> AQReport;

    engine::ObjectKindRegistration frRichObject1{engine::ObjectKind::RichText};
    engine::ObjectKindRegistration frCheckBoxObject1{engine::ObjectKind::CheckBox};
    engine::ObjectKindRegistration frShapeObject1{engine::ObjectKind::Shape};
    engine::ObjectKindRegistration frBarCodeObject1{engine::ObjectKind::Barcode};
    engine::ObjectKindRegistration frChartObject1{engine::ObjectKind::Chart};
    engine::ObjectKindRegistration frRoundRectObject1{engine::ObjectKind::RoundRect};
    engine::ObjectKindRegistration frCrossObject1{engine::ObjectKind::CrossTab};

    engine::RegisteredExportFilter<engine::TextExport> frTextExport1;
    engine::RegisteredExportFilter<engine::RtfExport> frRTFExport1;
    engine::RegisteredExportFilter<engine::CsvExport> frCSVExport1;
    engine::RegisteredExportFilter<engine::HtmExport> frHTMExport1;
    engine::RegisteredExportFilter<engine::Html2Export> frHTML2Export1;
    engine::RegisteredExportFilter<engine::HtmlTableExport> frHTMLTableExport1;
    engine::RegisteredExportFilter<engine::ExcelWorkbookExport> frOLEExcelExport1;
    engine::RegisteredExportFilter<engine::XmlExcelExport> frXMLExcelExport1;
    engine::RegisteredExportFilter<engine::TextAdvExport> frTextAdvExport1;
    engine::RegisteredExportFilter<engine::RtfAdvExport> frRtfAdvExport1;
    engine::RegisteredExportFilter<engine::BmpExport> frBMPExport1;
    engine::RegisteredExportFilter<engine::JpegExport> frJPEGExport1;
    engine::RegisteredExportFilter<engine::TiffExport> frTIFFExport1;
    // Beside the thirteen: PDF, which users expect in the preview's save command.
    engine::RegisteredExportFilter<engine::PdfExport> frPDFExport1;

    SaveDialog SaveDialog1;

    // --- Fields
    std::string FModule;
    std::string FReportName;

private:
    void configureComponents();
    bool saveIntoTemplateRow();
    // Asks for the name to save the report under (Save As); nullopt when the user cancelled or
    // would rather not replace another stored report of that name.
    std::optional<std::string> askNewReportName();
    bool templateRowExists(const std::string& reportName);
    void writeTemplateRow(platform::db::Bytes content);
    void saveToReportFile();

    engine::ui::PreviewOptions previewOptions_;
    std::string lastLoadError_;
    // Message boxes without a title of their own name the library.
    platform::dialogs::ScopedProgramName programName_{"Dorvik"};
};

// The connection string for a database file and password: the Jet form
// "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=<path>;Persist Security Info=False;
// Jet OLEDB:Database Password=<password>", with every leading and trailing character of code 0
// to 32 removed.
std::string connectionStringFor(const std::string& databasePath, const std::string& password);

// The path with its extension replaced by `extension` (".frf"), or `extension` appended when
// the file name has none. Only the last path component is looked at.
std::string changeFileExt(const std::string& path, const std::string& extension);

} // namespace dorvik
