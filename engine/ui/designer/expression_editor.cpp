/*
 * Lets the user edit one expression or text and put names and calls into it. The constructor
 * builds the widgets and fills the field list and function tree from the given sources; activating
 * a row there leads to insert(), which changes the text at the editor's cursor. A text change runs
 * check(), which reports below the editor. The format button takes a longer way: pickFormat()
 * trims the selection, selectedValue() reads it, a FormatPicker builds a call, and insert() puts
 * that in place of the selection.
 */
#include "engine/ui/designer/expression_editor.h"

#include "engine/ui/designer/format_picker.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace engine::ui {

namespace {

// The name of a signature: what comes before "(".
QString functionName(const std::string& signature) {
    const QString text = QString::fromStdString(signature);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    // "IF(condition, then, else)" becomes "IF"; a variable such as "PAGE#" has no parenthesis and
    // comes back whole.
    return open < 0 ? text : text.left(open);
}

// Adds a heading with one child row per entry, or nothing when there are no entries, so an empty
// group leaves no bare title. The call flag is kept on the child's first column, where
// insertFunction() reads it to decide about parentheses.
void addGroup(QTreeWidget* tree, const QString& title, const std::vector<FunctionHelp>& entries,
              bool call) {
    if (entries.empty())
        return;
    auto* group = new QTreeWidgetItem(tree, {title});
    // Enabled but not selectable: the heading can still be activated, which is why
    // insertFunction() turns away rows without a parent.
    group->setFlags(Qt::ItemIsEnabled);
    for (const FunctionHelp& entry : entries) {
        auto* item = new QTreeWidgetItem(group, {QString::fromStdString(entry.signature),
                                                 QString::fromStdString(entry.description)});
        item->setToolTip(0, QString::fromStdString(entry.description));
        item->setToolTip(1, QString::fromStdString(entry.description));
        item->setData(0, Qt::UserRole, call);
    }
    group->setExpanded(true);
}

} // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. The text before "(" in a signature is what gets inserted.
const std::vector<FunctionHelp>& builtInFunctionHelp() {
    static const std::vector<FunctionHelp> functions = {
        {"IF(condition, then, else)", "then or else; only the branch taken is evaluated"},
        {"FORMATFLOAT(format, x)", "a number as text: FORMATFLOAT('#,##0.00', x)"},
        {"FORMATDATETIME(format, date)", "a date as text: FORMATDATETIME('yyyy-mm-dd', d)"},
        {"STR(x)", "a value as text"},
        {"VAL(text)", "a text as number"},
        {"UPPERCASE(text)", "ASCII letters in upper case"},
        {"LOWERCASE(text)", "ASCII letters in lower case"},
        {"TRIM(text)", "blanks removed at both ends"},
        {"COPY(text, start, count)", "characters from the 1-based start (count optional)"},
        {"SUBSTR(text, start, count)", "the same as COPY"},
        {"LENGTH(text)", "the number of characters"},
        {"POS(part, text)", "the 1-based position of part in text, or 0"},
        {"INT(x)", "the whole part of a number"},
        {"FRAC(x)", "the fraction of a number"},
        {"ROUND(x, digits)", "rounded, half away from zero (digits optional)"},
        {"ABS(x)", "the absolute value"},
        {"MIN(a, b)", "the smaller value"},
        {"MAX(a, b)", "the larger value"},
        {"YEAR(date)", "the year of a date"},
        {"MONTH(date)", "the month of a date"},
        {"DAY(date)", "the day of the month"},
        {"ISNULL(x)", "1 when the value is null"},
        {"STRTODATE(text)", "an ISO date text as date"},
        {"DATETOSTR(date)", "a date as yyyy-mm-dd"},
    };
    return functions;
}

// These names carry no parentheses, so functionName() returns them unchanged, "#" included, and
// the false passed to addGroup() keeps "()" from being added.
const std::vector<FunctionHelp>& reportVariableHelp() {
    static const std::vector<FunctionHelp> variables = {
        {"REPORTNAME", "the report's name"},
        {"PAGE#", "the page number, across all copies"},
        {"TOTALPAGES", "the number of pages"},
        {"ROW#", "the main data set's row, from 1"},
        {"DATE", "today"},
        {"TIME", "the time of day"},
        {"NOW", "today and the time of day"},
    };
    return variables;
}

