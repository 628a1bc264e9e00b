#include "optimizer/workers/ContinuouslyCombine.h"

#include "scene/MeshCombination.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <utility>

using TVK_SCENE::Mesh;

ContinuouslyCombine::ContinuouslyCombine(QVector<Mesh *> meshes, QObject *parent)
    : QObject(parent), meshes(std::move(meshes))
{
}

void ContinuouslyCombine::abort()
{
    aborted.store(true);
}

bool ContinuouslyCombine::process()
{
    if (meshes.isEmpty()) {
        emit finished();
        return true;
    }

    using Entry = std::pair<uint32_t, Mesh *>;
    std::vector<Entry> work;
    work.reserve(size_t(meshes.size()));
    for (Mesh *m : meshes)
        work.emplace_back(m->vertexCount, m);
    auto byKey = [](const Entry &a, const Entry &b) { return a.first < b.first; };
    std::sort(work.begin(), work.end(), byKey);

    QHash<uint32_t, QSet<uint32_t>> failed;
    TVK_SCENE::MeshManager::VertexCache vertexCache;
    TVK_SCENE::MeshManager::FaceCache faceCache;

    int progressIndex = 0;
    size_t cursor = 0;
    while (cursor < work.size()) {
        if (aborted.load()) {
            qDebug() << "ABORTED!";
            break;
        }
        Mesh *a = work[cursor].second;
        bool merged = false;
        bool stop = false;
        for (size_t j = 0; j < work.size(); ++j) {
            if (aborted.load()) {
                qDebug() << "ABORTED!";
                stop = true;
                break;
            }
            Mesh *b = work[j].second;
            if (b->id == a->id)
                continue;
            const auto it = failed.constFind(a->id);
            if (it != failed.constEnd() && it->contains(b->id))
                continue;
            if (TVK_SCENE::MeshManager::COMBINE_IF_HAS_INTERSECTION_AND_REMOVE_INTERSECTION(
                    *a, *b, vertexCache, faceCache, m_type)) {
                removedIds.append(int(b->id));
                failed.remove(a->id);
                vertexCache.erase(b->id);
                faceCache.erase(b->id);
                emit onItemMerged(progressIndex + 1, int(work.size()) + 1);
                for (Entry &e : work)
                    if (e.second == a)
                        e.first = a->vertexCount;
                std::sort(work.begin(), work.end(), byKey);
                work.erase(std::find_if(work.begin(), work.end(), [b](const Entry &e) { return e.second == b; }));
                cursor = 0;
                progressIndex = 0;
                merged = true;
                break;
            }
            failed[a->id].insert(b->id);
            failed[b->id].insert(a->id);
        }
        if (stop) {
            // Move past A so the outer check ends the run.
            const auto pos = std::find_if(work.begin(), work.end(), [a](const Entry &e) { return e.second == a; });
            cursor = size_t(pos - work.begin()) + 1;
        } else if (!merged) {
            ++cursor;
        }
        ++progressIndex;
        emit finishedOne(progressIndex, int(work.size()) + 1);
    }

    for (const Entry &e : work)
        survivors.append(e.second);
    emit finished();
    return true;
}
