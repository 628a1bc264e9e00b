#pragma once
// DDDuplicatesListModel: the duplicate groups of a scene, read from the scene's
// own group list.

#include "scene/SceneRecords.h"

#include <QAbstractListModel>
#include <QMetaObject>
#include <QVector>

class DDDuplicatesListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVector<DDItem> *list READ list WRITE setList)
public:
    enum Roles {
        ItemIndexRole = Qt::UserRole,
        VerticesRole,
        FacesRole,
        MembersRole,
    };

    explicit DDDuplicatesListModel(QObject *parent = nullptr);

    QVector<DDItem> *list() const { return m_list; }
    void setList(QVector<DDItem> *list);
    // The object that holds the list (the scene). Should it be destroyed while a
    // view still shows this model, the model empties instead of reading freed rows.
    void watchOwner(QObject *owner);
    // The owner changed the members of the group at `row` in place: the views
    // redraw that row's counts (the rows themselves stay, so does the view's place).
    void groupChanged(int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QVector<DDItem> *m_list = nullptr;
    QMetaObject::Connection m_ownerWatch;
};
