// Bands in the designer, as a user works with them: a banded list report built from a blank
// page through the band commands, the canvas and the property panel; objects that belong to the
// band they are placed or dragged into and move with it; where new bands go in the list.
#include "engine/ui/designer/expression_editor.h"
#include "engine/ui/designer/object_tree.h"
#include "engine/ui/designer/property_panel.h"
#include "tests/engine/ui/ui_fixture.h"
#include "tests/support/modal_driver.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace engine;
using engine::ui::DesignerWindow;
using testsupport::ModalDriver;
using Command = DesignerWindow::Command;

namespace {

// A designer on a blank template over the three rows of DSREPORT.
class DesignerBandsTest : public ::testing::Test {
protected:
    DesignerBandsTest() : data(engine_ui_test::threeRows()) {
        report.setMainDataSet(data.get());
        designer = std::make_unique<DesignerWindow>(report, ui::DesignerOptions{});
        designer->show();
        designer->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(designer.get()));
        canvas = designer->canvas();
    }

    const Page& page() const { return designer->document().page(); }
    QPoint pointAt(double xMm, double yMm) const {
        return engine_ui_test::canvasPoint(*canvas, xMm, yMm);
    }
    void insertBand(BandKind kind) { designer->insertBandAction(kind)->trigger(); }
    // A click on the band's label strip, left of the printable area.
    void clickBandStrip(std::size_t band) {
        const double middle = ui::bandTops(page()).at(band) + page().bands.at(band).height / 2;
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier,
                          pointAt(page().setup.margins.left, middle) - QPoint(6, 0));
    }
    std::vector<std::string> bandNames() const {
        std::vector<std::string> names;
        for (const Band& band : page().bands)
            names.push_back(band.name);
        return names;
    }
    QWidget* property(const std::string& name) const {
        return designer->properties()->editor(name);
    }

    engine_ui_test::AllKinds kinds;
    std::unique_ptr<MemoryDataSet> data;
    Report report;
    std::unique_ptr<DesignerWindow> designer;
    ui::DesignCanvas* canvas = nullptr;
};

