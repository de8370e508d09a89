/*
 * Shows data fields as rows and hands a chosen one on, by signal on activation or as MIME data on
 * a drag. setGroups() stores the data set and column under two item roles, and fieldOf() reads
 * them back for the signal, currentField() and mimeData() alike. dataFieldMimeData() and
 * dataFieldFrom() are the two ends of a drag and must agree on the payload layout.
 */
#include "engine/ui/designer/field_list.h"

#include <QColor>
#include <QFont>
#include <QMimeData>

namespace engine::ui {

namespace {

// The data set name and the column, separated by a character neither can hold in a template.
constexpr char kSeparator = '\n';

// Where a row keeps the field it stands for.
constexpr int kDataSetRole = Qt::UserRole;
// Set on field rows alone: its presence is how fieldOf() tells them from headings and problems.
constexpr int kColumnRole = Qt::UserRole + 1;

} // namespace

// The caller owns the result. For the column amount of DSREPORT the payload is the two names
// joined by the newline, and the plain text is [DSREPORT."amount"].
QMimeData* dataFieldMimeData(const DataField& field) {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kDataFieldMimeType),
                  QByteArray::fromStdString(field.dataSet + kSeparator + field.column));
    data->setText(QString::fromStdString(field.textPart()));
    return data;
}

std::optional<DataField> dataFieldFrom(const QMimeData* data) {
    if (!data || !data->hasFormat(QString::fromLatin1(kDataFieldMimeType)))
        return std::nullopt;
    const std::string payload = data->data(QString::fromLatin1(kDataFieldMimeType)).toStdString();
    const std::size_t separator = payload.find(kSeparator);
    // A column is required, a data set name is not: "DSREPORT\n" has the separator at 8 and size
    // 9, so 9 >= 9 refuses it, while "\namount" gives a field with an empty data set name.
    if (separator == std::string::npos || separator + 1 >= payload.size())
        return std::nullopt;
    return DataField{payload.substr(0, separator), payload.substr(separator + 1)};
}

FieldList::FieldList(std::string dataSet, const std::vector<std::string>& columns, QWidget* parent)
    : QListWidget(parent) {
    setObjectName(QStringLiteral("fieldList"));
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setToolTip(QStringLiteral("Drag a field onto the page, or double-click it to insert it"));
    setGroups({FieldGroup{std::move(dataSet), columns, {}}});
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (const auto field = fieldOf(item))
            emit fieldActivated(*field);
    });
}

void FieldList::setGroups(const std::vector<FieldGroup>& groups) {
    // Deletes the old items, so pointers to rows do not survive this call.
    clear();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const FieldGroup& group = groups[g];
        const QString name = QString::fromStdString(group.dataSet);
        if (g > 0) {
            auto* heading = new QListWidgetItem(name, this);
            heading->setFlags(Qt::ItemIsEnabled);
            QFont font = heading->font();
            font.setBold(true);
            heading->setFont(font);
        }
        if (!group.problem.empty()) {
            const QString problem = QString::fromStdString(group.problem);
            auto* item = new QListWidgetItem(problem, this);
            item->setFlags(Qt::ItemIsEnabled);
            item->setForeground(QColor(160, 0, 0));
            item->setToolTip(problem);
        }
        for (const std::string& column : group.columns) {
            auto* item = new QListWidgetItem(
                (g > 0 ? QStringLiteral("  ") : QString()) + QString::fromStdString(column), this);
            // The indent is for display; the roles hold the plain names, and a row carries its own
            // data set so that no heading has to be searched.
            item->setData(kDataSetRole, name);
            item->setData(kColumnRole, QString::fromStdString(column));
        }
    }
}

std::optional<DataField> FieldList::fieldOf(const QListWidgetItem* item) {
    if (!item || !item->data(kColumnRole).isValid())
        return std::nullopt;
    return DataField{item->data(kDataSetRole).toString().toStdString(),
                     item->data(kColumnRole).toString().toStdString()};
}

std::optional<DataField> FieldList::currentField() const {
    return fieldOf(currentItem());
}

QStringList FieldList::mimeTypes() const {
    return {QString::fromLatin1(kDataFieldMimeType), QStringLiteral("text/plain")};
}

// With several rows passed in, the first decides. A null result keeps Qt from starting a drag.
QMimeData* FieldList::mimeData(const QList<QListWidgetItem*>& items) const {
    const auto field = items.isEmpty() ? std::nullopt : fieldOf(items.front());
    return field ? dataFieldMimeData(*field) : nullptr;
}

} // namespace engine::ui
