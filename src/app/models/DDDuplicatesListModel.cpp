/*
 * Presents a vector of duplicate groups that the model never frees as a read-only list. setList
 * swaps the vector under a model reset. watchOwner empties the model when the vector's holder is
 * destroyed, and groupChanged redraws one row's counts in place. Every read goes through the
 * shared ListModelRows checks, so a null list reads as empty.
 */
#include "app/models/DDDuplicatesListModel.h"

#include "app/models/ListModelRows.h"

DDDuplicatesListModel::DDDuplicatesListModel(QObject *parent) : QAbstractListModel(parent) {}

void DDDuplicatesListModel::setList(QVector<DDItem> *list)
{
    beginResetModel();
    m_list = list;
    endResetModel();
}

void DDDuplicatesListModel::watchOwner(QObject *owner)
{
    // The previous watch is dropped first, so that an earlier owner's destruction cannot clear a
    // list that now belongs to another owner.
    disconnect(m_ownerWatch);
    if (owner)
        m_ownerWatch = connect(owner, &QObject::destroyed, this, [this]() { setList(nullptr); });
}

void DDDuplicatesListModel::groupChanged(int row)
{
    // Row numbers outside the current list are ignored, so a stale row after a reset or a cleared
    // list does nothing.
    if (!m_list || row < 0 || row >= m_list->size())
        return;
    const QModelIndex at = index(row);
    emit dataChanged(at, at, {VerticesRole, FacesRole, MembersRole});
}

int DDDuplicatesListModel::rowCount(const QModelIndex &parent) const
{
    return ListModelRows::count(parent, m_list, m_list ? m_list->size() : 0);
}

QVariant DDDuplicatesListModel::data(const QModelIndex &index, int role) const
{
    if (!ListModelRows::readable(index, m_list, m_list ? m_list->size() : 0))
        return QVariant();
    const DDItem &group = m_list->at(index.row());
    switch (role) {
    case ItemIndexRole:
        return index.row();
    case VerticesRole:
        return uint(group.vertices);
    case FacesRole:
        return uint(group.faces);
    case MembersRole:
        return int(group.meshIds.size());
    default:
        return QVariant();
    }
}

bool DDDuplicatesListModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

Qt::ItemFlags DDDuplicatesListModel::flags(const QModelIndex &index) const
{
    return ListModelRows::flags(index);
}

QHash<int, QByteArray> DDDuplicatesListModel::roleNames() const
{
    return {{ItemIndexRole, "itemIndex"}, {VerticesRole, "vertices"}, {FacesRole, "faces"}, {MembersRole, "members"}};
}
