#pragma once
// NodeGridViewModel: the rows of a thumbnail grid. It reads a vector of cells
// that its builder allocated for it. With setList the builder keeps the vector
// and the cells; with adoptList the model takes both over and frees them when it
// is destroyed, so a builder can let go of a grid by deleting its model.

#include "app/models/NodeGridViewItem.h"

#include <QAbstractListModel>
#include <QVector>

class NodeGridViewModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVector<NodeGridViewItem *> *list READ list WRITE setList)
public:
    enum Roles {
        ItemIdRole = Qt::UserRole,
        NameRole,
        ParentRole,
        ChildrenRole,
        ThumbRole,
        IsMeshRole,
        IsCheckedRole,
    };

    explicit NodeGridViewModel(QObject *parent = nullptr);
    ~NodeGridViewModel() override;

    QVector<NodeGridViewItem *> *list() const { return m_list; }
    // Empties the vector held before (its pointers only, the cells stay), then
    // shows the new one.
    void setList(QVector<NodeGridViewItem *> *list);
    // As setList, and the model owns the vector and its cells from now on.
    void adoptList(QVector<NodeGridViewItem *> *list);
    // The cell that shows this item, null when there is none.
    NodeGridViewItem *findItem(int itemId, bool isMesh) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Writes the value into the row's cell; no view is told (always false).
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void releaseOwned();

    QVector<NodeGridViewItem *> *m_list = nullptr;
    bool m_owned = false;
};
