#pragma once
// The row checks every list model of the interface shares.

#include <QAbstractItemModel>

namespace ListModelRows {

// Rows for a view: the list's size under the root index, none below a row.
inline int count(const QModelIndex &parent, const void *list, int size)
{
    return (!parent.isValid() && list) ? size : 0;
}

// A row that can be read: a valid index inside the held list.
inline bool readable(const QModelIndex &index, const void *list, int size)
{
    return list && index.isValid() && index.row() >= 0 && index.column() >= 0 && index.row() < size;
}

// The interface edits nothing, yet the views expect editable rows.
inline Qt::ItemFlags flags(const QModelIndex &index)
{
    return index.isValid() ? Qt::ItemIsEditable : Qt::NoItemFlags;
}

} // namespace ListModelRows
