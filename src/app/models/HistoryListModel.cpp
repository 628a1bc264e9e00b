/*
 * Presents the history records as a read-only list whose vertex and face counts come from each
 * record's snapshot scene. setList replaces the whole vector under a model reset, and the shared
 * ListModelRows checks make a null list read as empty.
 */
#include "app/models/HistoryListModel.h"

#include "app/models/ListModelRows.h"
#include "scene/Scene.h"

HistoryListModel::HistoryListModel(QObject *parent) : QAbstractListModel(parent) {}

void HistoryListModel::setList(QVector<HistoryItem> *list)
{
    // The reset around the swap makes views drop every row before they read the new vector.
    beginResetModel();
    m_list = list;
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return ListModelRows::count(parent, m_list, m_list ? m_list->size() : 0);
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!ListModelRows::readable(index, m_list, m_list ? m_list->size() : 0))
        return QVariant();
    const HistoryItem &record = m_list->at(index.row());
    switch (role) {
    case ItemIndexRole:
        return index.row();
    case NameRole:
        return record.name;
    case VerticesRole:
        // A record without a snapshot reports zero counts instead of reading through a null
        // pointer.
        return record.snapshot ? uint(record.snapshot->vertexCount) : 0u;
    case FacesRole:
        return record.snapshot ? uint(record.snapshot->faceCount) : 0u;
    case SelectedRole:
        return record.selected;
    default:
        return QVariant();
    }
}

// Edits from views are refused and nothing is written.
bool HistoryListModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

Qt::ItemFlags HistoryListModel::flags(const QModelIndex &index) const
{
    return ListModelRows::flags(index);
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{ItemIndexRole, "itemIndex"}, {NameRole, "name"}, {VerticesRole, "vertices"}, {FacesRole, "faces"},
            {SelectedRole, "selected"}};
}