TEST_F(DesignerBandsTest, BuildsAGroupedListReportFromABlankPage) {
    ModalDriver driver; // no window is expected but the expression editor
    // Inserted out of order, each lands where such a band belongs.
    for (BandKind kind : {BandKind::MasterData, BandKind::ReportSummary, BandKind::PageHeader,
                          BandKind::GroupHeader, BandKind::GroupFooter})
        insertBand(kind);
    ASSERT_EQ(bandNames(), (std::vector<std::string>{"PageHeader1", "GroupHeader1", "MasterData1",
                                                     "GroupFooter1", "ReportSummary1"}));
    // Stacked from the top margin (10 mm): 10, 25, 35, 43, 53 with the usual heights.
    EXPECT_EQ(ui::bandTops(page()), (std::vector<double>{10, 25, 35, 43, 53}));

    // A text clicked into each band belongs to it, its top measured from the band's top.
    const std::vector<double> clickAt = {12.5, 27.5, 37.5, 45, 55};
    for (double y : clickAt)
        engine_ui_test::placeObject(*designer, ObjectKind::Text, 20, y);
    EXPECT_TRUE(page().objects.empty());
    const std::vector<double> relative = {2.5, 2.5, 2.5, 2, 2};
    for (std::size_t b = 0; b < page().bands.size(); ++b) {
        ASSERT_EQ(page().bands[b].objects.size(), 1u) << page().bands[b].name;
        EXPECT_EQ(page().bands[b].objects[0].rect, (Rect{20, relative[b], 50, 8}));
    }

    // The master data's bottom edge dragged from 43 to 50 mm: the bands below follow, and
    // every object keeps its place in its band.
    engine_ui_test::dragOnCanvas(*canvas, {150, 43}, {150, 50});
    EXPECT_DOUBLE_EQ(page().bands[2].height, 15);
    EXPECT_EQ(ui::bandTops(page())[3], 50);
    EXPECT_DOUBLE_EQ(page().bands[3].objects[0].rect.y, 2);
    EXPECT_DOUBLE_EQ(designer->document().objects()[3].rect.y, 52); // on the paper

    // The summary selected by its strip and moved up above the group footer, with its text.
    clickBandStrip(4);
    EXPECT_EQ(designer->document().selectedBand(), 4u);
    EXPECT_FALSE(designer->action(Command::MoveBandDown)->isEnabled());
    designer->action(Command::MoveBandUp)->trigger();
    EXPECT_EQ(page().bands[3].name, "ReportSummary1");
    EXPECT_EQ(designer->document().selectedBand(), 3u);
    EXPECT_DOUBLE_EQ(designer->document().objects()[3].rect.y, 52); // the summary's text now
    designer->action(Command::MoveBandDown)->trigger();             // and back
    EXPECT_EQ(page().bands[4].name, "ReportSummary1");

    // The data band's data set from the list the panel offers, and its settings.
    clickBandStrip(2);
    auto* dataSet = qobject_cast<QComboBox*>(property("dataSet"));
    ASSERT_NE(dataSet, nullptr);
    const int offered = dataSet->findText(QStringLiteral("DSREPORT"));
    ASSERT_GE(offered, 0);
    dataSet->setCurrentIndex(offered);
    qobject_cast<QCheckBox*>(property("keepTogether"))->click();
    EXPECT_EQ(property("condition"), nullptr); // a data band has no group condition

    // The group condition typed into the expression editor opened from the panel.
    clickBandStrip(1);
    EXPECT_EQ(property("dataSet"), nullptr);
    auto* open = designer->findChild<QToolButton*>(QStringLiteral("edit_condition"));
    ASSERT_NE(open, nullptr);
    driver.answer<ui::ExpressionEditor>([](ui::ExpressionEditor* editor) {
        QTest::keyClicks(editor->editor(), QStringLiteral("DSREPORT.\"name\""));
        editor->accept();
    });
    open->click();
    engine_ui_test::expectNoDriverFailures(driver);
    auto* height = qobject_cast<QDoubleSpinBox*>(property("height"));
    ASSERT_NE(height, nullptr);
    height->setValue(12);

    const Page& built = designer->document().content().pages.at(0);
    ASSERT_EQ(built.bands.size(), 5u);
    EXPECT_EQ(built.bands[1].kind, BandKind::GroupHeader);
    EXPECT_EQ(built.bands[1].condition, "DSREPORT.\"name\"");
    EXPECT_DOUBLE_EQ(built.bands[1].height, 12);
    EXPECT_EQ(built.bands[2].kind, BandKind::MasterData);
    EXPECT_EQ(built.bands[2].dataSet, "DSREPORT");
    EXPECT_TRUE(built.bands[2].keepTogether);
    EXPECT_FALSE(built.bands[2].stretch);
    EXPECT_EQ(built.bands[3].kind, BandKind::GroupFooter);
    EXPECT_EQ(built.bands[4].kind, BandKind::ReportSummary);
    EXPECT_TRUE(designer->isModified());
}

