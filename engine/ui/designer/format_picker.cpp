/*
 * Builds a FORMATFLOAT or FORMATDATETIME call from a format and a value expression, with a live
 * preview on a sample. The free functions do the work without widgets: formatSample() tries a
 * format and formatCall() writes the call. In the dialog, a change of kind, choice, format, value
 * or sample ends in showSamples(), which recomputes the preview and enables Insert according to
 * call(). The current kind_ decides which choices, parser and function name apply. The caller
 * reads call() after the dialog is accepted.
 */
#include "engine/ui/designer/format_picker.h"

#include "engine/core/expression.h"
#include "engine/core/value.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace engine::ui {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

const QString kNoSample = QStringLiteral("\u2014"); // a choice the sample cannot show

} // namespace

// fillChoices() takes row 0 as the starting format without checking that it exists, so both lists
// need at least one entry, with the preferred default first.
const std::vector<FormatChoice>& formatChoices(FormatKind kind) {
    // The sections of a number format are positive;negative;zero, and a negative section writes
    // its own sign. "%" is literal text: the number is not multiplied by 100.
    static const std::vector<FormatChoice> numbers = {
        {"#,##0.00", "amount with thousands separators"},
        {"0.00", "two decimals, no separators"},
        {"#,##0", "whole number with thousands separators"},
        {"0", "whole number"},
        {"#,##0.00;(#,##0.00)", "negative amounts in brackets"},
        {"#,##0.00;-#,##0.00;\"\"", "zero left blank"},
        {"\u00a5#,##0.00", "amount in yuan"},
        {"0.00%", "a % sign after the number as stored (12.5: 12.50%)"},
    };
    // In these formats "mm" stands for the month and "nn" for the minutes, as "yyyy-mm-dd
    // hh:nn:ss" shows.
    static const std::vector<FormatChoice> dates = {
        {"yyyy-mm-dd", "date"},
        {"yyyy\u5e74mm\u6708dd\u65e5", "date in Chinese"},
        {"yyyy\u5e74m\u6708d\u65e5", "date in Chinese, no leading zeros"},
        {"dd/mm/yyyy", "day, month, year"},
        {"yyyy-mm-dd hh:nn:ss", "date and time"},
        {"hh:nn:ss", "time"},
        {"hh:nn", "hours and minutes"},
        {"h:nn am/pm", "12-hour clock"},
        {"d mmmm yyyy", "month by name"},
        {"dddd, yyyy-mm-dd", "with the weekday"},
    };
    return kind == FormatKind::Number ? numbers : dates;
}

std::string defaultFormatSample(FormatKind kind) {
    // These values make differences between formats visible: 1234.5 has a thousands group and one
    // decimal to pad, and the date has a one-digit month and day and an afternoon hour.
    return kind == FormatKind::Number ? "1234.5" : "2024-03-05 14:07:09";
}

// Gives either a text or a problem, not both. A sample that cannot be parsed is reported in words,
// and an exception from formatting becomes its message, so callers can run this while the user is
// halfway through typing a format.
FormatSample formatSample(FormatKind kind, std::string_view format, std::string_view sample) {
    try {
        if (kind == FormatKind::Number) {
            const std::optional<double> number = parseNumber(sample);
            if (!number)
                return {{}, "the sample value is no number"};
            return {formatFloat(format, *number), std::nullopt};
        }
        const std::optional<DateTime> date = parseDateTime(sample);
        if (!date)
            return {{}, "the sample value is no date (write yyyy-mm-dd hh:nn:ss)"};
        return {formatDateTimeAs(format, *date), std::nullopt};
    } catch (const std::exception& error) {
        return {{}, error.what()};
    }
}

// The format goes in as a string literal, the value as it stands because it is an expression:
// "0.00" and x give FORMATFLOAT('0.00', x). Quoting the value would format its name instead.
std::string formatCall(FormatKind kind, std::string_view format, std::string_view value) {
    return std::string(kind == FormatKind::Number ? "FORMATFLOAT(" : "FORMATDATETIME(") +
           toExpressionLiteral(Value(format)) + ", " + std::string(value) + ")";
}

