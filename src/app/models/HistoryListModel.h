#pragma once
// HistoryListModel: the undo records, read from the HistoryManager's list. The
// counts shown are those of each record's snapshot, not of the live scene.

#include "app/models/HistoryItem.h"

#include <QAbstractListModel>
#include <QVector>

class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVector<HistoryItem> *list READ list WRITE setList)
public:
    enum Roles {
        ItemIndexRole = Qt::UserRole,
        NameRole,
        VerticesRole,
        FacesRole,
        SelectedRole,
    };

    explicit HistoryListModel(QObject *parent = nullptr);

    QVector<HistoryItem> *list() const { return m_list; }
    void setList(QVector<HistoryItem> *list);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QVector<HistoryItem> *m_list = nullptr;
};
