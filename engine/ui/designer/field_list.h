// Data fields in the designer: the list of the main data set's columns, then the columns of each
// detail band's query under the band's name, from which a field is inserted (double click, the
// Insert field command) or dragged onto the page.
#pragma once

#include <QListWidget>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace engine::ui {

// One column of a data set, as expressions name it.
struct DataField {
    std::string dataSet;
    std::string column;

    // DSREPORT."amount": the value of an expression (a barcode's, a check box's).
    std::string expression() const { return dataSet + ".\"" + column + "\""; }
    // [DSREPORT."amount"]: a part of a text.
    std::string textPart() const { return "[" + expression() + "]"; }
};

// The columns of one data set as the field list shows them. A detail band's rows go by the
// band's name, so its fields are written `[Lines."qty"]`, which works in that band whatever the
// master row holds.
struct FieldGroup {
    std::string dataSet;
    std::vector<std::string> columns;
    std::string problem; // why the columns are not known (the query fails); "" when they are
    friend bool operator==(const FieldGroup&, const FieldGroup&) = default;
};

// What a dragged field carries: its own type, and the text part as plain text for other
// targets (a text editor).
inline constexpr const char* kDataFieldMimeType = "application/x-tavora-data-field";
QMimeData* dataFieldMimeData(const DataField& field);
std::optional<DataField> dataFieldFrom(const QMimeData* data);

class FieldList : public QListWidget {
    Q_OBJECT
public:
    FieldList(std::string dataSet, const std::vector<std::string>& columns,
              QWidget* parent = nullptr);

    // Shows the groups: the first one's columns as plain rows, each further group under a
    // heading of its name (or with its problem in place of its columns).
    void setGroups(const std::vector<FieldGroup>& groups);

    // The field of the current row, if any.
    std::optional<DataField> currentField() const;

signals:
    void fieldActivated(const engine::ui::DataField& field); // double click, Return

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;

private:
    // The field a row stands for; none for headings and problems.
    static std::optional<DataField> fieldOf(const QListWidgetItem* item);
};

} // namespace engine::ui