FormatPicker::FormatPicker(FormatKind kind, const QStringList& values, const QString& value,
                           QWidget* parent)
    : QDialog(parent), kind_(kind) {
    setObjectName(QStringLiteral("formatPicker"));
    setWindowTitle(QStringLiteral("Number or date format"));

    number_ = new QRadioButton(QStringLiteral("&Number"), this);
    number_->setObjectName(QStringLiteral("formatNumber"));
    date_ = new QRadioButton(QStringLiteral("&Date and time"), this);
    date_->setObjectName(QStringLiteral("formatDate"));
    auto* kinds = new QButtonGroup(this);
    kinds->addButton(number_);
    kinds->addButton(date_);
    (kind == FormatKind::Number ? number_ : date_)->setChecked(true);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(number_);
    kindRow->addWidget(date_);
    kindRow->addStretch(1);

    choices_ = new QTreeWidget(this);
    choices_->setObjectName(QStringLiteral("formatChoices"));
    choices_->setColumnCount(3);
    choices_->setHeaderLabels(
        {QStringLiteral("Format"), QStringLiteral("Sample"), QStringLiteral("For")});
    choices_->setRootIsDecorated(false);
    choices_->setUniformRowHeights(true);
    choices_->setAllColumnsShowFocus(true);
    choices_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Comes after the call for the whole header, which would otherwise set column 2 back to its
    // content width.
    choices_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    choices_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    format_ = new QLineEdit(this);
    format_->setObjectName(QStringLiteral("formatText"));
    format_->setPlaceholderText(QStringLiteral("pick one above or type your own"));

    value_ = new QComboBox(this);
    value_->setObjectName(QStringLiteral("formatValue"));
    value_->setEditable(true);
    value_->setInsertPolicy(QComboBox::NoInsert);
    value_->addItems(values);
    // The given value wins; without one the first field is proposed, and with neither the box is
    // empty.
    value_->setEditText(value.isEmpty() && !values.isEmpty() ? values.front() : value);
    value_->setToolTip(QStringLiteral("A field, or any expression"));

    sample_ = new QLineEdit(this);
    sample_->setObjectName(QStringLiteral("formatSample"));

    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("formatResult"));
    result_->setTextFormat(Qt::PlainText);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = result_->font();
    bold.setBold(true);
    result_->setFont(bold);
    others_ = new QLabel(this);
    others_->setObjectName(QStringLiteral("formatOtherResults"));
    others_->setTextFormat(Qt::PlainText);
    auto* results = new QVBoxLayout;
    results->setSpacing(2);
    results->addWidget(result_);
    results->addWidget(others_);

    callShown_ = new QLabel(this);
    callShown_->setObjectName(QStringLiteral("formatCall"));
    callShown_->setTextFormat(Qt::PlainText);
    callShown_->setWordWrap(true);
    callShown_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    insert_ = buttons->addButton(QStringLiteral("&Insert"), QDialogButtonBox::AcceptRole);
    insert_->setObjectName(QStringLiteral("formatInsert"));
    insert_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Kind:"), kindRow);
    form->addRow(QStringLiteral("&Formats:"), choices_);
    form->addRow(QStringLiteral("F&ormat:"), format_);
    form->addRow(QStringLiteral("&Value:"), value_);
    form->addRow(QStringLiteral("&Sample value:"), sample_);
    form->addRow(QStringLiteral("Shows:"), results);
    form->addRow(QStringLiteral("Inserts:"), callShown_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setTabOrder(number_, date_);
    setTabOrder(date_, choices_);
    setTabOrder(choices_, format_);
    setTabOrder(format_, value_);
    setTabOrder(value_, sample_);

    // One button is enough to watch: the group is exclusive, so checking date_ unchecks number_
    // and arrives here as false.
    connect(number_, &QRadioButton::toggled, this,
            [this](bool on) { setKind(on ? FormatKind::Number : FormatKind::DateTime); });
    connect(choices_, &QTreeWidget::currentItemChanged, this, &FormatPicker::choiceChosen);
    // textEdited, unlike textChanged, stays silent on setText(), so a format filled in from the
    // list does not come back through formatEdited().
    connect(format_, &QLineEdit::textEdited, this, &FormatPicker::formatEdited);
    connect(value_, &QComboBox::editTextChanged, this, &FormatPicker::showSamples);
    connect(sample_, &QLineEdit::textEdited, this, &FormatPicker::showSamples);

    // The sample has to be there before fillChoices(), which ends in showSamples() and reads it.
    sample_->setText(fromUtf8(defaultFormatSample(kind_)));
    fillChoices();
    choices_->setFocus();
    resize(640, sizeHint().height());
}

FormatKind FormatPicker::kind() const {
    return kind_;
}

void FormatPicker::setKind(FormatKind kind) {
    if (kind == kind_)
        return;
    kind_ = kind;
    // Without the block, checking a button from code would call setKind() a second time from
    // toggled.
    const QSignalBlocker blockNumber(number_);
    (kind == FormatKind::Number ? number_ : date_)->setChecked(true);
    // The old sample was written for the other kind, so even a typed one gives way to the new
    // default.
    sample_->setText(fromUtf8(defaultFormatSample(kind_)));
    fillChoices();
}