TEST_F(DesignerBandsTest, ObjectsGoIntoTheBandTheyAreDraggedToAndLeaveWithTheirBand) {
    insertBand(BandKind::PageHeader); // 10..25
    insertBand(BandKind::MasterData); // 25..33
    engine_ui_test::placeObject(*designer, ObjectKind::Text, 20, 27.5);
    engine_ui_test::placeObject(*designer, ObjectKind::Text, 100, 12.5);
    ASSERT_EQ(page().bands[1].objects.size(), 1u);
    ASSERT_EQ(page().bands[0].objects.size(), 1u);

    // Memo1 dragged from the data band up into the page header.
    engine_ui_test::dragOnCanvas(*canvas, {30, 30}, {30, 20});
    ASSERT_EQ(page().bands[0].objects.size(), 2u);
    EXPECT_TRUE(page().bands[1].objects.empty());
    const ReportObject& moved = page().bands[0].objects[1];
    EXPECT_EQ(moved.name, "Memo1");
    EXPECT_DOUBLE_EQ(moved.rect.y, 7.5); // 17.5 on the paper, 10 below the header's top
    ASSERT_EQ(designer->document().selection().size(), 1u);
    EXPECT_EQ(designer->document().objects()[designer->document().selection()[0]].name, "Memo1");
    designer->action(Command::Undo)->trigger();
    ASSERT_EQ(page().bands[1].objects.size(), 1u);
    EXPECT_DOUBLE_EQ(page().bands[1].objects[0].rect.y, 2.5);

    // Both selected, aligned on Memo2's top: Memo1 goes into the page header.
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, pointAt(110, 14));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ShiftModifier, pointAt(30, 30));
    designer->action(Command::AlignTop)->trigger();
    ASSERT_EQ(page().bands[0].objects.size(), 2u);
    EXPECT_DOUBLE_EQ(page().bands[0].objects[1].rect.y, 2.5);
    // Copied and pasted 5 mm lower: still in the page header, as new objects.
    designer->action(Command::Copy)->trigger();
    designer->action(Command::Paste)->trigger();
    ASSERT_EQ(page().bands[0].objects.size(), 4u);
    EXPECT_DOUBLE_EQ(page().bands[0].objects[3].rect.y, 7.5);
    EXPECT_EQ(designer->document().selection().size(), 2u);

    // The object tree shows the bands under the page and their objects under them; the band's
    // item selects it.
    QTreeWidget* tree = designer->objectTree();
    QTreeWidgetItem* pageItem = tree->topLevelItem(0);
    ASSERT_EQ(pageItem->childCount(), 2);
    QTreeWidgetItem* header = pageItem->child(0);
    QTreeWidgetItem* masterData = pageItem->child(1);
    ASSERT_TRUE(header && masterData);
    EXPECT_TRUE(header->text(0).startsWith(QStringLiteral("PageHeader1")));
    EXPECT_EQ(header->childCount(), 4);
    EXPECT_EQ(masterData->childCount(), 0);
    tree->setCurrentItem(header);
    EXPECT_EQ(designer->document().selectedBand(), 0u);
    EXPECT_TRUE(designer->document().selection().empty());

    // A taller page header pushes the data band down; deleting the header takes its objects
    // along, and undo brings them back.
    qobject_cast<QDoubleSpinBox*>(property("height"))->setValue(30);
    EXPECT_EQ(ui::bandTops(page())[1], 40);
    designer->action(Command::Delete)->trigger();
    ASSERT_EQ(page().bands.size(), 1u);
    EXPECT_EQ(page().bands[0].kind, BandKind::MasterData);
    EXPECT_EQ(designer->document().objects().size(), 0u);
    designer->action(Command::Undo)->trigger();
    ASSERT_EQ(page().bands.size(), 2u);
    EXPECT_EQ(page().bands[0].objects.size(), 4u);

    // A field dropped into the data band (now 40..48 mm) makes a text there.
    const auto field = engine_ui_test::draggedField(*designer, 1);
    engine_ui_test::dropOn(canvas, *field, pointAt(100, 42.5));
    ASSERT_EQ(page().bands[1].objects.size(), 1u);
    EXPECT_EQ(engine_ui_test::textOf(page().bands[1].objects[0]), "[DSREPORT.\"amount\"]");
    EXPECT_DOUBLE_EQ(page().bands[1].objects[0].rect.y, 2.5);
}

// A detail band's query is described by the host: its columns show under the band's name in the
// field list, the expression editor and the band's data set list, and a field taken from there
// writes the band-named form that works in the detail band. A query the host cannot describe
// shows the host's reason in the list.
TEST_F(DesignerBandsTest, InsertFieldWithABandSelectedPutsItIntoThatBand) {
    insertBand(BandKind::GroupHeader);
    insertBand(BandKind::MasterData);
    const auto indexOf = [&](const std::string& name) {
        const std::vector<std::string> names = bandNames();
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) -
                                        names.begin());
    };
    const std::size_t master = indexOf("MasterData1");
    ASSERT_LT(master, page().bands.size());
    const auto insertField = [&](std::size_t band, int row) {
        clickBandStrip(band);
        ASSERT_EQ(designer->document().selectedBand(), band);
        designer->fieldList()->setCurrentRow(row);
        designer->action(Command::InsertField)->trigger();
    };
    insertField(master, 0);
    insertField(master, 1);
    const std::vector<ReportObject>& fields = page().bands.at(indexOf("MasterData1")).objects;
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(engine_ui_test::textOf(fields[0]), "[DSREPORT.\"name\"]");
    EXPECT_EQ(engine_ui_test::textOf(fields[1]), "[DSREPORT.\"amount\"]");
    EXPECT_DOUBLE_EQ(fields[0].rect.y, 0); // at the band's top
    EXPECT_DOUBLE_EQ(fields[1].rect.y, 0);
    EXPECT_GE(fields[1].rect.x, fields[0].rect.x + fields[0].rect.width); // side by side
    EXPECT_TRUE(page().objects.empty());

    // A group header without a condition offers to group on the field.
    ModalDriver driver;
    std::string question;
    driver.answer(testsupport::pressMessageButton(QMessageBox::Yes, &question));
    insertField(indexOf("GroupHeader1"), 0);
    engine_ui_test::expectNoDriverFailures(driver);
    const Band& header = page().bands.at(indexOf("GroupHeader1"));
    EXPECT_EQ(question, "Group GroupHeader1 on DSREPORT.\"name\"?");
    EXPECT_EQ(header.condition, "DSREPORT.\"name\"");
    ASSERT_EQ(header.objects.size(), 1u);
    EXPECT_EQ(engine_ui_test::textOf(header.objects[0]), "[DSREPORT.\"name\"]");
}

