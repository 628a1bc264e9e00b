/*
 * Finds groups of alike meshes in a scene, stores them in the scene's `duplicateGroups`, and edits
 * or instances those stored groups. A detection runs `candidates`, then `computeVolumes` when
 * grouping by volume, then `group`, and then `sort` and `removeSmall` as wanted. Mesh data is
 * copied into `Candidate` values, so nothing holds a record pointer while the worker pools wait.
 * The editing and instancing functions address a group by its position in `duplicateGroups`. Any
 * mesh they remove from the scene is also taken out of every group.
 */
#include "optimizer/DuplicateGroups.h"

#include "optimizer/MTProcess.h"
#include "optimizer/workers/CalculateVolume.h"
#include "optimizer/workers/InstantiateMesh.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

using TVK_SCENE::Mesh;
using TVK_SCENE::Scene;

namespace DuplicateGroups {

namespace {

// Upper bound, not a fixed count: with 3 meshes due, `threadCount` is min(12, 3) = 3.
constexpr int kVolumeThreads = 12;
constexpr int kInstancingThreads = 8;

using CountKey = QPair<int, int>; // vertices, faces

// Each instancing worker owns its own thread, so the worker's deletion and the thread's quit are
// requested together.
void releaseWorker(QObject *worker, QThread *thread)
{
    worker->deleteLater();
    thread->quit();
}

// Callers check this first and return false before touching either the list or the scene.
bool validIndex(const Scene &scene, int index)
{
    return index >= 0 && index < scene.duplicateGroups.size();
}

// The ids to remove from a group: first occurrence of each, in the given order.
void takeFirstOccurrences(QVector<int> &members, const QList<int> &ids)
{
    // With members {5, 7, 5} and ids {5, 9}, only the first 5 goes, leaving {7, 5}; 9 names no
    // member and is passed over.
    for (int id : ids) {
        const int at = members.indexOf(id);
        if (at >= 0)
            members.remove(at);
    }
}

// Removes the meshes these ids name (ids naming none are passed over) from the
// scene and from every group; reports whether every thumbnail went too.
template <typename Ids>
void removeFromScene(Scene &scene, const Ids &ids, bool updateStatistics, bool *cleanRemoval)
{
    // Only ids that still name a mesh reach `removeMeshes`.
    QVector<int> doomed;
    doomed.reserve(int(ids.size()));
    for (int id : ids)
        if (scene.getMesh(id))
            doomed.append(id);
    bool clean = true;
    // Nothing is removed here, yet the statistics are still recounted when asked, and the removal
    // counts as clean.
    if (doomed.isEmpty()) {
        if (updateStatistics)
            scene.updateStatistics();
    } else {
        clean = scene.removeMeshes(doomed, updateStatistics);
        // Keeps every group from listing a mesh that no longer exists.
        forgetMeshes(scene.duplicateGroups, QSet<int>(doomed.cbegin(), doomed.cend()));
    }
    if (cleanRemoval)
        *cleanRemoval = clean;
}

} // namespace

QVector<Candidate> candidates(Scene &scene, int nodeId)
{
    QVector<Candidate> out;
    auto add = [&out](const Mesh &m) {
        out.append({int(m.id), int(m.vertexCount), int(m.faceCount), m.volume, m.name});
    };
    // Node ids 0 and 1 both take every mesh of the scene, in its stored order.
    if (uint(nodeId) == 0 || uint(nodeId) == 1) {
        out.reserve(scene.meshes.size());
        for (const Mesh &m : qAsConst(scene.meshes))
            add(m);
        return out;
    }
    TVK_SCENE::Node *node = scene.getNode(nodeId);
    if (!node)
        return out;
    // Null entries from the subtree are skipped.
    const QVector<Mesh *> meshes = TVK_SCENE::collectMeshes(node);
    out.reserve(meshes.size());
    for (const Mesh *m : meshes)
        if (m)
            add(*m);
    return out;
}

void computeVolumes(Scene &scene, QVector<Candidate> &list,
                    const std::function<void(const QString &, int)> &finished)
{
    // Only candidates with no cached volume (negative) whose mesh still exists are computed.
    QVector<Mesh *> due;
    for (const Candidate &c : qAsConst(list))
        if (c.volume < 0.f) // cached volumes would only be read back
            if (Mesh *mesh = scene.getMesh(c.id))
                due.append(mesh);
    if (!due.isEmpty()) {
        // One CalculateVolume worker per mesh, but the workers share the pool's
        // twelve threads (dealt out in turn) instead of a thread each: starting
        // and ending tens of thousands of threads would cost far more than the
        // volumes themselves.
        const int threadCount = std::min<int>(kVolumeThreads, due.size());
        QVector<QThread *> threads;
        // Counts, per thread, the workers still to finish. With 25 meshes, k % 12 gives thread 0
        // meshes 0, 12 and 24 (3 workers), and every other thread gets 2.
        QVector<int> left(threadCount, 0);
        for (int t = 0; t < threadCount; ++t)
            threads.append(new QThread());
        int remaining = due.size();
        // The lambdas capture locals by reference; per the header, `pool.start()` waits for the
        // threads, so those locals outlive every call.
        QObject context; // result functors run on this thread
        for (int k = 0; k < due.size(); ++k) {
            const int t = k % threadCount;
            QThread *thread = threads.at(t);
            auto *worker = new CalculateVolume(due.at(k));
            worker->moveToThread(thread);
            left[t] += 1;
            // Every worker on a thread is queued on that thread's `started`, so a thread's workers
            // run one after another.
            QObject::connect(thread, &QThread::started, worker, &CalculateVolume::process, Qt::QueuedConnection);
            QObject::connect(worker, &CalculateVolume::finished, &context,
                             [&remaining, &left, &finished, worker, thread, t](const QString &name) {
                                 remaining -= 1;
                                 if (finished)
                                     finished(name, remaining);
                                 worker->deleteLater();
                                 // A thread quits only after its last worker has reported.
                                 if (--left[t] == 0)
                                     thread->quit();
                             });
        }
        // The pool is built for 12 but receives only `threadCount` threads.
        MTProcess pool(kVolumeThreads);
        for (QThread *thread : qAsConst(threads))
            pool.addThread(thread);
        pool.start();
    }
    // Read back by id: the workers wrote into the records, not into the copies.
    for (Candidate &c : list)
        if (const Mesh *m = scene.getMesh(c.id))
            c.volume = m->volume;
}

QVector<DDItem> group(const QVector<Candidate> &list, int minVertices, bool byVolume, float volumeThreshold,
                      const std::function<void(int)> &visiting)
{
    QVector<DDItem> groups;
    // Groups are found through their counts; by volume, each count pair keeps its
    // groups ordered by founder volume so a join only visits the groups in range.
    QHash<CountKey, int> byCounts;
    QHash<CountKey, std::multimap<float, int>> byCountsAndVolume;
    // With threshold 1, t = 0.1; for v = 10 the tolerance is 1, so a founder at 10.5 is joined and
    // one at 11 is not.
    const float t = volumeThreshold / 10.f;

    for (int o = 0; o < list.size(); ++o) {
        if (visiting)
            visiting(o);
        const Candidate &c = list.at(o);
        if (c.vertices < minVertices)
            continue;
        // Meshes are only ever compared with groups of the same vertex and face counts.
        const CountKey key(c.vertices, c.faces);
        if (!byVolume) {
            // Without volume there is one group per count pair; its first id is the first
            // candidate seen, and its volume stays 0.
            const auto it = byCounts.constFind(key);
            if (it != byCounts.constEnd()) {
                groups[it.value()].meshIds.append(c.id);
            } else {
                byCounts.insert(key, groups.size());
                groups.append({c.vertices, c.faces, 0.f, {c.id}});
            }
            continue;
        }

        const float v = c.volume;
        const float tolerance = v * t;
        bool joined = false;
        // Indexing creates an empty index for a count pair seen for the first time.
        std::multimap<float, int> &founders = byCountsAndVolume[key];
        // Rejects NaN, infinite, zero and negative tolerances, so such candidates always found a
        // group of their own.
        if (std::isfinite(v) && std::isfinite(tolerance) && tolerance > 0.f) {
            // A slightly widened window; the exact test below decides.
            const float slack = tolerance * 1e-3f + std::abs(v) * 1e-6f;
            auto it = founders.lower_bound(v - tolerance - slack);
            const auto end = founders.upper_bound(v + tolerance + slack);
            // The loop does not stop at the first match: a candidate joins every founder in range,
            // so one id can land in several groups.
            for (; it != end; ++it) {
                const float difference = std::abs(it->first - v);
                if (!(difference < tolerance))
                    continue;
                groups[it->second].meshIds.append(c.id);
                joined = true;
                qDebug().noquote() << QStringLiteral("volume thershold: ") + QString::number(tolerance, 'f', 2) +
                                          QStringLiteral("\tcurrent value: ") +
                                          QString::number(difference, 'f', 2);
            }
        }
        if (!joined) {
            // Volumes that are not numbers can never be matched: keep them out
            // of the ordered index, whose ordering they would break.
            if (!std::isnan(v))
                founders.emplace(v, groups.size());
            groups.append({c.vertices, c.faces, v, {c.id}});
        }
    }
    return groups;
}

void sort(QVector<DDItem> &groups, int sortType)
{
    // The sort is stable and descending, so groups with equal keys keep their earlier (grouping)
    // order.
    auto order = [&groups](auto key) {
        std::stable_sort(groups.begin(), groups.end(),
                         [&key](const DDItem &a, const DDItem &b) { return key(a) > key(b); });
    };
    switch (sortType) {
    case 0:
        order([](const DDItem &g) { return g.meshIds.size(); });
        break;
    case 1:
        order([](const DDItem &g) { return g.vertices; });
        break;
    case 2:
        order([](const DDItem &g) { return g.faces; });
        break;
    default:
        break;
    }
}

void removeSmall(QVector<DDItem> &groups, int minimumDuplicates)
{
    // The groups that survive keep their relative order.
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [minimumDuplicates](const DDItem &g) { return g.meshIds.size() < minimumDuplicates; }),
                 groups.end());
}

