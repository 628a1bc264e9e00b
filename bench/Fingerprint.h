#pragma once
// Fingerprints of results, printed as "#" and 16 hex digits, so that runs of
// different builds can be compared for equal output (the figures may move, the
// fingerprints must not).
#include "scene/Scene.h"
#include "scene/SceneRecords.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

class Fingerprint
{
public:
    void add(const void *data, size_t bytes)
    {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < bytes; ++i)
            m_h = (m_h ^ p[i]) * 1099511628211ULL;
    }
    template <typename T> void addValue(const T &value) { add(&value, sizeof value); }

    // Every list and count of the record that an operation may change; faces by
    // their indices, whatever the storage.
    void addMesh(const TVK_SCENE::Mesh &mesh)
    {
        addValue(mesh.vertexCount);
        add(mesh.vertices.constData(), size_t(mesh.vertices.size()) * sizeof(QVector3D));
        addValue(mesh.faceCount);
        const int faceCount = mesh.faces.size();
        addValue(faceCount);
        for (int j = 0; j < faceCount; ++j) {
            const int size = mesh.faces[j].size();
            addValue(size);
            for (int k = 0; k < size; ++k)
                addValue(int(mesh.faces[j][k]));
        }
        addValue(mesh.normalCount);
        add(mesh.normals.constData(), size_t(mesh.normals.size()) * sizeof(QVector3D));
        addValue(mesh.uvCount);
        add(mesh.uvs.constData(), size_t(mesh.uvs.size()) * sizeof(QVector3D));
        addValue(mesh.tangentCount);
        add(mesh.tangents.constData(), size_t(mesh.tangents.size()) * sizeof(QVector3D));
        addValue(mesh.bitangentCount);
        add(mesh.bitangents.constData(), size_t(mesh.bitangents.size()) * sizeof(QVector3D));
    }

    // The meshes of a scene in id order, so load order does not matter.
    void addSceneMeshes(const TVK_SCENE::Scene &scene)
    {
        QVector<const TVK_SCENE::Mesh *> sorted;
        for (const TVK_SCENE::Mesh &m : scene.meshes)
            sorted.append(&m);
        std::sort(sorted.begin(), sorted.end(),
                  [](const TVK_SCENE::Mesh *a, const TVK_SCENE::Mesh *b) { return a->id < b->id; });
        for (const TVK_SCENE::Mesh *m : sorted) {
            addValue(m->id);
            addMesh(*m);
        }
    }

    bool addFile(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray bytes = f.readAll();
        add(bytes.constData(), size_t(bytes.size()));
        return true;
    }

    std::string text() const
    {
        char out[24];
        std::snprintf(out, sizeof out, "#%016llx", static_cast<unsigned long long>(m_h));
        return out;
    }

private:
    uint64_t m_h = 1469598103934665603ULL;
};

inline std::string fingerprintOf(const TVK_SCENE::Mesh &mesh)
{
    Fingerprint f;
    f.addMesh(mesh);
    return f.text();
}

} // namespace bench
