/*
 * Gives the engine window tests a running QApplication, a small voucher report and ways to act on
 * the designer as a user would. A global test environment holds the application, so widgets may
 * exist only between its SetUp and TearDown. The input helpers turn millimetres on the paper into
 * canvas pixels and send Qt events there. ShownDesignerTest joins report, rows and a recording
 * hook in a visible designer, which the helpers then drive.
 */
#include "tests/engine/ui/ui_fixture.h"

#include "engine/ui/designer/field_list.h"
#include "engine/ui/designer/property_panel.h"
#include "tests/support/private_settings.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace engine_ui_test {

namespace {

// One QApplication for the whole test program, on the offscreen platform unless the
// environment asks for another, with the designer's kept settings in a temporary folder.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt reads this variable when QApplication is constructed, so it must be set before that.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static because QApplication keeps referring to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "engine_ui_tests";
        static char* argv[] = {name, nullptr};
        settings_ = std::make_unique<testsupport::PrivateSettings>();
        application_ = std::make_unique<QApplication>(argc, argv);
        // The offscreen platform warns about every window's size hints; keep the log readable.
        previousHandler_ = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                // Other messages go on to the handler that was installed before.
                if (!message.contains(QLatin1String("propagateSizeHints")))
                    previousHandler_(type, context, message);
            });
    }
    // Undoes SetUp in reverse: the application goes before the settings folder it may still use.
    void TearDown() override {
        qInstallMessageHandler(previousHandler_);
        application_.reset();
        settings_.reset();
    }

private:
    // Static because a message handler is a plain function pointer, so the lambda cannot capture
    // the environment.
    static inline QtMessageHandler previousHandler_ = nullptr;
    std::unique_ptr<testsupport::PrivateSettings> settings_;
    std::unique_ptr<QApplication> application_;
};

// GoogleTest takes ownership and deletes the environment. The variable exists only so that
// registration runs during static initialisation, ahead of the tests.
[[maybe_unused]] ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

engine::ReportObject textObject(std::string name, engine::Rect rect, std::string text,
                                double size = 10, bool bold = false) {
    engine::TextObject content;
    content.text = std::move(text);
    content.style.font.size = size;
    content.style.font.bold = bold;
    return engine::ReportObject{std::move(name), rect, content};
}

} // namespace

// Throws std::bad_variant_access for an object that is not a text. The reference points into the
// object and lasts no longer than it does.
const std::string& textOf(const engine::ReportObject& object) {
    return std::get<engine::TextObject>(object.content).text;
}

engine::Template voucherTemplate() {
    engine::Template report;
    report.name = "Voucher";
    engine::Page page;
    // Tests reach these objects by index: Title 0, Memo1 1, Memo2 2.
    page.objects.push_back(textObject("Title", {20, 15, 120, 10}, "Payment voucher", 16, true));
    page.objects.push_back(textObject("Memo1", {20, 35, 80, 8}, "Payee: [DSREPORT.\"name\"]"));
    page.objects.push_back(textObject("Memo2", {20, 45, 80, 8}, "Amount: [amount]"));
    report.pages.push_back(page);
    return report;
}

std::unique_ptr<engine::MemoryDataSet> threeRows() {
    auto data = std::make_unique<engine::MemoryDataSet>("DSREPORT",
                                                        std::vector<std::string>{"name", "amount"});
    data->addRow({engine::Value("Wang"), engine::Value(12.5)});
    data->addRow({engine::Value("Li"), engine::Value(30)});
    data->addRow({engine::Value("Zhang"), engine::Value(7)});
    return data;
}

// Objects other than texts are skipped. The form feed also follows the last page, so one page with
// texts A and B gives "A\nB\n\f"; binary mode keeps those line ends on every platform.
void PlainTextExport::exportReport(const engine::PreparedReport& report, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const engine::PreparedPage& page : report.pages) {
        for (const engine::ReportObject& object : page.objects) {
            if (const auto* text = std::get_if<engine::TextObject>(&object.content))
                out << text->text << "\n";
        }
        out << "\f";
    }
}

// Rounds to a whole pixel, so a click can land slightly off the exact millimetre.
QPoint canvasPoint(const engine::ui::DesignCanvas& canvas, double xMm, double yMm) {
    return canvas.mapping().toDevice(xMm, yMm).toPoint();
}

void placeObject(engine::ui::DesignerWindow& designer, engine::ObjectKind kind, double xMm,
                 double yMm) {
    designer.insertAction(kind)->trigger();
    QTest::mouseClick(designer.canvas(), Qt::LeftButton, Qt::NoModifier,
                      canvasPoint(*designer.canvas(), xMm, yMm));
}

// Moves through the midpoint first, so the canvas sees a drag in progress and not a single jump.
// The modifiers go with the press and the release only.
void dragOnCanvas(engine::ui::DesignCanvas& canvas, QPointF fromMm, QPointF toMm,
                  Qt::KeyboardModifiers modifiers) {
    const QPoint from = canvasPoint(canvas, fromMm.x(), fromMm.y());
    const QPoint to = canvasPoint(canvas, toMm.x(), toMm.y());
    QTest::mousePress(&canvas, Qt::LeftButton, modifiers, from);
    QTest::mouseMove(&canvas, (from + to) / 2);
    QTest::mouseMove(&canvas, to);
    QTest::mouseRelease(&canvas, Qt::LeftButton, modifiers, to);
}

// Scrolls first so that the item has a visible spot to hit. The click goes to the native window,
// which exists once the window has been shown, so the position is mapped from the viewport to it.
void doubleClickItem(QAbstractItemView* view, const QModelIndex& index) {
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseDClick(view->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       view->viewport()->mapTo(view->window(), at));
}

// Sends all three events straight to the target, whether or not it accepts the earlier ones. The
// point is in the target's own coordinates.
void dropOn(QWidget* target, const QMimeData& data, QPoint at) {
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// The model hands over ownership of the data it returns, hence the unique_ptr.
std::unique_ptr<QMimeData> draggedField(const engine::ui::DesignerWindow& designer, int row) {
    const QAbstractItemModel* model = designer.fieldList()->model();
    return std::unique_ptr<QMimeData>(model->mimeData({model->index(row, 0)}));
}

ShownDesignerTest::ShownDesignerTest() : data(threeRows()) {
    report.setTemplate(voucherTemplate());
    report.setMainDataSet(data.get());
    // Only records the call; the designer reaches the hook by pointer, so hook is declared before
    // designer and outlives it.
    hook.setOnSaveReport([this](engine::Report&, std::string& name, bool saveAs, bool&) {
        saves.push_back({name, saveAs});
    });
    engine::ui::DesignerOptions options;
    options.hook = &hook;
    designer = std::make_unique<engine::ui::DesignerWindow>(report, options);
    designer->show();
    designer->activateWindow(); // the keyboard focus works as for a user
    // EXPECT and not ASSERT, which cannot return from a constructor; after a failure canvas is
    // still set.
    EXPECT_TRUE(QTest::qWaitForWindowActive(designer.get()));
    canvas = designer->canvas();
}

// Members go in reverse order of declaration: the designer first, then the hook, report and rows
// it uses.
ShownDesignerTest::~ShownDesignerTest() = default;

QWidget* ShownDesignerTest::property(const std::string& name) const {
    return designer->properties()->editor(name);
}

void expectNoDriverFailures(const testsupport::ModalDriver& driver) {
    for (const std::string& failure : driver.failures())
        ADD_FAILURE() << failure;
    EXPECT_EQ(driver.pendingAnswers(), 0u);
}

} // namespace engine_ui_test
