#pragma once
// HistoryManager: whole-scene undo. Every finished scene action records a named
// snapshot (a copy of the live scene); undo, redo and picking a record make a
// copy of the chosen snapshot the live scene of the active session, so records
// never change once made.

#include <QObject>
#include <QString>
#include <QVector>

#include "app/models/HistoryItem.h"
#include "app/models/HistoryListModel.h"

#include <cstdint>


class HistoryManager : public QObject
{
    Q_OBJECT
public:
    explicit HistoryManager(QObject *parent = nullptr);
    ~HistoryManager() override;

    // Scenes with this many meshes or more are not recorded.
    static constexpr uint32_t kMeshLimit = 100000;
    // Memory bound of the history. Records share unchanged arrays with the live
    // scene, but an action that rewrites every mesh makes its record a full copy,
    // so the number of records is capped to what the budget holds if each were
    // one: at most kMaxRecords, never fewer than kMinRecords. The oldest records
    // go first; the current one always stays.
    static constexpr int kMaxRecords = 30;
    static constexpr int kMinRecords = 2;
    static constexpr qint64 kMemoryBudget = qint64(2) << 30;
    static int maxRecordsFor(qint64 sceneBytes);
    // What one full copy of the scene's mesh arrays takes.
    static qint64 sceneBytes(const TVK_SCENE::Scene &scene);

    int currentIndex() const { return current; }
    const QVector<HistoryItem> &items() const { return records; }
    // The live scene made from a record; owned by the history and replaced on the
    // next load, clear or session change.
    TVK_SCENE::Scene *liveScene() const { return m_live; }
    // Forgets the live copy when its owner deletes it first.
    void releaseLiveScene();

signals:
    void updateListView(HistoryListModel *model);

public slots:
    bool add(QString name);
    bool remove(int index);
    bool undo();
    bool redo();
    bool load(int index);
    bool clear();
    void updateUI();

private:
    void dropRecord(int index);
    void trimToCap();

    int current = -1;
    QVector<HistoryItem> records;
    TVK_SCENE::Scene *m_live = nullptr;
    HistoryListModel *m_model = nullptr;
};
