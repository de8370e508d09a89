// Writes designer.png (a text selected, at real size), designer-whole-page.png (the whole page
// in view) and preview.png (scrolled across the end of one page and the start of the next) of
// a sample Chinese payment voucher, and designer-bands.png of a ledger designed with bands (its
// data band selected, its caption beside the paper), into the folder given as the only
// argument (the README's pictures live in docs/screenshots/). Runs on any Qt platform; offscreen
// needs no display; the designer's kept window sizes are not read:
//
//   QT_QPA_PLATFORM=offscreen engine_ui_screenshots docs/screenshots
#include "engine/core/object_kinds.h"
#include "engine/core/report.h"
#include "engine/ui/designer/design_canvas.h"
#include "engine/ui/designer/designer_document.h"
#include "engine/ui/designer/designer_window.h"
#include "engine/ui/preview/page_view.h"
#include "engine/ui/preview/preview_window.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

using namespace engine;

namespace {

// Builds one text object for both sample reports. The rectangle reads left, top, width, height in
// millimetres. Text is centred vertically, and a frame, when asked for, is drawn on all four
// sides.
ReportObject text(std::string name, Rect rect, std::string content, double size = 11,
                  bool bold = false, HAlign align = HAlign::Left, bool framed = false) {
    TextObject object;
    object.text = std::move(content);
    object.style.font.size = size;
    object.style.font.bold = bold;
    object.style.hAlign = align;
    object.style.vAlign = VAlign::Center;
    if (framed)
        object.frame = Frame{true, true, true, true, 0.75, kBlack};
    return ReportObject{std::move(name), rect, object};
}

// The order of the push_back calls matters, because main selects objects by their place in this
// list. Counting from zero, Title is 0, Head1 to Head3 are 4 to 6 and Memo1 is 7, so an object
// inserted earlier shifts what the pictures show as selected.
Template voucher() {
    Template report;
    report.name = "记账凭证";
    Page page;
    // Half an A4 sheet: 210 wide and 297 / 2 = 148.5 high.
    page.setup.paperWidth = 210;
    page.setup.paperHeight = 148.5;
    page.setup.orientation = Orientation::Portrait;
    auto& objects = page.objects;
    objects.push_back(text("Title", {55, 12, 100, 12}, "记 账 凭 证", 20, true, HAlign::Center));
    LineObject underline;
    underline.pen.width = 1.5;
    // A height of 0 makes the line horizontal. It runs from 75 to 135, so its middle, 105, is also
    // the middle of the title above (55 + 100 / 2).
    objects.push_back(ReportObject{"Line1", {75, 25, 60, 0}, underline});
    objects.push_back(text("Date", {20, 30, 80, 7}, "日期：[DSREPORT.\"日期\"]"));
    objects.push_back(text("Number", {130, 30, 60, 7}, "凭证号：[DSREPORT.\"凭证号\"]", 11, false,
                           HAlign::Right));
    // The table has no object of its own; it is framed texts laid edge to edge. The columns meet
    // at 20 + 70 = 90 and 90 + 55 = 145 and end at 190, and the rows meet at 49 and 58. Changing
    // one width or height means moving its neighbours too.
    objects.push_back(text("Head1", {20, 40, 70, 9}, "摘要", 11, true, HAlign::Center, true));
    objects.push_back(text("Head2", {90, 40, 55, 9}, "会计科目", 11, true, HAlign::Center, true));
    objects.push_back(text("Head3", {145, 40, 45, 9}, "金额", 11, true, HAlign::Center, true));
    objects.push_back(
        text("Memo1", {20, 49, 70, 9}, "[DSREPORT.\"摘要\"]", 11, false, HAlign::Left, true));
    objects.push_back(
        text("Memo2", {90, 49, 55, 9}, "[DSREPORT.\"科目\"]", 11, false, HAlign::Left, true));
    // The row holds the amount as a bare number, so the mask adds the thousands separator and two
    // decimals: 1280.5 reads 1,280.50.
    objects.push_back(text("Memo3", {145, 49, 45, 9}, "[FORMATFLOAT('#,##0.00', [金额])]", 11,
                           false, HAlign::Right, true));
    objects.push_back(text("Total", {20, 58, 170, 9}, "合计（大写）：[DSREPORT.\"大写\"]", 11, true,
                           HAlign::Left, true));
    objects.push_back(text("Sign", {20, 72, 170, 7},
                           "会计主管：王明      记账：李华      出纳：张丽      制单：赵强"));
    report.pages.push_back(page);
    return report;
}

Band band(std::string name, BandKind kind, double height, std::vector<ReportObject> objects) {
    Band made;
    made.name = std::move(name);
    made.kind = kind;
    made.height = height;
    made.objects = std::move(objects);
    return made;
}

// A general ledger grouped by account, with subtotals, page totals and a grand total.
Template ledger() {
    Template report;
    report.name = "日记账";
    Page page;
    // Makes a framed table cell at the top of its band, since positions count from the band and
    // not from the page. Give it the band's own height, so that the frames of rows printed one
    // below the other meet.
    const auto cell = [](std::string name, double x, double width, double height,
                         std::string content, bool bold, HAlign align) {
        return text(std::move(name), {x, 0, width, height}, std::move(content), 9, bold, align,
                    true);
    };
    // The bands' order counts as well as their kinds: main picks the data band by its index, 3,
    // after the page header (0), column header (1) and group header (2).
    page.bands.push_back(
        band("PageHeader1", BandKind::PageHeader, 16,
             {text("Title", {10, 2, 190, 9}, "日 记 账", 16, true, HAlign::Center),
              text("PageNo", {150, 10, 50, 5}, "第 [PAGE#] 页", 9, false, HAlign::Right)}));
    // These column edges are repeated in the data band and the group footer: 10, 38, 62, 140, 170
    // and 200. The three bands must change together or the vertical rules no longer line up.
    page.bands.push_back(band("ColumnHeader1", BandKind::ColumnHeader, 8,
                              {cell("HDate", 10, 28, 8, "日期", true, HAlign::Center),
                               cell("HNo", 38, 24, 8, "凭证号", true, HAlign::Center),
                               cell("HMemo", 62, 78, 8, "摘要", true, HAlign::Center),
                               cell("HDebit", 140, 30, 8, "借方", true, HAlign::Center),
                               cell("HCredit", 170, 30, 8, "贷方", true, HAlign::Center)}));
    Band account = band("GroupHeader1", BandKind::GroupHeader, 8,
                        {text("Account", {10, 1, 190, 6}, "科目：[DSREPORT.\"科目\"]", 10, true)});
    // The condition is a bare expression, without the square brackets that mark a field inside a
    // text.
    account.condition = "DSREPORT.\"科目\"";
    page.bands.push_back(std::move(account));
    Band rows = band("MasterData1", BandKind::MasterData, 7,
                     {cell("Date", 10, 28, 7, "[DSREPORT.\"日期\"]", false, HAlign::Center),
                      cell("No", 38, 24, 7, "[DSREPORT.\"凭证号\"]", false, HAlign::Center),
                      cell("Memo", 62, 78, 7, "[DSREPORT.\"摘要\"]", false, HAlign::Left),
                      cell("Debit", 140, 30, 7, "[DSREPORT.\"借方\"]", false, HAlign::Right),
                      cell("Credit", 170, 30, 7, "[DSREPORT.\"贷方\"]", false, HAlign::Right)});
    // This must be the name that ledgerRows gives its data set.
    rows.dataSet = "DSREPORT";
    page.bands.push_back(std::move(rows));
    // The label spans the first three columns, 10 + 130 = 140. The same SUM expressions come back
    // in the page footer and the summary; the band they stand in decides which rows they add up.
    page.bands.push_back(
        band("GroupFooter1", BandKind::GroupFooter, 8,
             {cell("SubLabel", 10, 130, 8, "小计", true, HAlign::Right),
              cell("SubDebit", 140, 30, 8, "[SUM(DSREPORT.\"借方\")]", true, HAlign::Right),
              cell("SubCredit", 170, 30, 8, "[SUM(DSREPORT.\"贷方\")]", true, HAlign::Right)}));
    page.bands.push_back(
        band("PageFooter1", BandKind::PageFooter, 10,
             {text("PageTotal", {10, 2, 190, 6}, "本页借方合计：[SUM(DSREPORT.\"借方\")]", 9, false,
                   HAlign::Right)}));
    page.bands.push_back(band("ReportSummary1", BandKind::ReportSummary, 12,
                              {text("GrandTotal", {10, 2, 190, 8},
                                    "总计  借方：[SUM(DSREPORT.\"借方\")] "
                                    " 贷方：[SUM(DSREPORT.\"贷方\")]",
                                    11, true, HAlign::Right)}));
    report.pages.push_back(page);
    return report;
}

// One row is enough, because this report is only opened in the designer and is not prepared.
// Values are matched to columns by position, and here the account comes before the memo, the other
// way round from rows().
std::unique_ptr<MemoryDataSet> ledgerRows() {
    auto data = std::make_unique<MemoryDataSet>(
        "DSREPORT", std::vector<std::string>{"日期", "凭证号", "科目", "摘要", "借方", "贷方"});
    data->addRow({Value("2024-03-05"), Value("记-0012"), Value("管理费用"), Value("支付办公用品费"),
                  Value(1280.5), Value(0)});
    return data;
}

// Each row fills one voucher page, and the preview picture needs the second row to have a page to
// run on to. The amount in words is a column of its own that nothing here computes, so it must be
// changed together with the number: 1280.5 goes with 壹仟贰佰捌拾元伍角整.
std::unique_ptr<MemoryDataSet> rows() {
    auto data = std::make_unique<MemoryDataSet>(
        "DSREPORT", std::vector<std::string>{"日期", "凭证号", "摘要", "科目", "金额", "大写"});
    data->addRow({Value("2024-03-05"), Value("记-0012"), Value("支付办公用品费"),
                  Value("管理费用-办公费"), Value(1280.5), Value("壹仟贰佰捌拾元伍角整")});
    data->addRow({Value("2024-03-06"), Value("记-0013"), Value("收到货款"), Value("银行存款"),
                  Value(36000), Value("叁万陆仟元整")});
    return data;
}

// Grabs the window into a PNG and reports the outcome. Pending events are handled first so that
// layout and earlier changes reach the picture; showing a window that is already visible does no
// harm. The folder is not created, so a path into one that does not exist gives false.
bool save(QWidget& window, const QString& path) {
    window.show();
    QCoreApplication::processEvents();
    const bool written = window.grab().save(path, "PNG");
    std::fprintf(written ? stdout : stderr, "%s %s\n", written ? "wrote" : "cannot write",
                 qPrintable(path));
    return written;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Checked after QApplication is built, because Qt takes its own options, such as -platform,
    // out of argc and argv. Wrong usage exits with 2, a failed picture or prepare with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Declared before the reports and windows so that it is destroyed after them; the object kinds
    // are registered only while it lives.
    const AllObjectKindsRegistration kinds;
    // The designer starts with its own sizes, whatever a user of this machine left.
    const QTemporaryDir settings;
    // setPath does not affect QSettings objects that already exist, so it must run before the
    // first designer window is made.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    // The report gets only a plain pointer to the rows, so they are declared first and outlive it.
    const auto data = rows();
    Report report;
    report.setTemplate(voucher());
    report.setMainDataSet(data.get());

    // Each step below calls save before it looks at ok, so one failed picture does not stop the
    // others from being written, yet still makes the exit code 1.
    bool ok = true;
    ui::DesignerOptions options;
    options.documentName = "finance/记账凭证";
    {
        ui::DesignerWindow designer(report, options);
        designer.resize(1280, 860);
        // Index 7 is Memo1, the first cell under the table's headings.
        designer.document().setSelection({7});
        ok = save(designer, folder.filePath(QStringLiteral("designer.png"))) && ok;
    }
    {
        ui::DesignerWindow designer(report, options);
        designer.resize(1280, 860);
        // Shown before the zoom is set, since fitting the whole page depends on the size the
        // design area has on screen.
        designer.show();
        designer.designArea()->setZoom({ui::Zoom::Mode::WholePage, 100});
        // The three heading cells, Head1 to Head3.
        designer.document().setSelection({4, 5, 6});
        ok = save(designer, folder.filePath(QStringLiteral("designer-whole-page.png"))) && ok;
    }
    {
        // Rows, report and window are declared in this order so that they are destroyed in
        // reverse, each user before what it points to.
        const auto ledgerData = ledgerRows();
        Report banded;
        banded.setTemplate(ledger());
        banded.setMainDataSet(ledgerData.get());
        ui::DesignerOptions ledgerOptions;
        ledgerOptions.documentName = "finance/日记账";
        ui::DesignerWindow designer(banded, ledgerOptions);
        designer.resize(1280, 860);
        designer.show();
        designer.designArea()->setZoom({ui::Zoom::Mode::PageWidth, 100});
        designer.document().selectBand(3);
        ok = save(designer, folder.filePath(QStringLiteral("designer-bands.png"))) && ok;
    }
    // Fills the prepared pages that the preview shows. A failure here ends the run with the
    // designer pictures already written.
    if (report.prepare() != PrepareResult::Done) {
        std::fprintf(stderr, "prepare failed: %s\n", report.lastError().c_str());
        return 1;
    }
    {
        // Scrolled to where the first voucher ends and the second begins: the pages run on.
        ui::PreviewWindow preview(report.preparedReport(), &report, ui::PreviewOptions{});
        preview.resize(1000, 760);
        preview.show();
        preview.setZoom({ui::Zoom::Mode::Percent, 75});
        ui::PageView* view = preview.pageView();
        // Must follow setZoom, because the page's height in pixels depends on the zoom. A first
        // page 420 pixels high would be scrolled by 210, leaving its lower half above the second
        // page; the scroll bar limits the value to its range.
        view->verticalScrollBar()->setValue(view->pageRect(0).height() / 2);
        ok = save(preview, folder.filePath(QStringLiteral("preview.png"))) && ok;
    }
    return ok ? 0 : 1;
}
