#pragma once
// NodeTreeCustomType: a QML-registered view of one scene node. The values come
// from the node given with setNode; the QML side cannot change them (the
// property setters accept and ignore a value) and no change is ever announced.

#include <QObject>
#include <QString>

namespace TVK_SCENE {
struct Node;
}

class NodeTreeCustomType : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(uint indentation READ indentation WRITE setIndentation NOTIFY indentationChanged)
    Q_PROPERTY(uint nodeId READ nodeId WRITE setNodeId NOTIFY nodeIdChanged)
    Q_PROPERTY(bool checked READ checked WRITE setChecked NOTIFY checkedChanged)
    Q_PROPERTY(bool highlighted READ highlighted WRITE setHighlighted NOTIFY highlightedChanged)
    Q_PROPERTY(uint items READ items WRITE setItems NOTIFY itemsChanged)
public:
    explicit NodeTreeCustomType(QObject *parent = nullptr);

    void setNode(TVK_SCENE::Node *node) { m_node = node; }
    TVK_SCENE::Node *node() const { return m_node; }

    QString text() const;
    uint indentation() const;
    uint nodeId() const;
    bool checked() const;
    bool highlighted() const;
    uint items() const;

    void setText(const QString &) {}
    void setIndentation(uint) {}
    void setNodeId(uint) {}
    void setChecked(bool) {}
    void setHighlighted(bool) {}
    void setItems(uint) {}

signals:
    void textChanged();
    void indentationChanged();
    void nodeIdChanged();
    void checkedChanged();
    void highlightedChanged();
    void itemsChanged();

private:
    TVK_SCENE::Node *m_node = nullptr;
};
