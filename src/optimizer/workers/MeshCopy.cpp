/*
 * Copies meshes start through end of one scene into the same indices of another, emitting
 * finishedOne per mesh and then finished once with a message and a success flag; every return path
 * emits finished.
 */
#include "optimizer/workers/MeshCopy.h"

#include "optimizer/workers/WorkerSupport.h"
#include "scene/Scene.h"

#include <exception>

MeshCopy::MeshCopy(const TVK_SCENE::Scene *source, TVK_SCENE::Scene *destination, int start, int end,
                   QObject *parent)
    : QObject(parent), source(source), destination(destination), start(start), end(end)
{
}

MeshCopy::~MeshCopy()
{
    WorkerSupport::log(QStringLiteral("MeshCopy::~MeshCopy()"));
}

void MeshCopy::process()
{
    // Nothing is copied unless both lists have the same length, because index i must name the
    // matching mesh in each.
    if (!source || !destination || source->meshes.size() != destination->meshes.size()) {
        emit finished(QStringLiteral("error in copying meshes, meshes size in both scene must be same."), false);
        return;
    }
    // end is inclusive: with 4 meshes, start 0 and end 3 copies all four, while end 4 is refused.
    const int length = source->meshes.size();
    // A negative start is as far out of bounds as one past the end; an end
    // below start is simply an empty range.
    if (end >= length || start >= length || start < 0) {
        emit finished(QStringLiteral("error in copying meshes, index is out of bound."), false);
        return;
    }

    try {
        for (int i = start; i <= end; ++i) {
            const TVK_SCENE::Mesh &from = source->meshes.at(i);
            TVK_SCENE::Mesh &to = destination->meshes[i];
            TVK_SCENE::copyMesh(to, from);
            to.id = from.id;
            to.name = from.name;
            to.scene = destination;
            emit finishedOne();
        }
    } catch (const std::exception &e) {
        WorkerSupport::log(QStringLiteral("MeshCopy::process() - error"));
        WorkerSupport::log(QString::fromUtf8(e.what()));
        emit finished(QStringLiteral("error in copying meshes."), false);
        return;
    } catch (...) {
        WorkerSupport::log(QStringLiteral("MeshCopy::process() - error"));
        emit finished(QStringLiteral("error in copying meshes."), false);
        return;
    }
    // The second argument true means success, despite the signal's parameter name.
    emit finished(QString(), true);
}