TEST_F(DesignerBandsTest, ADetailBandsQueryColumnsAreListedUnderTheBandsName) {
    std::vector<std::string> described;
    report.setDetailColumnsLookup([&](const std::string& sql) -> std::vector<std::string> {
        described.push_back(sql);
        if (sql.find("FORM") != std::string::npos)
            throw Error(ErrorKind::Host, "the detail query cannot be described: near \"FORM\": "
                                         "syntax error");
        return {"qty", "price"};
    });
    insertBand(BandKind::MasterData);
    insertBand(BandKind::DetailData);
    ASSERT_EQ(bandNames(), (std::vector<std::string>{"MasterData1", "DetailData1"}));
    const double detailTop = ui::bandTops(page()).at(1);
    clickBandStrip(1);
    auto* query = qobject_cast<QPlainTextEdit*>(property("query"));
    ASSERT_NE(query, nullptr);
    query->setPlainText(QStringLiteral("SELECT qty, price FROM lines WHERE order_id = :order_id"));

    QListWidget* fields = designer->fieldList();
    const int mainColumns = static_cast<int>(data->columnNames().size());
    ASSERT_EQ(fields->count(), mainColumns + 3);
    QListWidgetItem* heading = fields->item(mainColumns);
    EXPECT_EQ(heading->text(), QStringLiteral("DetailData1"));
    EXPECT_FALSE(heading->flags() & Qt::ItemIsSelectable);
    const QAbstractItemModel* model = fields->model();
    EXPECT_EQ(model->mimeData({model->index(mainColumns, 0)}), nullptr) << "a heading is no field";

    // Dropped into the detail band, "qty" becomes the band-named field.
    const auto qty = engine_ui_test::draggedField(*designer, mainColumns + 1);
    ASSERT_NE(qty, nullptr);
    engine_ui_test::dropOn(canvas, *qty, pointAt(100, detailTop + 2));
    ASSERT_EQ(page().bands[1].objects.size(), 1u);
    EXPECT_EQ(engine_ui_test::textOf(page().bands[1].objects[0]), "[DetailData1.\"qty\"]");
    EXPECT_EQ(described.size(), 1u) << "the query is described once while its text stays";

    // The expression editor lists them too, and inserts the same form.
    engine_ui_test::placeObject(*designer, ObjectKind::Barcode, 150, detailTop + 2);
    auto* open = designer->findChild<QToolButton*>(QStringLiteral("edit_expression"));
    ASSERT_NE(open, nullptr);
    ModalDriver driver;
    driver.answer<ui::ExpressionEditor>([&](ui::ExpressionEditor* editor) {
        QListWidget* listed = editor->fieldList();
        ASSERT_EQ(listed->count(), mainColumns + 3);
        EXPECT_EQ(listed->item(mainColumns)->text(), QStringLiteral("DetailData1"));
        editor->editor()->clear();
        engine_ui_test::doubleClickItem(listed, listed->model()->index(mainColumns + 2, 0));
        editor->accept();
    });
    open->click();
    engine_ui_test::expectNoDriverFailures(driver);
    ASSERT_EQ(page().bands[1].objects.size(), 2u);
    EXPECT_EQ(std::get<BarcodeObject>(page().bands[1].objects[1].content).expression,
              "DetailData1.\"price\"");

    // The band's data set list offers the detail rows by the band's name.
    clickBandStrip(0);
    auto* dataSets = qobject_cast<QComboBox*>(property("dataSet"));
    ASSERT_NE(dataSets, nullptr);
    EXPECT_GE(dataSets->findText(QStringLiteral("DetailData1")), 0);

    // A query with a syntax error shows the reason where its columns were.
    clickBandStrip(1);
    query = qobject_cast<QPlainTextEdit*>(property("query"));
    ASSERT_NE(query, nullptr);
    query->setPlainText(QStringLiteral("SELECT qty FORM lines"));
    ASSERT_EQ(fields->count(), mainColumns + 2);
    QListWidgetItem* problem = fields->item(mainColumns + 1);
    EXPECT_TRUE(problem->text().contains(QStringLiteral("syntax error")))
        << problem->text().toStdString();
    EXPECT_FALSE(problem->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(model->mimeData({model->index(mainColumns + 1, 0)}), nullptr);
}

struct PlacementCase {
    const char* what;
    std::vector<BandKind> inserted; // in this order, nothing selected
    std::vector<std::string> listed;
};

class BandPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(BandPlacementTest, NewBandsGoWhereTheyBelong) {
    Report report;
    ui::DesignerDocument document(report);
    for (BandKind kind : GetParam().inserted) {
        document.selectBand(std::nullopt);
        document.insertBand(kind);
    }
    std::vector<std::string> names;
    for (const Band& band : document.page().bands)
        names.push_back(band.name);
    EXPECT_EQ(names, GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandPlacementTest,
    ::testing::Values(
        PlacementCase{"page bands around the data",
                      {BandKind::MasterData, BandKind::PageFooter, BandKind::PageHeader,
                       BandKind::ReportTitle, BandKind::ColumnHeader, BandKind::ColumnFooter},
                      {"ReportTitle1", "PageHeader1", "ColumnHeader1", "MasterData1",
                       "ColumnFooter1", "PageFooter1"}},
        // A new group is the innermost: its header after the others, its footer first.
        PlacementCase{
            "nested groups",
            {BandKind::MasterData, BandKind::GroupHeader, BandKind::GroupFooter,
             BandKind::GroupHeader, BandKind::GroupFooter},
            {"GroupHeader1", "GroupHeader2", "MasterData1", "GroupFooter2", "GroupFooter1"}},
        PlacementCase{"detail after its master, summary last",
                      {BandKind::ReportSummary, BandKind::DetailData, BandKind::MasterData},
                      {"MasterData1", "DetailData1", "ReportSummary1"}}),
    [](const ::testing::TestParamInfo<PlacementCase>& param) {
        std::string name = param.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(BandPlacement, AChildFollowsTheSelectedBandAndItsChildren) {
    Report report;
    ui::DesignerDocument document(report);
    document.insertBand(BandKind::MasterData);
    document.insertBand(BandKind::ReportSummary);
    document.selectBand(0);
    document.insertBand(BandKind::Child); // Child1 after MasterData1, selected
    document.selectBand(0);
    document.insertBand(BandKind::Child); // after Child1 as well
    // A summary inserted after that skips no child of another band.
    std::vector<std::string> names;
    for (const Band& band : document.page().bands)
        names.push_back(band.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"MasterData1", "Child1", "Child2", "ReportSummary1"}));
    EXPECT_EQ(document.selectedBand(), 2u);
}

} // namespace

namespace {

// WCAG's relative luminance of a colour, 0 for black to 1 for white.
double luminance(QColor colour) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(QColor one, QColor other) {
    const double a = luminance(one) + 0.05;
    const double b = luminance(other) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

// The colour that fills most of an area of an image, and the one that differs most from it.
struct AreaColours {
    QColor ground;
    QColor strongest;
};

AreaColours coloursIn(const QImage& image, QRect area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    const auto ground = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                        })->first;
    AreaColours colours{QColor(ground), QColor(ground)};
    for (const auto& [pixel, count] : counts) {
        if (contrast(QColor(pixel), colours.ground) > contrast(colours.strongest, colours.ground))
            colours.strongest = QColor(pixel);
    }
    return colours;
}

} // namespace

