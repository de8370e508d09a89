// Shared pieces of the engine window tests: the QApplication, a sample voucher report over
// three rows, a plain-text export filter, and temporary folders.
#pragma once

#include "engine/core/export_filter.h"
#include "engine/core/object_kinds.h"
#include "engine/core/report.h"
#include "engine/ui/modal_driver.h"
#include "tests/support/temp_folder.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace engine_ui_test {

// The text of a text object.
const std::string& textOf(const engine::ReportObject& object);

// A one-page template "Voucher" with a title and two field texts over DSREPORT
// (name, amount).
engine::Template voucherTemplate();

// DSREPORT with the rows Wang 12.5, Li 30, Zhang 7.
std::unique_ptr<engine::MemoryDataSet> threeRows();

// Writes every text of every page, one per line, pages separated by a form feed.
class PlainTextExport : public engine::ExportFilter {
public:
    std::string description() const override { return "Plain text (test)"; }
    std::string fileMask() const override { return "*.txt"; }
    void exportReport(const engine::PreparedReport& report, const std::string& path) override;
};

// Every optional object kind, available while the object lives.
using AllKinds = engine::AllObjectKindsRegistration;

// A fresh empty folder under the system's temporary folder, removed by the destructor.
using TempDir = testsupport::TempFolder;
using testsupport::readFile;

// Fails the test for every window the driver could not answer and for answers left unused.
void expectNoDriverFailures(const engine::ui::testing::ModalDriver& driver);

} // namespace engine_ui_test
