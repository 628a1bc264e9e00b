/*
 * Shows a vector of heap-allocated grid cells and owns it only once adoptList is used.
 * releaseOwned then deletes the cells and the vector, either from the destructor or from setList
 * when a different vector arrives. Without adoption, setList only clears the old vector's
 * pointers. findItem finds a cell by id and kind, and setData writes cells without notifying
 * views.
 */
#include "app/models/NodeGridViewModel.h"

#include "app/models/ListModelRows.h"

NodeGridViewModel::NodeGridViewModel(QObject *parent) : QAbstractListModel(parent) {}

NodeGridViewModel::~NodeGridViewModel()
{
    releaseOwned();
}

void NodeGridViewModel::releaseOwned()
{
    // Borrowed or absent lists are left alone, and the flags reset after a release, so a second
    // call does nothing.
    if (!m_owned || !m_list)
        return;
    qDeleteAll(*m_list);
    delete m_list;
    m_list = nullptr;
    m_owned = false;
}

void NodeGridViewModel::setList(QVector<NodeGridViewItem *> *list)
{
    beginResetModel();
    // Passing the same vector again is only a reset, so an owned vector is not freed and then read
    // through m_list.
    if (m_list && m_list != list) {
        if (m_owned)
            releaseOwned();
        else
            m_list->clear();
    }
    m_list = list;
    endResetModel();
}

void NodeGridViewModel::adoptList(QVector<NodeGridViewItem *> *list)
{
    setList(list);
    // setList runs first, so a previously owned vector is freed under the old flag before
    // ownership passes on; a null list leaves the model owning nothing.
    m_owned = list != nullptr;
}

NodeGridViewItem *NodeGridViewModel::findItem(int itemId, bool isMesh) const
{
    if (!m_list)
        return nullptr;
    // Matching the kind as well as the id keeps a node's cell from answering for a mesh with the
    // same number; null cells are skipped.
    for (NodeGridViewItem *item : *m_list)
        if (item && item->itemId == itemId && item->isMesh == isMesh)
            return item;
    return nullptr;
}

int NodeGridViewModel::rowCount(const QModelIndex &parent) const
{
    return ListModelRows::count(parent, m_list, m_list ? m_list->size() : 0);
}

QVariant NodeGridViewModel::data(const QModelIndex &index, int role) const
{
    if (!ListModelRows::readable(index, m_list, m_list ? m_list->size() : 0))
        return QVariant();
    const NodeGridViewItem *item = m_list->at(index.row());
    if (!item)
        return QVariant();
    switch (role) {
    case ItemIdRole:
        return item->itemId;
    case NameRole:
        return item->name;
    case ParentRole:
        return item->parent;
    case ChildrenRole:
        return item->children;
    case ThumbRole:
        return item->thumbUrl();
    case IsMeshRole:
        return item->isMesh;
    case IsCheckedRole:
        return item->isChecked;
    default:
        return QVariant();
    }
}

bool NodeGridViewModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!ListModelRows::readable(index, m_list, m_list ? m_list->size() : 0))
        return false;
    NodeGridViewItem *item = m_list->at(index.row());
    if (!item)
        return false;
    switch (role) {
    case ItemIdRole:
        item->itemId = value.toInt();
        break;
    case NameRole:
        item->name = value.toString();
        break;
    case ParentRole:
        item->parent = value.toInt();
        break;
    case ChildrenRole:
        item->children = value.toInt();
        break;
    case ThumbRole:
        item->setThumbUrl(value.toString());
        break;
    case IsMeshRole:
        item->isMesh = value.toBool();
        break;
    case IsCheckedRole:
        item->isChecked = value.toBool();
        break;
    default:
        break;
    }
    return false;
}

Qt::ItemFlags NodeGridViewModel::flags(const QModelIndex &index) const
{
    return ListModelRows::flags(index);
}

QHash<int, QByteArray> NodeGridViewModel::roleNames() const
{
    return {{ItemIdRole, "itemId"},     {NameRole, "name"},     {ParentRole, "parent"},
            {ChildrenRole, "children"}, {ThumbRole, "thumb"},   {IsMeshRole, "isMesh"},
            {IsCheckedRole, "isChecked"}};
}