TEST_F(DesignerBandsTest, BandCaptionsSitBesideThePaperReadableAndSelectTheirBand) {
    insertBand(BandKind::ReportTitle);
    insertBand(BandKind::MasterData);
    ASSERT_EQ(page().bands.size(), 2u);
    canvas->commitInPlace();
    const ui::PaperMapping map = canvas->mapping();
    const QRectF paper = map.toDevice(Rect{0, 0, 1000, 1000});

    for (std::size_t band = 0; band < page().bands.size(); ++band) {
        SCOPED_TRACE(band);
        const QRect caption = canvas->bandCaption(band).toRect();
        // Beside the paper, level with the band: nothing on the page lies under it.
        EXPECT_LT(caption.right(), paper.left());
        const QRectF bandBox =
            map.toDevice(Rect{0, ui::bandTops(page()).at(band), 1, page().bands.at(band).height});
        EXPECT_NEAR(canvas->bandCaption(band).top(), bandBox.top(), 0.5);
        EXPECT_NEAR(canvas->bandCaption(band).bottom(), bandBox.bottom(), 0.5);

        // A click on the caption selects the band; its text stands out from its ground, also
        // selected (at least 4.5:1, the contrast asked of body text).
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, caption.center());
        ASSERT_EQ(designer->document().selectedBand(), band);
        const QImage shot = canvas->grab().toImage();
        const AreaColours colours = coloursIn(shot, caption.adjusted(2, 1, -2, 0));
        EXPECT_GE(contrast(colours.strongest, colours.ground), 4.5);

        // The band's own area, where objects go, carries no text: one colour at its top left.
        const QRect inside =
            map.toDevice(Rect{page().setup.margins.left, ui::bandTops(page()).at(band), 30, 5})
                .toRect()
                .adjusted(2, 2, -2, -2);
        const AreaColours band_ = coloursIn(shot, inside);
        EXPECT_LT(contrast(band_.strongest, band_.ground), 1.2);
    }
}

