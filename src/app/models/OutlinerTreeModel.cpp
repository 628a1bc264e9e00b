/*
 * Exposes the flattened node list to QML as one row per pointer, with each role read from the node
 * when the view asks for it. setList swaps the whole list inside a model reset; the model never
 * edits nodes, and setData refuses every change.
 */
#include "app/models/OutlinerTreeModel.h"

#include "app/models/ListModelRows.h"
#include "scene/SceneRecords.h"

OutlinerTreeModel::OutlinerTreeModel(QObject *parent) : QAbstractListModel(parent) {}

void OutlinerTreeModel::setList(QVector<TVK_SCENE::Node *> *list)
{
    beginResetModel();
    m_list = list;
    endResetModel();
}

uint OutlinerTreeModel::maxLevel() const
{
    // A list holding only null pointers or root-level nodes gives 0, the same as having no list.
    uint level = 0;
    if (!m_list)
        return level;
    for (const TVK_SCENE::Node *node : *m_list)
        if (node && node->level > level)
            level = node->level;
    return level;
}

int OutlinerTreeModel::rowCount(const QModelIndex &parent) const
{
    return ListModelRows::count(parent, m_list, m_list ? m_list->size() : 0);
}

QVariant OutlinerTreeModel::data(const QModelIndex &index, int role) const
{
    if (!ListModelRows::readable(index, m_list, m_list ? m_list->size() : 0))
        return QVariant();
    const TVK_SCENE::Node *node = m_list->at(index.row());
    // Answered before the null check, so a null entry still reports its row number while every
    // other role of it stays empty.
    if (role == ItemIndexRole)
        return index.row();
    if (!node)
        return QVariant();
    switch (role) {
    case NodeTextRole:
        return node->name;
    case NodeLevelRole:
        return uint(node->level);
    case NodeIdRole:
        return uint(node->id);
    case NodeCheckedRole:
        return node->checked;
    case NodeItemsRole:
        // The number of direct children, converted to int for QML.
        return int(node->children.size());
    case NodeExpandedRole:
        return node->expanded;
    default:
        return QVariant();
    }
}

bool OutlinerTreeModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

Qt::ItemFlags OutlinerTreeModel::flags(const QModelIndex &index) const
{
    return ListModelRows::flags(index);
}

QHash<int, QByteArray> OutlinerTreeModel::roleNames() const
{
    return {{ItemIndexRole, "itemIndex"}, {NodeTextRole, "nodeText"},       {NodeLevelRole, "nodeLevel"},
            {NodeIdRole, "nodeId"},       {NodeCheckedRole, "nodeChecked"}, {NodeItemsRole, "nodeItems"},
            {NodeExpandedRole, "nodeExpanded"}};
}