ExpressionEditor::ExpressionEditor(ExpressionForm form, const std::string& text,
                                   const ExpressionSources& sources, QWidget* parent)
    : QDialog(parent), form_(form), known_(sources.knownColumns()), rows_(sources.rows) {
    setObjectName(QStringLiteral("expressionEditor"));
    setWindowTitle(form == ExpressionForm::Expression ? QStringLiteral("Expression")
                                                      : QStringLiteral("Text and expressions"));
    resize(760, 520);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("expressionText"));
    editor_->setPlainText(QString::fromStdString(text));
    // Tab leaves the editor instead of typing a tab character; without this the tab order set
    // below could not start from the text.
    editor_->setTabChangesFocus(true);
    check_ = new QLabel(this);
    check_->setObjectName(QStringLiteral("syntaxCheck"));
    check_->setWordWrap(true);
    check_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    fields_ = new QListWidget(this);
    fields_->setObjectName(QStringLiteral("expressionFields"));
    for (const std::string& column : sources.columns) {
        auto* item = new QListWidgetItem(QString::fromStdString(column), fields_);
        item->setData(Qt::UserRole,
                      QString::fromStdString(sources.dataSet + ".\"" + column + "\""));
    }
    for (const FieldGroup& group : sources.detailFields) {
        auto* heading = new QListWidgetItem(QString::fromStdString(group.dataSet), fields_);
        heading->setFlags(Qt::ItemIsEnabled);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        // The problem row gets no Qt::UserRole data, like the heading, and that absence marks both
        // as not insertable, here and in pickFormat().
        if (!group.problem.empty())
            new QListWidgetItem(QString::fromStdString(group.problem), fields_);
        for (const std::string& column : group.columns) {
            auto* item =
                new QListWidgetItem(QStringLiteral("  ") + QString::fromStdString(column), fields_);
            // The two leading blanks are for display; the stored expression, such as Lines."qty",
            // has none.
            item->setData(Qt::UserRole,
                          QString::fromStdString(DataField{group.dataSet, column}.expression()));
        }
    }
    connect(fields_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QString expression = item->data(Qt::UserRole).toString();
        if (!expression.isEmpty()) // headings and problems insert nothing
            insert(expression);
    });

    functions_ = new QTreeWidget(this);
    functions_->setObjectName(QStringLiteral("expressionFunctions"));
    functions_->setColumnCount(2);
    functions_->setHeaderLabels({QStringLiteral("Function"), QStringLiteral("Gives")});
    functions_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    addGroup(functions_, QStringLiteral("Report functions"), sources.hostFunctions, true);
    addGroup(functions_, QStringLiteral("Functions"), builtInFunctionHelp(), true);
    addGroup(functions_, QStringLiteral("Variables"), reportVariableHelp(), false);
    connect(functions_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { insertFunction(item); });

    auto* fieldColumn = new QWidget(this);
    auto* fieldLayout = new QVBoxLayout(fieldColumn);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->addWidget(new QLabel(
        sources.dataSet.empty()
            ? QStringLiteral("Fields")
            : QStringLiteral("Fields of %1").arg(QString::fromStdString(sources.dataSet)),
        fieldColumn));
    fieldLayout->addWidget(fields_);
    auto* functionColumn = new QWidget(this);
    auto* functionLayout = new QVBoxLayout(functionColumn);
    functionLayout->setContentsMargins(0, 0, 0, 0);
    functionLayout->addWidget(new QLabel(
        QStringLiteral("Functions and variables (double-click inserts)"), functionColumn));
    functionLayout->addWidget(functions_);
    auto* lists = new QSplitter(Qt::Horizontal, this);
    lists->addWidget(fieldColumn);
    lists->addWidget(functionColumn);
    lists->setSizes({200, 540});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    format_ = new QPushButton(QStringLiteral("Number or date &format..."), this);
    format_->setObjectName(QStringLiteral("pickFormat"));
    // Push buttons in a dialog are auto-default unless told otherwise; with the focus, this one
    // would then take Return away from OK.
    format_->setAutoDefault(false);
    format_->setToolTip(QStringLiteral(
        "FORMATFLOAT or FORMATDATETIME around the selection, or around a field at the cursor"));
    connect(format_, &QPushButton::clicked, this, &ExpressionEditor::pickFormat);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(form == ExpressionForm::Expression
                                     ? QStringLiteral("Expression:")
                                     : QStringLiteral("Text; expressions go in [ ]:"),
                                 this));
    layout->addWidget(editor_, 2);
    auto* belowText = new QHBoxLayout;
    belowText->addWidget(check_, 1);
    belowText->addWidget(format_, 0, Qt::AlignTop);
    layout->addLayout(belowText);
    layout->addWidget(lists, 3);
    layout->addWidget(buttons);

    setTabOrder(editor_, format_); // the button right below the text comes next
    setTabOrder(format_, fields_);
    // Connected after setPlainText(), so the initial text raised no check; the direct call below
    // supplies the first result.
    connect(editor_, &QPlainTextEdit::textChanged, this, &ExpressionEditor::check);
    check();
    editor_->setFocus();
    editor_->moveCursor(QTextCursor::End);
}

std::string ExpressionEditor::text() const {
    return editor_->toPlainText().toStdString();
}

