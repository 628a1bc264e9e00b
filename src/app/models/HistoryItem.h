#pragma once
// HistoryItem: one undo record. The HistoryManager owns the records and each
// record's snapshot scene; HistoryListModel shows them.

#include <QString>

namespace TVK_SCENE {
class Scene;
}

struct HistoryItem
{
    QString name;
    bool selected = false;
    TVK_SCENE::Scene *snapshot = nullptr;
};
