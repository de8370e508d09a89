// The expression editor: a dialog for one expression or one text with [expression] parts, with
// the main data set's fields, the functions (the host's report functions first) and the report
// variables to insert, a format picker for numbers and dates, and a syntax check as the user
// types.
#pragma once

#include "engine/ui/designer/expression_check.h"
#include "engine/ui/designer/field_list.h"

#include <QDialog>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace engine::ui {

// A function or variable as the editor lists it: "MoneyToCn(amount)" and what it gives.
struct FunctionHelp {
    std::string signature;
    std::string description;
};

// IF and the engine's built-in functions; the report variables.
const std::vector<FunctionHelp>& builtInFunctionHelp();
const std::vector<FunctionHelp>& reportVariableHelp();

// What expressions can name in a designer.
struct ExpressionSources {
    std::string dataSet;                  // the main data set ("DSREPORT"); "" when there is none
    std::vector<std::string> columns;     // its columns
    std::vector<FieldGroup> detailFields; // the detail bands' columns, by band name
    std::vector<FunctionHelp> hostFunctions;
    // The band whose rows the edited expression reads (rowsBandOf); none for a page's objects.
    std::optional<Band> rows;
    std::function<bool(std::string_view)> isVariable; // Report::hasVariable

    KnownColumns knownColumns() const { return {dataSet, columns, detailFields, isVariable}; }
};

class ExpressionEditor : public QDialog {
    Q_OBJECT
public:
    ExpressionEditor(ExpressionForm form, const std::string& text, const ExpressionSources& sources,
                     QWidget* parent = nullptr);

    std::string text() const;

    QPlainTextEdit* editor() const { return editor_; }
    QListWidget* fieldList() const { return fields_; }
    QTreeWidget* functionTree() const { return functions_; }
    QLabel* syntaxCheck() const { return check_; }
    // Opens the format picker (format_picker.h) for the selection, or for a field at the cursor.
    QPushButton* formatButton() const { return format_; }

private:
    void check();
    // Whether a position of a text lies inside an [expression] part.
    bool insidePart(int position) const;
    // Inserts at the cursor; in a text outside any part, wrapped as a part "[...]". The cursor
    // ends `back` characters before the end of what was inserted (inside a call's parentheses).
    void insert(const QString& expression, int back = 0);
    void insertFunction(QTreeWidgetItem* item);
    // The format picker: its call replaces the selection, which it formats, or goes in at the
    // cursor. Nothing changes when it is cancelled.
    void pickFormat();
    // What the selection stands for as a value to format: in a text, a whole part "[x]" is its
    // expression x; anything else is taken as written.
    QString selectedValue() const;

    ExpressionForm form_;
    KnownColumns known_;
    std::optional<Band> rows_;
    QPlainTextEdit* editor_;
    QListWidget* fields_;
    QTreeWidget* functions_;
    QLabel* check_;
    QPushButton* format_;
};

} // namespace engine::ui
