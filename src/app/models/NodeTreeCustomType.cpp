/*
 * Each getter reads the attached node at the moment it is called, so values follow the node's
 * current fields; with no node set every property reads as an empty string, zero or false.
 */
#include "app/models/NodeTreeCustomType.h"

#include "scene/SceneRecords.h"

NodeTreeCustomType::NodeTreeCustomType(QObject *parent) : QObject(parent) {}

QString NodeTreeCustomType::text() const
{
    return m_node ? m_node->name : QString();
}

uint NodeTreeCustomType::indentation() const
{
    return m_node ? m_node->level : 0u;
}

uint NodeTreeCustomType::nodeId() const
{
    return m_node ? m_node->id : 0u;
}

bool NodeTreeCustomType::checked() const
{
    return m_node && m_node->checked;
}

bool NodeTreeCustomType::highlighted() const
{
    return m_node && m_node->highlighted;
}

uint NodeTreeCustomType::items() const
{
    return m_node ? uint(m_node->children.size()) : 0u;
}
