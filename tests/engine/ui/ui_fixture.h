// Shared pieces of the engine window tests: the QApplication, a sample voucher report over
// three rows, a plain-text export filter, and temporary folders.
#pragma once

#include "engine/core/export_filter.h"
#include "engine/core/object_kinds.h"
#include "engine/core/report.h"
#include "engine/ui/designer/design_canvas.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/designer_hook.h"
#include "engine/ui/designer/designer_window.h"
#include "tests/support/modal_driver.h"
#include "tests/support/temp_folder.h"

#include <QAbstractItemView>
#include <QMimeData>
#include <filesystem>
#include <gtest/gtest.h>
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
using engine::AllObjectKindsRegistration;

// A fresh empty folder under the system's temporary folder, removed by the destructor.
using TempDir = testsupport::TempFolder;
using testsupport::readFile;

// The canvas pixel of a spot on the paper, in millimetres.
QPoint canvasPoint(const engine::ui::DesignCanvas& canvas, double xMm, double yMm);
// As a user: the kind's tool, then a click on the page at (x, y) mm.
void placeObject(engine::ui::DesignerWindow& designer, engine::ObjectKind kind, double xMm,
                 double yMm);
// A drag with the left button across the canvas, from one spot on the paper to another.
void dragOnCanvas(engine::ui::DesignCanvas& canvas, QPointF fromMm, QPointF toMm,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A double click on an item of a list or tree, as the platform delivers it.
void doubleClickItem(QAbstractItemView* view, const QModelIndex& index);
// As a user dropping what was dragged onto the widget at a point.
void dropOn(QWidget* target, const QMimeData& data, QPoint at);
// What the designer's field list gives when the user drags the field of that row.
std::unique_ptr<QMimeData> draggedField(const engine::ui::DesignerWindow& designer, int row);

// A designer shown without a modal loop, on the voucher over three rows, with a hook that
// records its saves.
class ShownDesignerTest : public ::testing::Test {
protected:
    struct SaveCall {
        std::string reportName;
        bool saveAs = false;
    };

    ShownDesignerTest();
    ~ShownDesignerTest() override;

    QPoint pointAt(double xMm, double yMm) const { return canvasPoint(*canvas, xMm, yMm); }
    const engine::ReportObject& objectAt(std::size_t index) {
        return designer->document().page().objects.at(index);
    }
    const engine::Rect& rectOf(std::size_t index) { return objectAt(index).rect; }
    QWidget* property(const std::string& name) const;

    AllObjectKindsRegistration kinds;
    std::unique_ptr<engine::MemoryDataSet> data;
    engine::Report report;
    engine::ui::DesignerHook hook;
    std::vector<SaveCall> saves;
    std::unique_ptr<engine::ui::DesignerWindow> designer;
    engine::ui::DesignCanvas* canvas = nullptr;
};

// Fails the test for every window the driver could not answer and for answers left unused.
void expectNoDriverFailures(const testsupport::ModalDriver& driver);

} // namespace engine_ui_test