QString FormatPicker::format() const {
    return format_->text();
}

QString FormatPicker::value() const {
    return value_->currentText().trimmed();
}

// Empty means there is nothing usable to insert. The format is tried on "0" and not on the sample
// value, so an unreadable sample spoils the preview without disabling Insert.
QString FormatPicker::call() const {
    if (format().isEmpty() || value().isEmpty())
        return {};
    // A number format the formatter refuses refuses every number; a date format never fails.
    if (kind_ == FormatKind::Number && formatSample(kind_, format().toStdString(), "0").problem)
        return {};
    return fromUtf8(formatCall(kind_, format().toStdString(), value().toStdString()));
}

void FormatPicker::fillChoices() {
    // clear() and setCurrentItem() change the current item; unblocked, they would run
    // choiceChosen() in the middle of the rebuild. The format and samples are set once at the end
    // instead.
    const QSignalBlocker block(choices_);
    choices_->clear();
    for (const FormatChoice& choice : formatChoices(kind_)) {
        auto* item = new QTreeWidgetItem(
            choices_, {fromUtf8(choice.format), QString(), fromUtf8(choice.use)});
        item->setToolTip(2, fromUtf8(choice.use));
    }
    choices_->setCurrentItem(choices_->topLevelItem(0));
    format_->setText(choices_->topLevelItem(0)->text(0));
    showSamples();
}

void FormatPicker::choiceChosen() {
    if (const QTreeWidgetItem* item = choices_->currentItem())
        format_->setText(item->text(0));
    showSamples();
}

void FormatPicker::formatEdited() {
    // A typed format that is one of the list selects it; any other is the user's own.
    const QSignalBlocker block(choices_);
    const auto same = choices_->findItems(format_->text(), Qt::MatchExactly, 0);
    // The list is blocked meanwhile because choiceChosen() would write the text again while the
    // user is typing in it. A null item leaves no row current.
    choices_->setCurrentItem(same.isEmpty() ? nullptr : same.front());
    showSamples();
}

void FormatPicker::showSamples() {
    const std::string sample = sample_->text().toStdString();
    for (int row = 0; row < choices_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = choices_->topLevelItem(row);
        // A choice is tried on its own, so one that fails shows the dash and leaves the others
        // alone.
        const FormatSample shown = formatSample(kind_, item->text(0).toStdString(), sample);
        item->setText(1, shown.problem ? kNoSample : fromUtf8(shown.text));
    }

    const std::string format = format_->text().toStdString();
    // An empty format skips the trial: the default FormatSample has neither text nor problem, and
    // the result stays blank without an error.
    const FormatSample shown =
        format.empty() ? FormatSample{} : formatSample(kind_, format, sample);
    result_->setText(shown.problem ? fromUtf8(*shown.problem) : fromUtf8(shown.text));
    result_->setStyleSheet(shown.problem ? QStringLiteral("color: #b00000;") : QString());
    others_->clear();
    if (kind_ == FormatKind::Number && !format.empty() && !shown.problem) {
        // What the sections do with the other signs of the same amount.
        const double amount = std::fabs(parseNumber(sample).value_or(0));
        // The sign was dropped first, so samples of -5 and 5 both give -5 here; with
        // "#,##0.00;(#,##0.00)" the default 1234.5 shows as (1,234.50).
        const FormatSample negative = formatSample(kind_, format, formatNumber(-amount));
        const FormatSample zero = formatSample(kind_, format, "0");
        // Both values go into one arg() call, because a result may itself contain "%" and a digit,
        // which a second call could take for a place marker.
        others_->setText(QStringLiteral("negative: %1    zero: %2")
                             .arg(fromUtf8(negative.text), fromUtf8(zero.text)));
    }
    others_->setVisible(kind_ == FormatKind::Number);

    // An empty call is explained by its first cause: no format, then no value; what is left is a
    // number format refused by call().
    const QString inserted = call();
    if (!inserted.isEmpty())
        callShown_->setText(inserted);
    else if (format.empty())
        callShown_->setText(QStringLiteral("(nothing yet: pick or type a format)"));
    else if (value().isEmpty())
        callShown_->setText(QStringLiteral("(nothing yet: choose a field or type an expression)"));
    else
        callShown_->setText(QStringLiteral("(nothing: the format cannot be used)"));
    insert_->setEnabled(!inserted.isEmpty());
}

} // namespace engine::ui