void forgetMeshes(QVector<DDItem> &groups, const QSet<int> &ids)
{
    if (ids.isEmpty())
        return;
    for (DDItem &g : groups) {
        auto &m = g.meshIds;
        m.erase(std::remove_if(m.begin(), m.end(), [&ids](int id) { return ids.contains(id); }), m.end());
    }
}

// Ids are claimed in list order, so {1, 2} and {2, 3} become {1, 2} and {3}. Repeats within one
// group are dropped as well, and a group left empty stays in the list.
void makeDisjoint(QVector<DDItem> &groups)
{
    QSet<int> taken;
    for (DDItem &g : groups) {
        QVector<int> kept;
        kept.reserve(g.meshIds.size());
        for (int id : qAsConst(g.meshIds)) {
            if (taken.contains(id))
                continue;
            taken.insert(id);
            kept.append(id);
        }
        // The member list is written back only when something was dropped.
        if (kept.size() != g.meshIds.size())
            g.meshIds = kept;
    }
}

bool takeOut(Scene &scene, int index, const QList<int> &ids)
{
    if (!validIndex(scene, index))
        return false;
    // The meshes themselves stay in the scene, and the group stays even if it becomes empty.
    takeFirstOccurrences(scene.duplicateGroups[index].meshIds, ids);
    return true;
}

