/*
 * Edits a page setup through plain widgets and hands back a new one on request. The width and
 * height boxes hold the real size; the paper list is a shortcut that fills them and is never read
 * for the result. Two slots keep the list and the boxes in step, and each blocks the signals of
 * the widgets it writes, so that one does not set off the other.
 */
#include "engine/core/template_format.h"
#include "engine/ui/common/page_setup_dialog_internal.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>
#include <cmath>

namespace engine::ui {

namespace {

struct PaperSize {
    const char* name;
    double width;
    double height;
};

// Upright sizes in mm; the last entry stands for any other size.
constexpr std::array<PaperSize, 7> kPapers{{
    {"A3", 297, 420},
    {"A4", 210, 297},
    {"A5", 148, 210},
    {"B5", 176, 250},
    {"Letter", 215.9, 279.4},
    {"Legal", 215.9, 355.6},
    {"Custom", 0, 0},
}};

// The tolerance is half the boxes' 0.1 mm step, so 210.04 x 297 still counts as A4. Sides are
// compared in order: 297 x 210 matches no entry and gives the last index, the custom one, which
// the loop leaves out.
int paperIndexOf(double width, double height) {
    for (std::size_t i = 0; i + 1 < kPapers.size(); ++i) {
        if (std::abs(kPapers[i].width - width) < 0.05 &&
            std::abs(kPapers[i].height - height) < 0.05)
            return static_cast<int>(i);
    }
    return static_cast<int>(kPapers.size() - 1);
}

// Range and decimals are set before the value because setValue clamps and rounds to those in
// force; under Qt's default maximum of 99.99 a width of 210 would be cut. A value outside the
// range is moved to its nearer end.
QDoubleSpinBox* millimetreBox(double value, double minimum, QWidget* parent) {
    auto* box = new QDoubleSpinBox(parent);
    box->setRange(minimum, kMaxLength);
    box->setDecimals(1);
    box->setSuffix(QStringLiteral(" mm"));
    box->setValue(value);
    return box;
}

} // namespace

// The widgets belong to the dialog or to a group box inside it, so Qt deletes them together with
// it.
PageSetupDialog::PageSetupDialog(const PageSetup& setup, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Page setup"));
    setObjectName(QStringLiteral("pageSetupDialog"));

    paper_ = new QComboBox(this);
    paper_->setObjectName(QStringLiteral("paper"));
    for (const PaperSize& paper : kPapers)
        paper_->addItem(QString::fromLatin1(paper.name));
    width_ = millimetreBox(setup.paperWidth, 10, this);
    width_->setObjectName(QStringLiteral("paperWidth"));
    height_ = millimetreBox(setup.paperHeight, 10, this);
    height_->setObjectName(QStringLiteral("paperHeight"));
    // Picks the entry from the values given, not from a stored name; a size that fits no entry
    // shows as custom.
    paper_->setCurrentIndex(paperIndexOf(setup.paperWidth, setup.paperHeight));

    portrait_ = new QRadioButton(QStringLiteral("Portrait"), this);
    portrait_->setObjectName(QStringLiteral("portrait"));
    landscape_ = new QRadioButton(QStringLiteral("Landscape"), this);
    landscape_->setObjectName(QStringLiteral("landscape"));
    (setup.orientation == Orientation::Landscape ? landscape_ : portrait_)->setChecked(true);

    left_ = millimetreBox(setup.margins.left, 0, this);
    top_ = millimetreBox(setup.margins.top, 0, this);
    right_ = millimetreBox(setup.margins.right, 0, this);
    bottom_ = millimetreBox(setup.margins.bottom, 0, this);

    auto* paperBox = new QGroupBox(QStringLiteral("Paper"), this);
    auto* paperForm = new QFormLayout(paperBox);
    paperForm->addRow(QStringLiteral("Size:"), paper_);
    paperForm->addRow(QStringLiteral("Width:"), width_);
    paperForm->addRow(QStringLiteral("Height:"), height_);

    auto* orientationBox = new QGroupBox(QStringLiteral("Orientation"), this);
    auto* orientationLayout = new QHBoxLayout(orientationBox);
    // Adding the buttons to this layout makes both children of the same group box. Qt keeps
    // sibling radio buttons exclusive, so checking one clears the other.
    orientationLayout->addWidget(portrait_);
    orientationLayout->addWidget(landscape_);

    auto* marginBox = new QGroupBox(QStringLiteral("Margins"), this);
    auto* marginForm = new QFormLayout(marginBox);
    marginForm->addRow(QStringLiteral("Left:"), left_);
    marginForm->addRow(QStringLiteral("Top:"), top_);
    marginForm->addRow(QStringLiteral("Right:"), right_);
    marginForm->addRow(QStringLiteral("Bottom:"), bottom_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(paperBox);
    layout->addWidget(orientationBox);
    layout->addWidget(marginBox);
    layout->addWidget(buttons);

    // Connected last, so that filling in the starting values above does not run the slots.
    connect(paper_, &QComboBox::currentIndexChanged, this, &PageSetupDialog::paperChosen);
    connect(width_, &QDoubleSpinBox::valueChanged, this, &PageSetupDialog::sizeEdited);
    connect(height_, &QDoubleSpinBox::valueChanged, this, &PageSetupDialog::sizeEdited);
}

// Values come back as the boxes hold them, rounded to 0.1 mm. Orientation does not swap the sides:
// A4 landscape is returned as 210 x 297 with the landscape flag.
PageSetup PageSetupDialog::pageSetup() const {
    PageSetup setup;
    setup.paperWidth = width_->value();
    setup.paperHeight = height_->value();
    setup.orientation = landscape_->isChecked() ? Orientation::Landscape : Orientation::Portrait;
    setup.margins = Margins{left_->value(), top_->value(), right_->value(), bottom_->value()};
    return setup;
}

void PageSetupDialog::paperChosen(int index) {
    if (index < 0 || index + 1 >= static_cast<int>(kPapers.size()))
        return; // custom: keep the sizes as they are
    // Without the blockers, going from A4 to A3 would pass through 297 x 297 after the first
    // setValue, and sizeEdited would switch the list to custom in between.
    const QSignalBlocker blockWidth(width_);
    const QSignalBlocker blockHeight(height_);
    width_->setValue(kPapers[static_cast<std::size_t>(index)].width);
    height_->setValue(kPapers[static_cast<std::size_t>(index)].height);
}

// Runs on each change of either box: A4 with its height changed to 300 shows as custom, and back
// at 297 as A4 again. The blocker keeps paperChosen from writing sizes into the box being edited.
void PageSetupDialog::sizeEdited() {
    const QSignalBlocker block(paper_);
    paper_->setCurrentIndex(paperIndexOf(width_->value(), height_->value()));
}

} // namespace engine::ui
