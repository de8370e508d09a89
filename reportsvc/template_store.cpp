// The template store: the host's steps that read and write the template table ts_report.
#include "platform/db/connection_string.h"
#include "platform/db/file_bytes.h"
#include "platform/dialogs/dialogs.h"
#include "reportsvc/library_state.h"
#include "reportsvc/report_host.h"

namespace dorvik {

namespace {

// The template query reads rptfile of the selected rows, the row query all their columns. Both
// bind the module key first and the report name second; `module` is quoted as the database's
// dialect quotes a name (square brackets on a file).
struct StoreStatements {
    const char* templateQuery;
    const char* rowQuery;
};

// Indexed by platform::db::Provider.
constexpr StoreStatements kStatements[] = {
    {"SELECT rptfile FROM ts_report WHERE [module] = ? AND rptname = ?",
     "SELECT * FROM ts_report WHERE [module] = ? AND rptname = ?"},
    {"SELECT rptfile FROM ts_report WHERE \"module\" = $1 AND rptname = $2",
     "SELECT * FROM ts_report WHERE \"module\" = $1 AND rptname = $2"},
};

const StoreStatements& statementsFor(const platform::db::Connection& connection) {
    return kStatements[static_cast<std::size_t>(connection.provider())];
}

constexpr const char* kExportFailed = "导出模板出错!";
constexpr const char* kImportFailed = "导入模板出错!";
constexpr const char* kSaveFailed = "保存报表出错!";
constexpr const char* kReportFileFilter = "报表文件 (*.frf)|*.frf|";
constexpr const char* kReportFileExtension = ".frf";
constexpr const char* kSaveAsTitle = "Save report as";

std::string errorText(const std::exception& error) {
    return error.what();
}

} // namespace

std::string connectionStringFor(const std::string& databasePath, const std::string& password) {
    return platform::db::makeJetConnectionString(databasePath, password);
}

std::string changeFileExt(const std::string& path, const std::string& extension) {
    const std::size_t nameStart =
        path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        return path + extension;
    return path.substr(0, dot) + extension;
}

bool SaveDialog::Execute(const engine::ui::Owner& owner) {
    platform::dialogs::FileRequest request;
    request.filter = Filter;
    request.filterIndex = FilterIndex;
    request.fileName = FileName;
    request.confirmOverwrite = OverwritePrompt;
    request.owner = owner;
    platform::dialogs::FileChoice choice = platform::dialogs::saveFileDialog(request);
    if (!choice.confirmed)
        return false;
    FileName = choice.fileName;
    FilterIndex = choice.filterIndex;
    return true;
}

bool TFReport::Connect(const std::string& /*unused1*/, const std::string& /*unused2*/,
                       const std::string& password, const std::string& databasePath) {
    try {
        Adoconn->setConnectionString(connectionStringFor(databasePath, password));
        Adoconn->close();                  // Connected := false
        Adoconn->setKeepConnection(false); // closes while no query is open, reopens on demand
        // The connection never prompts for a login.
        Adoconn->open(); // Connected := true
        return true;
    } catch (const std::exception& error) {
        platform::dialogs::showMessage(errorText(error), owner());
        return false;
    }
}

void TFReport::SelectTemplate(const std::string& module, const std::string& reportName) {
    FModule = module;
    FReportName = reportName;
}

LoadOutcome TFReport::LoadTemplate() {
    auto query = std::make_unique<platform::db::Query>(*Adoconn);
    lastLoadError_.clear();
    try {
        query->setSql(statementsFor(*Adoconn).templateQuery);
        query->setParameters({FModule, FReportName});
        query->open();
        if (query->isEmpty())
            return LoadOutcome::NoRow;
        query->first();
        const platform::db::Bytes bytes = query->field("rptfile").asBytes();
        // Empty content loads nothing: the engine keeps its current template.
        frReport1.loadFromBytes(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        frReport1.setReportName(FReportName);
        return LoadOutcome::Loaded;
    } catch (const std::exception& error) {
        lastLoadError_ = errorText(error);
        return LoadOutcome::Failed;
    }
}

void TFReport::ExportTemplate(const std::string& path) {
    auto query = std::make_unique<platform::db::Query>(*Adoconn);
    try {
        query->setSql(statementsFor(*Adoconn).templateQuery);
        query->setParameters({FModule, FReportName});
        query->open();
        if (!query->isEmpty()) {
            query->first();
            query->field("rptfile").saveToFile(path);
        }
    } catch (const std::exception& error) {
        platform::dialogs::showMessage(kExportFailed + errorText(error), owner());
    }
}

namespace {

// The first row of the open row query, ready to change; when there is none, a new row that
// carries the selected module key and report name, so that a template can be stored for the
// first time.
void editOrAppendTemplateRow(platform::db::Query& query, const std::string& module,
                             const std::string& reportName) {
    if (query.isEmpty()) {
        query.append();
        query.field("module").setValue(module);
        query.field("rptname").setValue(reportName);
        return;
    }
    query.first();
    query.edit();
}

} // namespace

// Stores `content` as the template of the selected row, creating the row when there is none.
// The look-up and the write are one write transaction, so two desks that store the same report
// at once never both find no row and add one each: the second waits for the first and then
// changes its row. A writer that waits too long fails with a text that says so.
void TFReport::writeTemplateRow(platform::db::Bytes content) {
    platform::db::WriteTransaction transaction(*Adoconn, FModule + "/" + FReportName);
    platform::db::Query query(*Adoconn);
    query.setSql(statementsFor(*Adoconn).rowQuery);
    query.setParameters({FModule, FReportName});
    query.open();
    editOrAppendTemplateRow(query, FModule, FReportName);
    query.field("rptfile").setValue(platform::db::Value(std::move(content)));
    query.post();
    query.close();
    transaction.commit();
}

void TFReport::ImportTemplate(const std::string& path) {
    try {
        // The file is read whole before the database is touched.
        writeTemplateRow(platform::db::readFileBytes(path));
    } catch (const std::exception& error) {
        platform::dialogs::showMessage(kImportFailed + errorText(error), owner());
    }
}

void TFReport::frDesigner1SaveReport(engine::Report& /*report*/, std::string& reportName,
                                     bool saveAs, bool& saved) {
    // The designer opened by Design offers its open command; a page editor opened from the
    // preview does not, and saves to a file instead.
    if (!frDesigner1.designerOffersOpen()) {
        saveToReportFile();
        return;
    }
    if (saveAs) {
        const std::optional<std::string> name = askNewReportName();
        if (!name) {
            saved = false;
            return;
        }
        // From here on the designer works on the report of the new name.
        FReportName = *name;
        frReport1.setReportName(FReportName);
        reportName = storedReportName();
    }
    saved = saveIntoTemplateRow();
}

std::optional<std::string> TFReport::askNewReportName() {
    platform::dialogs::InputRequest request;
    request.title = kSaveAsTitle;
    request.text = "Save the report in module \"" + FModule + "\" under the name:";
    request.value = FReportName;
    request.owner = owner();
    const std::optional<std::string> name = platform::dialogs::inputText(request);
    if (!name)
        return std::nullopt;
    if (name->find_first_not_of(" \t") == std::string::npos) {
        platform::dialogs::showMessage("A report needs a name; nothing was saved.", owner());
        return std::nullopt;
    }
    if (*name != FReportName && templateRowExists(*name)) {
        const auto answer = platform::dialogs::messageBox(
            "Module \"" + FModule + "\" already has a report \"" + *name + "\". Replace it?",
            kSaveAsTitle, platform::dialogs::Buttons::YesNo, platform::dialogs::Icon::Warning,
            owner());
        if (answer != platform::dialogs::Button::Yes)
            return std::nullopt;
    }
    return name;
}

bool TFReport::templateRowExists(const std::string& reportName) {
    try {
        platform::db::Query query(*Adoconn);
        query.setSql(statementsFor(*Adoconn).templateQuery);
        query.setParameters({FModule, reportName});
        query.open();
        return !query.isEmpty();
    } catch (const std::exception&) {
        return false; // the save that follows reports what is wrong with the database
    }
}

bool TFReport::saveIntoTemplateRow() {
    try {
        const std::string bytes = frReport1.saveToBytes();
        writeTemplateRow(platform::db::Bytes(bytes.begin(), bytes.end()));
        return true;
    } catch (const std::exception& error) {
        // The message box keeps its fixed text; the reason goes to standard error beside it.
        platform::dialogs::showMessage(kSaveFailed, owner());
        dorvik::reportCallFailure("DesignReport", "saving the template: " + errorText(error));
        return false;
    }
}

void TFReport::saveToReportFile() {
    SaveDialog1.Filter = kReportFileFilter;
    SaveDialog1.FilterIndex = 1;
    if (!SaveDialog1.Execute(owner()) || SaveDialog1.FilterIndex != 1)
        return;
    // Not guarded: a failure to write reaches the designer, which shows it.
    frReport1.saveToFile(changeFileExt(SaveDialog1.FileName, kReportFileExtension));
}

} // namespace dorvik