bool deleteMeshes(Scene &scene, int index, const QList<int> &ids, bool updateStatistics, bool *cleanRemoval)
{
    if (!validIndex(scene, index))
        return false;
    takeFirstOccurrences(scene.duplicateGroups[index].meshIds, ids);
    // Runs after the group edit; it also scrubs any remaining occurrences of these ids from every
    // group, this one included.
    removeFromScene(scene, ids, updateStatistics, cleanRemoval);
    return true;
}

bool deleteGroup(Scene &scene, int index, bool *cleanRemoval)
{
    if (!validIndex(scene, index))
        return false;
    // The member list is copied before the group goes, because removing the group invalidates any
    // reference to it.
    const QVector<int> members = scene.duplicateGroups.at(index).meshIds;
    scene.duplicateGroups.remove(index);
    removeFromScene(scene, members, false, cleanRemoval);
    return true;
}

InstancingOutcome instantiateAll(Scene &scene, const std::function<void(float)> &progress)
{
    // This change is written to the scene's list itself, and it stays even if nothing is
    // instanced.
    makeDisjoint(scene.duplicateGroups);

    // The fits run in parallel and change nothing; the node tree is then edited
    // on this thread, once for every group.
    const int groupCount = scene.duplicateGroups.size();
    // One slot per group index; a slot stays null when no `matched` result arrived for it, and
    // that group later leaves the list.
    std::vector<std::unique_ptr<InstantiateMesh>> matches(size_t(std::max(groupCount, 0)));
    {
        MTProcess pool(kInstancingThreads);
        QObject context;
        if (progress)
            QObject::connect(&pool, &MTProcess::progress, &context, [&progress](float p) { progress(p); });
        for (int i = 0; i < groupCount; ++i) {
            auto *thread = new QThread();
            auto *worker = new InstantiateMesh(&scene, i);
            worker->moveToThread(thread);
            QObject::connect(thread, &QThread::started, worker, &InstantiateMesh::matchOnly, Qt::QueuedConnection);
            // Each result is copied into a fresh object and filed under its group index; the
            // worker is then released with its thread.
            QObject::connect(worker, &InstantiateMesh::matched, &context, [&matches, worker, thread]() {
                // The result outlives the worker, which leaves with its thread.
                auto result = std::make_unique<InstantiateMesh>(worker->scene, worker->groupIndex);
                result->reference = worker->reference;
                result->copies = worker->copies;
                result->keptIds = worker->keptIds;
                matches[size_t(worker->groupIndex)] = std::move(result);
                releaseWorker(worker, thread);
            });
            pool.addThread(thread);
        }
        pool.start();
    }

    // Nothing is touched unless some group replaces a member; then every mesh of
    // the scene gets a node of its own before any node is re-pointed.
    if (std::any_of(matches.cbegin(), matches.cend(), [](const auto &m) { return m && !m->copies.isEmpty(); }))
        TVK_SCENE::isolateMeshes(&scene.root);

    QVector<int> replaced;
    InstancingOutcome outcome;
    QVector<DDItem> remaining;
    for (int i = 0; i < groupCount; ++i) {
        InstantiateMesh *m = matches[size_t(i)].get();
        if (!m)
            continue;
        m->instance();
        replaced += m->replacedIds;
        // A group with no kept members leaves the list. For example, {4, 8, 9} with kept {9}
        // becomes {4, 9}.
        if (m->keptIds.isEmpty())
            continue;
        DDItem group = scene.duplicateGroups.at(i);
        group.meshIds = QVector<int>{group.meshIds.first()} + m->keptIds;
        outcome.kept += m->keptIds.size();
        remaining.append(group);
    }
    outcome.replaced = replaced.size();
    // When nothing was replaced, `removeMeshes` is never called and the removal counts as clean.
    outcome.cleanRemoval = replaced.isEmpty() || scene.removeMeshes(replaced, false);
    // Statistics are recounted once, after all removals.
    scene.updateStatistics();
    scene.duplicateGroups = remaining;
    return outcome;
}

