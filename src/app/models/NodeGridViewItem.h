#pragma once
// NodeGridViewItem: one cell of a thumbnail grid (asset manager, mesh quality,
// duplicate groups). Cells are made with `new` by whoever builds the grid and
// held by pointer in the vector a NodeGridViewModel shows.
//
// `thumb` points at the image URL text the grid shows. By default it points at
// the cell's own `thumbText`, which is where builders put the URL: a cell must
// not point into a scene record, because node and mesh records live by value in
// vectors that move them whenever a list grows or shrinks. A thumbnail that
// arrives later is written into the cell by its builder (found by `itemId`).

#include <QString>

struct NodeGridViewItem
{
    int itemId = 0;
    QString name;
    int parent = 0;
    int children = 0;
    QString *thumb = &thumbText;
    bool isMesh = false;
    bool isChecked = false;
    // Storage behind `thumb` unless a caller points it elsewhere.
    QString thumbText;

    NodeGridViewItem() = default;
    NodeGridViewItem(int itemId, const QString &name, int parent, int children, const QString &thumbUrl,
                     bool isMesh, bool isChecked)
        : itemId(itemId), name(name), parent(parent), children(children), isMesh(isMesh), isChecked(isChecked),
          thumbText(thumbUrl)
    {
    }
    // A cell that shows text its builder keeps alive for as long as the cell.
    NodeGridViewItem(int itemId, const QString &name, int parent, int children, QString *thumb, bool isMesh,
                     bool isChecked)
        : itemId(itemId), name(name), parent(parent), children(children), thumb(thumb ? thumb : &thumbText),
          isMesh(isMesh), isChecked(isChecked)
    {
    }
    // A copy keeps its own text: it never aliases the source cell's storage.
    NodeGridViewItem(const NodeGridViewItem &other) { *this = other; }
    NodeGridViewItem &operator=(const NodeGridViewItem &other)
    {
        if (this == &other)
            return *this;
        itemId = other.itemId;
        name = other.name;
        parent = other.parent;
        children = other.children;
        isMesh = other.isMesh;
        isChecked = other.isChecked;
        thumbText = other.thumbUrl();
        thumb = &thumbText;
        return *this;
    }

    QString thumbUrl() const { return thumb ? *thumb : QString(); }
    void setThumbUrl(const QString &url)
    {
        if (thumb)
            *thumb = url;
        else
            thumbText = url, thumb = &thumbText;
    }
};
