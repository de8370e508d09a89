#include "engine/ui/designer/field_list.h"

#include <QMimeData>

namespace engine::ui {

namespace {

// The data set name and the column, separated by a character neither can hold in a template.
constexpr char kSeparator = '\n';

} // namespace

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
    if (separator == std::string::npos || separator + 1 >= payload.size())
        return std::nullopt;
    return DataField{payload.substr(0, separator), payload.substr(separator + 1)};
}

FieldList::FieldList(std::string dataSet, const std::vector<std::string>& columns, QWidget* parent)
    : QListWidget(parent), dataSet_(std::move(dataSet)) {
    setObjectName(QStringLiteral("fieldList"));
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setToolTip(QStringLiteral("Drag a field onto the page, or double-click it to insert it"));
    for (const std::string& column : columns)
        addItem(QString::fromStdString(column));
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        emit fieldActivated(DataField{dataSet_, item->text().toStdString()});
    });
}

std::optional<DataField> FieldList::currentField() const {
    if (const QListWidgetItem* item = currentItem())
        return DataField{dataSet_, item->text().toStdString()};
    return std::nullopt;
}

QStringList FieldList::mimeTypes() const {
    return {QString::fromLatin1(kDataFieldMimeType), QStringLiteral("text/plain")};
}

QMimeData* FieldList::mimeData(const QList<QListWidgetItem*>& items) const {
    if (items.isEmpty())
        return nullptr;
    return dataFieldMimeData(DataField{dataSet_, items.front()->text().toStdString()});
}

} // namespace engine::ui
