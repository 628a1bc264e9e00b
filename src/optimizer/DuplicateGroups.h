#pragma once
// DuplicateGroups: finding meshes that are copies of one another and turning
// groups of them into instances of one mesh. This is the scene side of the
// duplicate detector; the interface side (panel models, thumbnails, undo
// records) lives in the application layer and calls these functions.
//
// A group is a DDItem in the scene's `duplicateGroups`: equal vertex and face
// counts and, on request, nearly equal volume; the first id is the reference
// that instancing keeps. Every function runs on the calling (GUI) thread; the
// volume and instancing passes wait for their worker threads in a nested event
// loop, during which nothing else may change the scene's lists.

#include "scene/SceneRecords.h"

#include <QSet>
#include <QString>
#include <QVector>

#include <functional>

namespace TVK_SCENE {
class Scene;
}

namespace DuplicateGroups {

// What grouping needs of a mesh, copied out so no record pointer is held across
// a nested event loop.
struct Candidate
{
    int id = 0;
    int vertices = 0;
    int faces = 0;
    float volume = -1.f;
    QString name;
};

// The meshes a detection looks at, in order: every mesh of the scene for node
// id 0 or 1, else the distinct meshes of that node's subtree (none for an
// unknown id).
QVector<Candidate> candidates(TVK_SCENE::Scene &scene, int nodeId);

// Computes the volumes not cached yet, one CalculateVolume worker per mesh, the
// workers spread over at most 12 threads, and copies every volume into the
// candidates. `finished` is called
// on this thread once per worker with the mesh name and the workers still due.
void computeVolumes(TVK_SCENE::Scene &scene, QVector<Candidate> &list,
                    const std::function<void(const QString &name, int remaining)> &finished = {});

// Groups the candidates in order. Those with fewer vertices than
// `minVertices` are skipped. Without volume a mesh joins the group of its vertex
// and face counts or founds it. By volume, with t = volumeThreshold / 10, it
// joins every group of equal counts whose founder's volume differs from its own
// volume v by strictly less than v * t (so zero, negative or unknown volumes
// never join), else founds a group carrying v. `visiting` is called with each
// candidate's position before it is looked at. Linear in the candidates plus
// the joins made.
QVector<DDItem> group(const QVector<Candidate> &list, int minVertices, bool byVolume, float volumeThreshold,
                      const std::function<void(int position)> &visiting = {});

// Descending member count (0), vertex count (1) or face count (2); any other
// type keeps the order.
void sort(QVector<DDItem> &groups, int sortType);
// Drops groups with fewer than `minimumDuplicates` members; the rest keep order.
void removeSmall(QVector<DDItem> &groups, int minimumDuplicates);
// Takes the ids out of every group (the groups themselves stay).
void forgetMeshes(QVector<DDItem> &groups, const QSet<int> &ids);
// Leaves each mesh id only in the first group that lists it. Grouping by volume
// can put one mesh into two groups; instancing those groups side by side would
// have two workers relink the same nodes, and a mesh replaced through one group
// could be the reference the other group keeps.
void makeDisjoint(QVector<DDItem> &groups);

// Takes the first occurrence of each id out of group `index`. False for an
// index outside the list.
bool takeOut(TVK_SCENE::Scene &scene, int index, const QList<int> &ids);

// Takes the ids out of group `index` (first occurrence each) and removes those
// meshes from the scene and from every other group. False for an index outside
// the list; `cleanRemoval` reports whether every thumbnail went with its mesh.
bool deleteMeshes(TVK_SCENE::Scene &scene, int index, const QList<int> &ids, bool updateStatistics,
                  bool *cleanRemoval = nullptr);
// Removes every mesh of group `index` (the reference too) in one pass, then the
// group. Statistics are not recounted. False for an index outside the list.
bool deleteGroup(TVK_SCENE::Scene &scene, int index, bool *cleanRemoval = nullptr);

// What instancing did: members replaced by an instance of their group's first
// mesh, members kept because that mesh cannot be placed onto them (they are not
// copies, only alike in counts and volume), and whether every replaced mesh
// left with its thumbnail file.
struct InstancingOutcome
{
    int replaced = 0;
    int kept = 0;
    bool cleanRemoval = true;
};

// Makes the groups disjoint, matches every group on a pool of 8 workers and,
// when some member is a copy, isolates every mesh of the scene on a node of its
// own and instances the groups, then removes the replaced meshes and recounts
// the statistics; when no member is a copy the scene is left as it was. A group that kept members stays in the list as its first mesh and
// those members; the others leave it. `progress` receives the pool's fraction
// of finished groups.
InstancingOutcome instantiateAll(TVK_SCENE::Scene &scene, const std::function<void(float)> &progress = {});
// Instances group `index` on this thread (when it has a copy, every mesh of the
// scene is isolated on a node of its own first); on success
// removes the replaced meshes (recounting the statistics) and takes them out of
// the other groups; the group stays as its first mesh and the kept members, or
// leaves the list when none was kept. False when the group could not be
// instanced (nothing removed, list unchanged).
bool instantiateGroup(TVK_SCENE::Scene &scene, int index, InstancingOutcome *outcome = nullptr);

} // namespace DuplicateGroups