// The band table, row by row: the editor sets its own member of the band, and one undo takes
// the edit back.
TEST_F(DesignerBandsTest, EachBandRowEditsItsPropertyAndUndoes) {
    struct Row {
        BandKind kind;
        std::string property;
        std::function<void(QWidget*)> edit;
        std::function<bool(const Band&)> changed;
    };
    const auto type = [](const char* text) {
        return [text](QWidget* editor) {
            editor->setFocus();
            if (auto* line = qobject_cast<QLineEdit*>(editor))
                QTest::keyClicks(line, QString::fromUtf8(text));
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
                QTest::keyClicks(plain, QString::fromUtf8(text));
            else if (auto* combo = qobject_cast<QComboBox*>(editor))
                combo->setCurrentText(QString::fromUtf8(text));
        };
    };
    const auto click = [](QWidget* editor) { qobject_cast<QCheckBox*>(editor)->click(); };
    const std::vector<Row> rows{
        {BandKind::MasterData, "name", type("X"),
         [](const Band& b) { return b.name == "MasterData1X"; }},
        {BandKind::MasterData, "height",
         [](QWidget* editor) {
             auto* box = qobject_cast<QDoubleSpinBox*>(editor);
             EXPECT_DOUBLE_EQ(box->minimum(), ui::kMinBandHeight); // no "several values" step
             box->setValue(12.5);
         },
         [](const Band& b) { return b.height == 12.5; }},
        {BandKind::MasterData, "stretch", click, [](const Band& b) { return b.stretch; }},
        {BandKind::MasterData, "keepTogether", click, [](const Band& b) { return b.keepTogether; }},
        {BandKind::MasterData, "startNewPage", click, [](const Band& b) { return b.startNewPage; }},
        {BandKind::MasterData, "visibleWhen", type("1 = 1"),
         [](const Band& b) { return b.visibleWhen == "1 = 1"; }},
        {BandKind::MasterData, "dataSet", type("LEDGER"),
         [](const Band& b) { return b.dataSet == "LEDGER"; }},
        {BandKind::PageHeader, "printOnFirstPage", click,
         [](const Band& b) { return b.printOnFirstPage != Band{}.printOnFirstPage; }},
        {BandKind::DetailData, "query", type("SELECT 1"),
         [](const Band& b) { return b.query == "SELECT 1"; }},
        {BandKind::GroupHeader, "condition", type("[name]"),
         [](const Band& b) { return b.condition == "[name]"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.property);
        const std::size_t band = designer->document().insertBand(row.kind);
        designer->document().selectBand(band);
        const Band before = page().bands.at(band);
        QWidget* editor = property(row.property);
        ASSERT_NE(editor, nullptr);
        row.edit(editor);
        EXPECT_TRUE(row.changed(page().bands.at(band)));
        designer->action(Command::Undo)->trigger();
        EXPECT_TRUE(page().bands.at(band) == before);
    }
}
