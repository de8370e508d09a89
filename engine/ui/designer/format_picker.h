// The format picker of the expression editor: a number format for FORMATFLOAT or a date format
// for FORMATDATETIME, chosen from the usual ones or typed, shown on a sample value through the
// engine's own formatter, and applied to a field or an expression as the call to insert.
#pragma once

#include <QDialog>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace engine::ui {

enum class FormatKind { Number, DateTime };

// A ready-made format and what it is for ("#,##0.00", "amount with thousands separators").
struct FormatChoice {
    std::string format;
    std::string use;
};

// The ready-made formats of a kind, the most used first; each one the formatter understands.
const std::vector<FormatChoice>& formatChoices(FormatKind kind);

// The sample value a kind starts with: a number, or a date and time as yyyy-mm-dd hh:nn:ss.
std::string defaultFormatSample(FormatKind kind);

// `format` applied to `sample` by the engine's formatter, as FORMATFLOAT or FORMATDATETIME would
// show it. `sample` is read as the engine reads a number or a date text ("-1234.5",
// "2024-03-05 14:07:09"). The problem is set, and the text empty, when the sample cannot be read
// as such a value or the formatter refuses the format (a number format of four sections).
struct FormatSample {
    std::string text;
    std::optional<std::string> problem;
};
FormatSample formatSample(FormatKind kind, std::string_view format, std::string_view sample);

// The call that applies `format` to `value`: FORMATFLOAT('#,##0.00', value) or
// FORMATDATETIME('yyyy-mm-dd', value), the format written as a text literal (quotes doubled).
std::string formatCall(FormatKind kind, std::string_view format, std::string_view value);

// The dialog. `values` are the fields offered (as expressions, DSREPORT."amount"); `value` is
// the expression to format, or empty for the first field. Insert (Enter) accepts, Cancel (Esc)
// rejects; call() is the text to insert once accepted.
class FormatPicker : public QDialog {
    Q_OBJECT
public:
    FormatPicker(FormatKind kind, const QStringList& values, const QString& value,
                 QWidget* parent = nullptr);

    FormatKind kind() const;
    void setKind(FormatKind kind);
    QString format() const;
    QString value() const;
    // The call to insert; empty while the format or the value is missing or the format is
    // refused.
    QString call() const;

    QRadioButton* numberButton() const { return number_; }
    QRadioButton* dateButton() const { return date_; }
    QTreeWidget* choiceList() const { return choices_; }
    QLineEdit* formatEdit() const { return format_; }
    QComboBox* valueBox() const { return value_; }
    QLineEdit* sampleEdit() const { return sample_; }
    QLabel* result() const { return result_; }
    // Under the result for a number: the same format on the negative amount and on zero.
    QLabel* otherResults() const { return others_; }
    QLabel* callShown() const { return callShown_; }
    QPushButton* insertButton() const { return insert_; }

private:
    void fillChoices();
    void choiceChosen();
    void formatEdited();
    void showSamples();

    FormatKind kind_;
    QRadioButton* number_;
    QRadioButton* date_;
    QTreeWidget* choices_;
    QLineEdit* format_;
    QComboBox* value_;
    QLineEdit* sample_;
    QLabel* result_;
    QLabel* others_;
    QLabel* callShown_;
    QPushButton* insert_;
};

} // namespace engine::ui