// The result is shown and not enforced: OK stays enabled, and text() returns what is typed even
// when the label names a problem. An empty rows_ is passed on as a null pointer.
void ExpressionEditor::check() {
    const auto problem = expressionProblem(form_, text(), known_, rows_ ? &*rows_ : nullptr);
    check_->setText(problem ? QString::fromStdString(*problem) : QStringLiteral("Syntax OK"));
    check_->setStyleSheet(problem ? QStringLiteral("color: #b00000;")
                                  : QStringLiteral("color: #007000;"));
}

bool ExpressionEditor::insidePart(int position) const {
    // Inside a part when the last bracket before the position opens one.
    const QString before = editor_->toPlainText().left(position);
    // lastIndexOf() gives -1 for a missing bracket, so a text without brackets compares -1 > -1
    // and is outside. In "a [b" the opening one at 2 beats -1: inside. In "[a] b" 0 > 2 fails:
    // outside. A position right before "[" does not count that bracket, so a selection that starts
    // with a part is outside.
    return before.lastIndexOf(QLatin1Char('[')) > before.lastIndexOf(QLatin1Char(']'));
}

// A selection is replaced. Wrapping adds one to `back` for the closing bracket: "IF()" with back 1
// becomes "[IF()]" with back 2, and the cursor still stands between the parentheses. With back 0 a
// wrapped insertion leaves it just before "]", so that the next one joins the same part.
void ExpressionEditor::insert(const QString& expression, int back) {
    QTextCursor cursor = editor_->textCursor();
    QString inserted = expression;
    // The start of the selection counts, since the new text begins there once the selection is
    // gone.
    if (form_ == ExpressionForm::Text && !insidePart(cursor.selectionStart())) {
        inserted = QLatin1Char('[') + expression + QLatin1Char(']');
        back += 1;
    }
    cursor.insertText(inserted);
    cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, back);
    // textCursor() returned a copy; the widget's own cursor takes the new position when it is set
    // back.
    editor_->setTextCursor(cursor);
    editor_->setFocus();
}

void ExpressionEditor::insertFunction(QTreeWidgetItem* item) {
    if (!item->parent())
        return; // a group
    // "ROUND(x, digits)" is inserted as "ROUND()" with the cursor between the parentheses; the
    // argument names are help and do not reach the text.
    const QString name = functionName(item->text(0).toStdString());
    if (item->data(0, Qt::UserRole).toBool())
        insert(name + QStringLiteral("()"), 1);
    else
        insert(name);
}

QString ExpressionEditor::selectedValue() const {
    const QTextCursor cursor = editor_->textCursor();
    QString selected = cursor.selectedText();
    // selectedText() separates lines with U+2029, which is turned back into the newline that
    // toPlainText() gives.
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    if (form_ == ExpressionForm::Text && !insidePart(cursor.selectionStart()) &&
        selected.startsWith(QLatin1Char('[')) && selected.endsWith(QLatin1Char(']'))) {
        // One whole part: its expression, so that the call formats the same value. A part that
        // only names a column ("[Unit price]") stays bracketed, which names it in an expression.
        try {
            // Brackets at both ends are not enough, as "[a] and [b]" has them too, so the parser
            // decides. For "[x+1]", 5 characters long, mid(1, 3) gives "x+1"; insert() later
            // replaces the brackets along with the selection and writes new ones around the call.
            if (sharedParser().compileText(selected.toStdString()).soleExpression())
                return selected.mid(1, selected.size() - 2);
        } catch (const std::exception&) {
            // Not one part: taken as written, and the check below the text tells what is wrong.
        }
    }
    return selected;
}

void ExpressionEditor::pickFormat() {
    QTextCursor cursor = editor_->textCursor();
    if (cursor.hasSelection()) {
        // Blanks around the selection stay where they are.
        const QString all = editor_->toPlainText();
        int start = cursor.selectionStart();
        int end = cursor.selectionEnd();
        // A selection of "  x " from 4 to 8 shrinks to 6 to 7. If it is all blanks, start runs up
        // to end, the selection is empty, and the picker falls back to the first field.
        while (start < end && all[start].isSpace())
            ++start;
        while (end > start && all[end - 1].isSpace())
            --end;
        // The first call moves the anchor too and the second keeps it, which selects start to end.
        // The editor has to take this cursor before selectedValue() and insert() read it.
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        editor_->setTextCursor(cursor);
    }
    QStringList values;
    for (int row = 0; row < fields_->count(); ++row) {
        const QString expression = fields_->item(row)->data(Qt::UserRole).toString();
        if (!expression.isEmpty())
            values << expression;
    }
    FormatPicker picker(FormatKind::Number, values, selectedValue(), this);
    if (picker.exec() == QDialog::Accepted && !picker.call().isEmpty())
        insert(picker.call());
    editor_->setFocus();
}

} // namespace engine::ui
