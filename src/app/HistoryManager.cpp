#include "app/HistoryManager.h"

#include "app/BusyGuard.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "scene/Scene.h"

#include "app/models/HistoryListModel.h"

#include <QDebug>

HistoryManager::HistoryManager(QObject *parent) : QObject(parent) {}

HistoryManager::~HistoryManager()
{
    delete m_model;
}

void HistoryManager::releaseLiveScene()
{
    m_live = nullptr;
}

bool HistoryManager::add(QString name)
{
    if (!currentScene)
        return false;
    if (currentScene->meshCount >= kMeshLimit) {
        if (progressBar)
            progressBar->showMessage(QStringLiteral("History disabled due to large number of meshes in the scene."), 1,
                                     QStringLiteral("OK"));
        return true;
    }
    BusyGuard hold(BusyGuard::QuietWhenBusy);
    if (progressBar)
        progressBar->showProgressBar(QStringLiteral("Adding new history record ..."), 0.1f);

    while (records.size() > current + 1)
        dropRecord(records.size() - 1);

    // copyScene shares every array with the live scene until one side rewrites it,
    // so a record costs little more than the node tree.
    auto *snapshot = new TVK_SCENE::Scene(this);
    snapshot->copyScene(currentScene);
    records.append(HistoryItem{name, false, snapshot});
    current = records.size() - 1;
    trimToCap();

    updateUI();
    if (progressBar)
        progressBar->hideProgressBar();
    return true;
}

void HistoryManager::dropRecord(int index)
{
    delete records[index].snapshot;
    records.remove(index);
}

int HistoryManager::maxRecordsFor(qint64 sceneBytes)
{
    if (sceneBytes <= 0)
        return kMaxRecords;
    const qint64 fit = kMemoryBudget / sceneBytes;
    return int(qBound<qint64>(kMinRecords, fit, kMaxRecords));
}

qint64 HistoryManager::sceneBytes(const TVK_SCENE::Scene &scene)
{
    constexpr qint64 vectorBytes = qint64(sizeof(QVector3D));
    qint64 bytes = 0;
    for (const TVK_SCENE::Mesh &mesh : scene.meshes)
        bytes += mesh.faces.heapBytes() +
                 qint64(mesh.vertices.size() + mesh.normals.size() + mesh.tangents.size() +
                        mesh.bitangents.size() + mesh.uvs.size()) *
                     vectorBytes;
    return bytes;
}

void HistoryManager::trimToCap()
{
    const int cap = maxRecordsFor(sceneBytes(*records.last().snapshot));
    while (records.size() > cap && current > 0) {
        dropRecord(0);
        --current;
    }
}

// Makes a copy of the record's snapshot the live scene, so later actions change
// the copy and never the record. The previous live copy is deleted only after the
// session and the panels have moved to the new one.
static bool makeLive(HistoryManager *self, TVK_SCENE::Scene *snapshot, TVK_SCENE::Scene *&live)
{
    auto *copy = new TVK_SCENE::Scene(self);
    copy->copyScene(snapshot);
    TVK_SCENE::Scene *previous = live;
    live = copy;
    currentScene = copy;
    bool ok = true;
    if (uiConnector)
        ok = uiConnector->setSceneInActiveSession(copy);
    if (previous && previous != currentScene)
        previous->deleteLater();
    return ok;
}

bool HistoryManager::load(int index)
{
    BusyGuard guard;
    if (!guard)
        return false;
    if (index < 0 || index >= records.size()) {
        qDebug() << "HistoryManager::Load() index is out of size.";
        return false;
    }
    current = index;
    makeLive(this, records[index].snapshot, m_live);
    updateUI();
    return true;
}

bool HistoryManager::undo()
{
    if (current <= 0)
        return false;
    return load(current - 1);
}

bool HistoryManager::redo()
{
    if (current >= records.size() - 1)
        return false;
    return load(current + 1);
}

bool HistoryManager::remove(int index)
{
    if (index < 0 || index >= records.size())
        return false;
    BusyGuard guard;
    if (!guard)
        return false;
    if (index == current) {
        if (current == 0 && records.size() < 2)
            return false;
        const int target = current == 0 ? 1 : current - 1;
        current = target;
        makeLive(this, records[target].snapshot, m_live);
        if (index < current)
            --current;
    } else if (index < current) {
        --current;
    }
    dropRecord(index);
    updateUI();
    return true;
}

bool HistoryManager::clear()
{
    current = -1;
    for (const HistoryItem &item : qAsConst(records))
        delete item.snapshot;
    records.clear();
    // A live copy still shown by a session stays until the next load replaces it.
    if (m_live && m_live != currentScene) {
        m_live->deleteLater();
        m_live = nullptr;
    }
    updateUI();
    return true;
}

void HistoryManager::updateUI()
{
    for (HistoryItem &item : records)
        item.selected = false;
    if (current != -1 && !records.isEmpty())
        records[current].selected = true;
    // The interface only uses the newest model; the previous one goes once the
    // interface has taken this one.
    HistoryListModel *previous = m_model;
    m_model = new HistoryListModel();
    m_model->setList(&records);
    emit updateListView(m_model);
    if (previous)
        previous->deleteLater();
}
