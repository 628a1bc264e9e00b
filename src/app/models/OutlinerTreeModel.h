#pragma once
// OutlinerTreeModel: the outliner's node tree, flattened in display order. The
// model reads a vector of node pointers owned by the session that built it; the
// session keeps that vector unchanged for as long as the model is shown.

#include <QAbstractListModel>
#include <QVector>

namespace TVK_SCENE {
struct Node;
}

class OutlinerTreeModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVector<TVK_SCENE::Node *> *list READ list WRITE setList)
    Q_PROPERTY(uint maxLevel READ maxLevel)
public:
    enum Roles {
        ItemIndexRole = Qt::UserRole,
        NodeTextRole,
        NodeLevelRole,
        NodeIdRole,
        NodeCheckedRole,
        NodeItemsRole,
        NodeExpandedRole,
    };

    explicit OutlinerTreeModel(QObject *parent = nullptr);

    QVector<TVK_SCENE::Node *> *list() const { return m_list; }
    void setList(QVector<TVK_SCENE::Node *> *list);
    // Deepest level among the listed nodes; 0 for no or an empty list.
    uint maxLevel() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QVector<TVK_SCENE::Node *> *m_list = nullptr;
};