bool instantiateGroup(Scene &scene, int index, InstancingOutcome *outcome)
{
    // An empty group has no reference mesh, so it is refused.
    if (!validIndex(scene, index) || scene.duplicateGroups.at(index).meshIds.isEmpty())
        return false;
    std::unique_ptr<InstantiateMesh> worker(new InstantiateMesh(&scene, index));
    // On failure the list is left untouched and nothing is removed here.
    if (!worker->process())
        return false;
    qDebug() << "INSTANTIATE ONE GROUP COMPLETED!";
    qDebug() << "REMOVING MESH";
    const QVector<int> replaced = worker->replacedIds;
    const QVector<int> kept = worker->keptIds;
    // The list is updated before `removeFromScene`, which then also forgets the replaced ids in
    // every other group.
    if (kept.isEmpty()) {
        scene.duplicateGroups.remove(index);
    } else {
        QVector<int> &members = scene.duplicateGroups[index].meshIds;
        members = QVector<int>{members.first()} + kept;
    }
    InstancingOutcome result;
    result.replaced = replaced.size();
    result.kept = kept.size();
    // Statistics are recounted here, unlike in `deleteGroup`.
    removeFromScene(scene, replaced, true, &result.cleanRemoval);
    if (outcome)
        *outcome = result;
    return true;
}

} // namespace DuplicateGroups
