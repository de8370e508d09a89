// Writes designer.png (a text selected, at real size), designer-whole-page.png (the whole page
// in view) and preview.png of a sample Chinese payment voucher into the folder given as the only
// argument (the README's pictures live in docs/screenshots/). Runs on any Qt platform; offscreen
// needs no display; the designer's kept window sizes are not read:
//
//   QT_QPA_PLATFORM=offscreen engine_ui_screenshots docs/screenshots
#include "engine/core/object_kinds.h"
#include "engine/core/report.h"
#include "engine/ui/design_canvas.h"
#include "engine/ui/designer_document.h"
#include "engine/ui/designer_window.h"
#include "engine/ui/preview_window.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

using namespace engine;

namespace {

// The rectangle is left, top, width and height. A framed text gets lines on its four sides, so
// neighbouring cells that share an edge look like a table.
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

Template voucher() {
    Template report;
    report.name = "记账凭证";
    Page page;
    page.setup.paperWidth = 210;
    // Half an A4 sheet in millimetres, 297 / 2, the full width being 210.
    page.setup.paperHeight = 148.5;
    page.setup.orientation = Orientation::Portrait;
    auto& objects = page.objects;
    objects.push_back(text("Title", {55, 12, 100, 12}, "记 账 凭 证", 20, true, HAlign::Center));
    LineObject underline;
    underline.pen.width = 1.5;
    // A height of 0 makes the line horizontal. It is centred under the title: 75 + 60 / 2 and 55 +
    // 100 / 2 both give 105, the middle of the page.
    objects.push_back(ReportObject{"Line1", {75, 25, 60, 0}, underline});
    objects.push_back(text("Date", {20, 30, 80, 7}, "日期：[DSREPORT.\"日期\"]"));
    objects.push_back(text("Number", {130, 30, 60, 7}, "凭证号：[DSREPORT.\"凭证号\"]", 11, false,
                           HAlign::Right));
    // The cells below have to meet exactly. Columns start at 20, 90 and 145 and end at 190, which
    // matches the total row of 20 + 170; rows start at 40, 49 and 58, each 9 high.
    objects.push_back(text("Head1", {20, 40, 70, 9}, "摘要", 11, true, HAlign::Center, true));
    objects.push_back(text("Head2", {90, 40, 55, 9}, "会计科目", 11, true, HAlign::Center, true));
    objects.push_back(text("Head3", {145, 40, 45, 9}, "金额", 11, true, HAlign::Center, true));
    objects.push_back(
        text("Memo1", {20, 49, 70, 9}, "[DSREPORT.\"摘要\"]", 11, false, HAlign::Left, true));
    objects.push_back(
        text("Memo2", {90, 49, 55, 9}, "[DSREPORT.\"科目\"]", 11, false, HAlign::Left, true));
    // Groups thousands and keeps two decimals, so 1280.5 is shown as 1,280.50.
    objects.push_back(text("Memo3", {145, 49, 45, 9}, "[FORMATFLOAT('#,##0.00', [金额])]", 11,
                           false, HAlign::Right, true));
    objects.push_back(text("Total", {20, 58, 170, 9}, "合计（大写）：[DSREPORT.\"大写\"]", 11, true,
                           HAlign::Left, true));
    objects.push_back(text("Sign", {20, 72, 170, 7},
                           "会计主管：王明      记账：李华      出纳：张丽      制单：赵强"));
    report.pages.push_back(page);
    return report;
}

std::unique_ptr<MemoryDataSet> rows() {
    // The names must match the fields used in the voucher's brackets, and the values of each row
    // follow this order.
    auto data = std::make_unique<MemoryDataSet>(
        "DSREPORT", std::vector<std::string>{"日期", "凭证号", "摘要", "科目", "金额", "大写"});
    data->addRow({Value("2024-03-05"), Value("记-0012"), Value("支付办公用品费"),
                  Value("管理费用-办公费"), Value(1280.5), Value("壹仟贰佰捌拾元伍角整")});
    data->addRow({Value("2024-03-06"), Value("记-0013"), Value("收到货款"), Value("银行存款"),
                  Value(36000), Value("叁万陆仟元整")});
    return data;
}

bool save(QWidget& window, const QString& path) {
    window.show();
    // Lets layout and painting settle before the window is grabbed. A failed write is reported on
    // stderr and returned, so the caller can go on with the other pictures.
    QCoreApplication::processEvents();
    const bool written = window.grab().save(path, "PNG");
    std::fprintf(written ? stdout : stderr, "%s %s\n", written ? "wrote" : "cannot write",
                 qPrintable(path));
    return written;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Declared before the report and the windows, so it is destroyed after them.
    const AllObjectKindsRegistration kinds;
    // The designer starts with its own sizes, whatever a user of this machine left.
    const QTemporaryDir settings;
    // The path applies only to QSettings objects created later, so it must be set before the first
    // window is built.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());

    // Owned here and declared before the report, which gets only a pointer to it.
    const auto data = rows();
    Report report;
    report.setTemplate(voucher());
    report.setMainDataSet(data.get());

    bool ok = true;
    ui::DesignerOptions options;
    options.documentName = "finance/记账凭证";
    {
        ui::DesignerWindow designer(report, options);
        designer.resize(1280, 860);
        // Object 7 is Memo1, counting from the title at 0 and including the line; the second
        // picture selects the headings 4 to 6.
        designer.document().setSelection({7});
        // The call stands before ok, so the picture is written even if an earlier one failed.
        ok = save(designer, folder.filePath(QStringLiteral("designer.png"))) && ok;
    }
    {
        ui::DesignerWindow designer(report, options);
        designer.resize(1280, 860);
        designer.show();
        designer.designArea()->setZoom({ui::Zoom::Mode::WholePage, 100});
        designer.document().setSelection({4, 5, 6});
        ok = save(designer, folder.filePath(QStringLiteral("designer-whole-page.png"))) && ok;
    }
    // The designer shows the template, so preparing can wait until the preview needs pages. If it
    // fails, the designer pictures have already been written.
    if (report.prepare() != PrepareResult::Done) {
        std::fprintf(stderr, "prepare failed: %s\n", report.lastError().c_str());
        return 1;
    }
    {
        ui::PreviewWindow preview(report.preparedReport(), &report, ui::PreviewOptions{});
        preview.resize(1000, 760);
        preview.setZoom({ui::Zoom::Mode::PageWidth, 100});
        ok = save(preview, folder.filePath(QStringLiteral("preview.png"))) && ok;
    }
    return ok ? 0 : 1;
}
