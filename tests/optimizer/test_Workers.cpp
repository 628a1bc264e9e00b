/*
 * Exercises each optimizer worker on small fixture meshes. Each slot builds a Mesh record from
 * fixture geometry, calls the worker's process() directly on the test thread, and records its
 * signals with QSignalSpy or connected lambdas to check their number, order and arguments. Results
 * are checked against values recomputed through the VcgMesh bridge (signed volume, face-to-face
 * orientation) or taken from each face's winding. Several slots break a face index and require the
 * record to come back untouched. The last slot forks a child with a capped address space so that
 * running out of memory can be told apart, through the child's exit code, from a damaged record.
 */
#include "core/Platform.h"
#include "fixtures/MeshFixtures.h"
#include "geometry/Orientation.h"
#include "geometry/Topology.h"
#include "geometry/Volume.h"
#include "optimizer/workers/CalculateVolume.h"
#include "optimizer/workers/GeneratingNormal.h"
#include "optimizer/workers/InvertFaces.h"
#include "optimizer/workers/JoinIdenticalFace.h"
#include "optimizer/workers/JoinIdenticalVertex.h"
#include "optimizer/workers/MeshCopy.h"
#include "optimizer/workers/NumNonManifold.h"
#include "optimizer/workers/RemoveFacesFromNonManofoldedEdges.h"
#include "optimizer/workers/ReorientFacesCoherentely.h"
#include "scene/Scene.h"
#include "scene/VcgBridge.h"

#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using MeshFixtures::cubeWithDuplicateFaces;
using MeshFixtures::flippedFaces;
using MeshFixtures::Geometry;
using TVK_SCENE::Mesh;

// Geometry is used as a QTest data column, and QTest::addColumn and QFETCH accept only types
// registered with the meta-type system.
Q_DECLARE_METATYPE(Geometry)

namespace {

// Data columns carry this as an int, and each slot casts it back with NormalKind(normals).
enum NormalKind { NoNormals, VertexNormals, FaceNormals };

// With NoNormals the record keeps whatever toMesh gives it; numNonManifold relies on that being a
// normalCount of zero.
Mesh makeMesh(const Geometry &g, NormalKind normals, uint32_t id = 1)
{
    Mesh mesh = MeshFixtures::toMesh(g, id);
    if (normals == VertexNormals)
        MeshFixtures::addVertexNormals(mesh);
    else if (normals == FaceNormals)
        MeshFixtures::addFaceNormals(mesh);
    return mesh;
}

// Compares whole vectors by distance rather than per component, so (1,0,0) against (-1,0,0) is 2
// apart and fails, while two normals differing only by rounding pass under the 1e-5 default.
bool near(const QVector3D &a, const QVector3D &b, float eps = 1e-5f)
{
    return (a - b).length() <= eps;
}

// The sign matters to the callers: the unit cube gives 1.0, and the same cube turned inside out
// gives -1.0.
double signedVolume(const Mesh &mesh)
{
    VcgMesh m;
    toVcgMesh(mesh, m);
    return geom::inertiaVolume(m);
}

// Sum of the unnormalised face normals around each vertex: the side the winding
// calls the front.
QVector<QVector3D> windingSides(const Mesh &mesh)
{
    // Starts every vertex at zero. The cross product's length is twice the face's area, so larger
    // faces weigh more. Only the first three corners are read, so a quad adds only its first
    // triangle. Corners are not checked, so this is called only on sound records.
    QVector<QVector3D> g(mesh.vertices.size());
    for (const auto &f : mesh.faces) {
        const QVector3D w = QVector3D::crossProduct(mesh.vertices[f[1]] - mesh.vertices[f[0]],
                                                    mesh.vertices[f[2]] - mesh.vertices[f[0]]);
        for (int k = 0; k < 3; ++k)
            g[f[k]] += w;
    }
    return g;
}

void verifyNormalsAgreeWithWinding(const Mesh &mesh)
{
    // Normals must be per vertex: a record still holding one normal per face fails here.
    QCOMPARE(mesh.normalCount, mesh.vertexCount);
    const QVector<QVector3D> g = windingSides(mesh);
    for (int i = 0; i < mesh.normals.size(); ++i) {
        QVERIFY(qAbs(mesh.normals[i].length() - 1.f) < 1e-5f);
        // A positive dot product puts the normal on the front side. The vertex index is the
        // failure message, so a report names the vertex.
        QVERIFY2(QVector3D::dotProduct(mesh.normals[i], g[i]) > 0.f, qPrintable(QString::number(i)));
    }
}

bool coherent(const Mesh &mesh)
{
    VcgMesh m;
    toVcgMesh(mesh, m);
    // The adjacency is built before the per-face, per-edge checks so that each edge has its
    // neighbour to compare with; the first failing edge ends the walk with false.
    geom::UpdateTopology::FaceFace(m);
    for (int f = 0; f < int(m.face.size()); ++f)
        for (int e = 0; e < 3; ++e)
            if (!geom::Clean::CheckOrientation(m, f, e))
                return false;
    return true;
}

} // namespace

class TestWorkers : public QObject
{
    Q_OBJECT
private slots:
    // ---- JoinIdenticalVertex ------------------------------------------------

    void joinIdenticalVertexWeldsUnweldedCube()
    {
        // Id 7 appears in the logged lines and as finishedOne's second argument. The unwelded cube
        // has 36 vertices (untouched cubes keep 36u in the range test), and welding leaves 8, so
        // 28 are removed.
        Mesh mesh = MeshFixtures::unweldedCube(7);
        // Kept to find which original vertex each survivor came from.
        const Mesh before = mesh;
        QVector<Mesh *> list{&mesh};
        JoinIdenticalVertex worker(&list, 0, -1, nullptr);
        QSignalSpy one(&worker, &JoinIdenticalVertex::finishedOne);
        QSignalSpy all(&worker, &JoinIdenticalVertex::finished);
        // Each ignoreMessage must be registered before process() prints the line. QtTest fails the
        // slot if an expected message never arrives, so these pin the exact log text, with the
        // list size and range as passed in.
        QTest::ignoreMessage(QtDebugMsg, "totals: 1\t start: 0\t end: -1");
        QTest::ignoreMessage(QtDebugMsg, "PROCESSING MESH ID: 7");
        QTest::ignoreMessage(QtDebugMsg, "ENDING MESH ID: 7");
        QTest::ignoreMessage(QtDebugMsg, "FINISHED EMITTED");
        worker.process();

        QCOMPARE(one.count(), 1);
        // The first argument is the number removed, 36 - 8 = 28; the second is the mesh id.
        QCOMPARE(one.at(0).at(0).toInt(), 28);
        QCOMPARE(one.at(0).at(1).toUInt(), 7u);
        QCOMPARE(all.count(), 1);
        // finished carries the total over every mesh handled, which is the same single count here.
        QCOMPARE(all.at(0).at(0).toInt(), 28);

        QCOMPARE(mesh.vertexCount, 8u);
        QCOMPARE(mesh.faceCount, 12u);
        QCOMPARE(mesh.vertices.size(), 8);
        QCOMPARE(mesh.faces.size(), 12);
        // A positive volume of 1 shows that welding kept every face and its winding.
        QVERIFY(qAbs(signedVolume(mesh) - 1.0) < 1e-6);

        // The first vertex of each group survives; uvs, tangents and bitangents
        // follow it.
        QVector<int> kept;
        // Collects, in order, the first index of each distinct position; survivors are expected in
        // exactly that order.
        for (int i = 0; i < before.vertices.size(); ++i)
            if (before.vertices.indexOf(before.vertices[i]) == i)
                kept.append(i);
        QCOMPARE(kept.size(), 8);
        QCOMPARE(mesh.uvCount, 8u);
        QCOMPARE(mesh.tangentCount, 8u);
        QCOMPARE(mesh.bitangentCount, 8u);
        for (int k = 0; k < 8; ++k) {
            QCOMPARE(mesh.vertices[k], before.vertices[kept[k]]);
            QCOMPARE(mesh.uvs[k], before.uvs[kept[k]]);
            QCOMPARE(mesh.tangents[k], before.tangents[kept[k]]);
            QCOMPARE(mesh.bitangents[k], before.bitangents[kept[k]]);
        }

        // Geometric vertex normals of the welded cube.
        Mesh expected = mesh;
        // The fixture's normals are computed on the welded result and compared loosely with near,
        // so the two computations may differ in rounding.
        MeshFixtures::addVertexNormals(expected);
        QCOMPARE(mesh.normalCount, 8u);
        for (int k = 0; k < 8; ++k)
            QVERIFY(near(mesh.normals[k], expected.normals[k]));
    }

    void joinIdenticalVertexRanges_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QVector<uint>>("processed");
        // Start is inclusive and end exclusive: 1..3 handles ids 2 and 3. An end of -1 means the
        // end of the list, an end past the list is clipped (2..9 gives ids 3 and 4), and start ==
        // end handles nothing.
        QTest::newRow("whole list, end -1") << 0 << -1 << QVector<uint>{1, 2, 3, 4};
        QTest::newRow("middle") << 1 << 3 << QVector<uint>{2, 3};
        QTest::newRow("empty range") << 2 << 2 << QVector<uint>{};
        QTest::newRow("last, end -1") << 3 << -1 << QVector<uint>{4};
        QTest::newRow("end past the list") << 2 << 9 << QVector<uint>{3, 4};
    }
    void joinIdenticalVertexRanges()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QVector<uint>, processed);
        QVector<Mesh> meshes;
        for (uint id = 1; id <= 4; ++id)
            meshes.append(MeshFixtures::unweldedCube(id));
        // Built only after every append to meshes, so the pointers are not invalidated by a
        // reallocation.
        QVector<Mesh *> list;
        for (Mesh &m : meshes)
            list.append(&m);
        JoinIdenticalVertex worker(&list, start, end, nullptr);
        QSignalSpy one(&worker, &JoinIdenticalVertex::finishedOne);
        QSignalSpy all(&worker, &JoinIdenticalVertex::finished);
        worker.process();
        QVector<uint> ids;
        for (const auto &args : one)
            ids.append(args.at(1).toUInt());
        QCOMPARE(ids, processed);
        QCOMPARE(all.count(), 1);
        // Each handled cube removes 28 vertices, so two handled cubes total 56.
        QCOMPARE(all.at(0).at(0).toInt(), 28 * processed.size());
        for (const Mesh &m : meshes)
            QCOMPARE(m.vertexCount, processed.contains(m.id) ? 8u : 36u);
    }

    void joinIdenticalVertexSkipsDamagedMesh()
    {
        Mesh a = MeshFixtures::unweldedCube(1), broken = MeshFixtures::unweldedCube(2),
             c = MeshFixtures::unweldedCube(3);
        // A face with two corners makes this record damaged. The worker skips it without a
        // finishedOne and goes on to the next mesh.
        broken.faces[3] = QVector<int>{0, 1};
        const Mesh before = broken;
        QVector<Mesh *> list{&a, &broken, &c};
        JoinIdenticalVertex worker(&list, 0, -1, nullptr);
        QSignalSpy one(&worker, &JoinIdenticalVertex::finishedOne);
        QSignalSpy all(&worker, &JoinIdenticalVertex::finished);
        QTest::ignoreMessage(QtDebugMsg, "JoinIdenticalVertex::process() error.");
        worker.process();
        QCOMPARE(one.count(), 2);
        QCOMPARE(one.at(0).at(1).toUInt(), 1u);
        QCOMPARE(one.at(1).at(1).toUInt(), 3u);
        // Only cubes 1 and 3 count, 2 × 28 = 56.
        QCOMPARE(all.at(0).at(0).toInt(), 56);
        QCOMPARE(broken.vertices, before.vertices);
        QCOMPARE(broken.faces, before.faces);
        QCOMPARE(broken.uvs, before.uvs);
    }

    // Lists that do not hold one entry per vertex cannot follow the merge and are
    // cleared; faces that collapse go without being counted.
    void joinIdenticalVertexKeepsListsInStep()
    {
        Geometry g;
        // Vertices 0 and 2 coincide, so the join removes one vertex. Face {0,1,2} then becomes
        // {0,1,0} and is dropped without adding to the total. Face {0,1,3} is renumbered to
        // {0,1,2} because vertex 3 moves down to index 2.
        g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
        g.faces = {{{0, 1, 2}}, {{0, 1, 3}}};
        Mesh mesh = MeshFixtures::toMesh(g);
        MeshFixtures::addVertexAttributes(mesh);
        // Three uvs for four vertices no longer match the vertex list, so the worker clears them
        // instead of remapping them.
        mesh.uvs.resize(3);
        mesh.uvCount = 3;
        QVector<Mesh *> list{&mesh};
        JoinIdenticalVertex worker(&list, 0, -1, nullptr);
        QSignalSpy all(&worker, &JoinIdenticalVertex::finished);
        worker.process();
        QCOMPARE(all.at(0).at(0).toInt(), 1);
        QCOMPARE(mesh.vertexCount, 3u);
        QCOMPARE(mesh.faceCount, 1u);
        QCOMPARE(mesh.faces[0], (QVector<int>{0, 1, 2}));
        QCOMPARE(mesh.uvCount, 0u);
        QVERIFY(mesh.uvs.isEmpty());
        QCOMPARE(mesh.tangentCount, 3u);
        // The tangent list did hold one entry per vertex, so it follows the merge: vertex 2's
        // entry is dropped and vertex 3's moves down to index 2.
        QCOMPARE(mesh.tangents, (QVector<QVector3D>{{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}));
        // Normals are rebuilt per vertex after the join, one for each of the three survivors.
        QCOMPARE(mesh.normalCount, 3u);
    }

    // ---- JoinIdenticalFace ---------------------------------------------------

    void joinIdenticalFace_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("normals");
        // joined is the number of faces removed; normalCount is the expected count of normals
        // afterwards.
        QTest::addColumn<int>("joined");
        QTest::addColumn<uint>("normalCount");
        QTest::newRow("duplicates, no normals") << cubeWithDuplicateFaces() << int(NoNormals) << 2 << 0u;
        QTest::newRow("duplicates, vertex normals") << cubeWithDuplicateFaces() << int(VertexNormals) << 2 << 8u;
        // Face normals follow the faces: 12 remain after 2 duplicates are joined, so the fixture
        // starts with 14 faces. Vertex normals stay at 8 because no vertex is removed.
        QTest::newRow("duplicates, face normals") << cubeWithDuplicateFaces() << int(FaceNormals) << 2 << 12u;
        // The unwelded cube's faces all use different vertex indices, so none is identical to
        // another and all 36 vertex normals stay.
        QTest::newRow("unwelded cube") << MeshFixtures::unweldedCubeGeometry() << int(VertexNormals) << 0 << 36u;
        QTest::newRow("fin") << MeshFixtures::finGeometry() << int(NoNormals) << 0 << 0u;
    }
    void joinIdenticalFace()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, normals);
        QFETCH(int, joined);
        QFETCH(uint, normalCount);
        Mesh mesh = makeMesh(geometry, NormalKind(normals));
        const Mesh before = mesh;
        JoinIdenticalFace worker(&mesh, nullptr);
        QStringList order;
        connect(&worker, &JoinIdenticalFace::updateCounter, this,
                [&order](int n) { order << QStringLiteral("updateCounter %1").arg(n); });
        connect(&worker, &JoinIdenticalFace::finished, this, [&order]() { order << QStringLiteral("finished"); });
        worker.process();
        QCOMPARE(order, (QStringList{QStringLiteral("updateCounter %1").arg(joined), QStringLiteral("finished")}));
        QCOMPARE(mesh.faceCount, uint(geometry.faces.size()) - uint(joined));
        QCOMPARE(mesh.faces.size(), int(mesh.faceCount));
        QCOMPARE(mesh.vertices, before.vertices);
        QCOMPARE(mesh.normalCount, normalCount);
        QCOMPARE(mesh.normals.size(), int(normalCount));
        // After joining, each remaining face's normal still points along its own winding.
        if (NormalKind(normals) == FaceNormals)
            for (int j = 0; j < mesh.faces.size(); ++j)
                QVERIFY(near(mesh.normals[j], MeshFixtures::windingNormal(mesh, j)));
        if (NormalKind(normals) == VertexNormals)
            QCOMPARE(mesh.normals, before.normals);
    }

    void joinIdenticalFaceLogsNonManifoldEdges()
    {
        Mesh mesh = makeMesh(cubeWithDuplicateFaces(), NoNormals);
        JoinIdenticalFace worker(&mesh, nullptr);
        // The adjacency was built before the duplicates went, so their edges
        // still show a third face.
        QTest::ignoreMessage(QtDebugMsg, " Mesh has some not 5-manifold faces, Orientability requires manifoldness");
        // Nothing is asserted after the call: the test passes only if the expected message is
        // printed, since QtTest fails on an ignored message that never came.
        worker.process();
    }

    // ---- NumNonManifold ------------------------------------------------------

    void numNonManifold_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("edges");
        QTest::newRow("cube") << MeshFixtures::cubeGeometry() << 0;
        QTest::newRow("open box") << MeshFixtures::openBoxGeometry() << 0;
        // A fin puts a third face on one edge, giving one non-manifold edge. A second fin moved 3
        // along z shares nothing with the first and adds one more, giving 2.
        QTest::newRow("fin") << MeshFixtures::finGeometry() << 1;
        // The boxes overlap in space but share no edge, so the count is 0. The open box's border
        // edges have one face each and do not count either.
        QTest::newRow("overlapping boxes") << MeshFixtures::overlappingBoxesGeometry() << 0;
        QTest::newRow("two fins") << MeshFixtures::joined(MeshFixtures::finGeometry(),
                                                          MeshFixtures::translated(MeshFixtures::finGeometry(), 0, 0, 3))
                                  << 2;
    }
    void numNonManifold()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, edges);
        Mesh mesh = makeMesh(geometry, NoNormals);
        // Starting from the opposite of the expected outcome means a worker that never wrote the
        // flag fails the final check.
        mesh.marked = edges == 0; // the count decides the flag either way
        const Mesh before = mesh;
        NumNonManifold worker(&mesh, nullptr);
        QStringList order;
        connect(&worker, &NumNonManifold::updateCounter, this,
                [&order](int n) { order << QStringLiteral("updateCounter %1").arg(n); });
        connect(&worker, &NumNonManifold::finished, this, [&order]() { order << QStringLiteral("finished"); });
        // The count is logged with exactly this text before the signals.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("NON MANIFOLD: %1").arg(edges)));
        worker.process();
        QCOMPARE(order, (QStringList{QStringLiteral("updateCounter %1").arg(edges), QStringLiteral("finished")}));
        QCOMPARE(mesh.marked, edges > 0);
        // Only the flag changes: the mesh is not written back.
        QCOMPARE(mesh.vertices, before.vertices);
        QCOMPARE(mesh.faces, before.faces);
        // A record made with NoNormals is still without normals, because nothing is written back.
        QCOMPARE(mesh.normalCount, 0u);
    }

    // ---- RemoveFacesFromNonManofoldedEdges -----------------------------------

    void removeFacesFromNonManifoldEdges_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("normals");
        QTest::addColumn<int>("removed");
        QTest::newRow("fin, no normals") << MeshFixtures::finGeometry() << int(NoNormals) << 1;
        QTest::newRow("fin, vertex normals") << MeshFixtures::finGeometry() << int(VertexNormals) << 1;
        QTest::newRow("cube, vertex normals") << MeshFixtures::cubeGeometry() << int(VertexNormals) << 0;
        QTest::newRow("cube, no normals") << MeshFixtures::cubeGeometry() << int(NoNormals) << 0;
        QTest::newRow("repeated faces") << cubeWithDuplicateFaces() << int(NoNormals) << 2;
    }
    void removeFacesFromNonManifoldEdges()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, normals);
        QFETCH(int, removed);
        Mesh mesh = makeMesh(geometry, NormalKind(normals));
        RemoveFacesFromNonManofoldedEdges worker(&mesh, nullptr);
        QStringList order;
        connect(&worker, &RemoveFacesFromNonManofoldedEdges::updateCounter, this,
                [&order](int n) { order << QStringLiteral("updateCounter %1").arg(n); });
        connect(&worker, &RemoveFacesFromNonManofoldedEdges::finished, this,
                [&order]() { order << QStringLiteral("finished"); });
        worker.process();
        QCOMPARE(order, (QStringList{QStringLiteral("updateCounter %1").arg(removed), QStringLiteral("finished")}));
        // Removal touches faces only, so the vertex count still equals the fixture's positions.
        QCOMPARE(mesh.faceCount, uint(geometry.faces.size() - size_t(removed)));
        QCOMPARE(mesh.vertexCount, uint(geometry.positions.size()));
        // One unit normal per face, on the front side of the face.
        QCOMPARE(mesh.normalCount, mesh.faceCount);
        for (int j = 0; j < mesh.faces.size(); ++j) {
            QVERIFY(qAbs(mesh.normals[j].length() - 1.f) < 1e-5f);
            QVERIFY(QVector3D::dotProduct(mesh.normals[j], MeshFixtures::windingNormal(mesh, j)) > 0.f);
        }
        // Counting again on a copy proves the result has no non-manifold edge left; the first
        // argument of updateCounter is that count.
        Mesh again = mesh;
        NumNonManifold count(&again, nullptr);
        QSignalSpy spy(&count, &NumNonManifold::updateCounter);
        count.process();
        QCOMPARE(spy.at(0).at(0).toInt(), 0);
    }

    void removeFacesKeepsIncomingFaceNormals()
    {
        Mesh mesh = makeMesh(MeshFixtures::finGeometry(), NoNormals);
        // Hand-set values, one per fin face. Exact equality afterwards shows the kept faces'
        // normals were carried over rather than rebuilt, and that the third face is the one
        // removed.
        mesh.normals = {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}};
        mesh.normalCount = 3;
        RemoveFacesFromNonManofoldedEdges worker(&mesh, nullptr);
        worker.process();
        QCOMPARE(mesh.faceCount, 2u);
        QCOMPARE(mesh.normals, (QVector<QVector3D>{{0, 0, 1}, {0, 0, -1}}));
    }

    // ---- InvertFaces and ReorientFacesCoherentely -----------------------------

    void invertFaces_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("normals");
        QTest::addColumn<bool>("negated"); // every vertex in one face: normals exactly reversed
        QTest::newRow("unwelded cube, vertex normals")
            << MeshFixtures::unweldedCubeGeometry() << int(VertexNormals) << true;
        QTest::newRow("cube, vertex normals") << MeshFixtures::cubeGeometry() << int(VertexNormals) << false;
        QTest::newRow("cube, face normals") << MeshFixtures::cubeGeometry() << int(FaceNormals) << false;
        QTest::newRow("cube, no normals") << MeshFixtures::cubeGeometry() << int(NoNormals) << false;
        QTest::newRow("open box, vertex normals") << MeshFixtures::openBoxGeometry() << int(VertexNormals) << false;
    }
    void invertFaces()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, normals);
        QFETCH(bool, negated);
        Mesh mesh = makeMesh(geometry, NormalKind(normals));
        // Attributes are added so the final checks show that uvs and tangents pass through
        // inversion untouched.
        MeshFixtures::addVertexAttributes(mesh);
        const Mesh before = mesh;
        InvertFaces worker(&mesh, nullptr);
        QSignalSpy done(&worker, &InvertFaces::finished);
        worker.process();
        QCOMPARE(done.count(), 1);
        QCOMPARE(mesh.faceCount, before.faceCount);
        QCOMPARE(mesh.vertices, before.vertices);
        for (int j = 0; j < mesh.faces.size(); ++j)
            QVERIFY(near(MeshFixtures::windingNormal(mesh, j), -MeshFixtures::windingNormal(before, j)));
        QCOMPARE(signedVolume(mesh), -signedVolume(before));
        // Normals come out per vertex for every row, including the rows that start with face
        // normals or none.
        verifyNormalsAgreeWithWinding(mesh);
        if (negated)
            for (int i = 0; i < mesh.normals.size(); ++i)
                QVERIFY(near(mesh.normals[i], -before.normals[i]));
        QCOMPARE(mesh.uvs, before.uvs);
        QCOMPARE(mesh.tangents, before.tangents);
    }

    void reorientFaces_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("normals");
        // An expected volume of 0 skips the volume check: the open box encloses nothing.
        QTest::addColumn<double>("volume");
        QTest::newRow("cube, three faces flipped")
            << flippedFaces(MeshFixtures::cubeGeometry(), {3, 6, 11}) << int(VertexNormals) << 1.0;
        // The expected volumes show which side wins. With face 0 flipped, the other eleven are
        // turned to match it and the cube ends inside out at -1; with faces 3, 6 and 11 flipped,
        // face 0 keeps the outward side and the volume is +1.
        QTest::newRow("cube, first face flipped")
            << flippedFaces(MeshFixtures::cubeGeometry(), {0}) << int(NoNormals) << -1.0;
        QTest::newRow("coherent cube") << MeshFixtures::cubeGeometry() << int(VertexNormals) << 1.0;
        QTest::newRow("open box, face normals")
            << flippedFaces(MeshFixtures::openBoxGeometry(), {2, 9}) << int(FaceNormals) << 0.0;
    }
    void reorientFaces()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, normals);
        QFETCH(double, volume);
        Mesh mesh = makeMesh(geometry, NormalKind(normals));
        ReorientFacesCoherentely worker(&mesh, nullptr);
        QSignalSpy done(&worker, &ReorientFacesCoherentely::finished);
        worker.process();
        QCOMPARE(done.count(), 1);
        QVERIFY(coherent(mesh));
        if (volume != 0.0)
            QVERIFY(qAbs(signedVolume(mesh) - volume) < 1e-6);
        // Normals are rebuilt per vertex to agree with the new winding.
        verifyNormalsAgreeWithWinding(mesh);
    }

    // ---- GeneratingNormal ----------------------------------------------------

    void generatingNormal_data()
    {
        QTest::addColumn<Geometry>("geometry");
        QTest::addColumn<int>("normals");
        QTest::newRow("unwelded cube, none") << MeshFixtures::unweldedCubeGeometry() << int(NoNormals);
        QTest::newRow("cube, face normals") << MeshFixtures::cubeGeometry() << int(FaceNormals);
        QTest::newRow("overlapping boxes, vertex normals")
            << MeshFixtures::overlappingBoxesGeometry() << int(VertexNormals);
    }
    void generatingNormal()
    {
        QFETCH(Geometry, geometry);
        QFETCH(int, normals);
        Mesh mesh = makeMesh(geometry, NormalKind(normals));
        // Stale normals are overwritten with one wrong value, so the result must be recomputed
        // rather than kept.
        if (NormalKind(normals) == VertexNormals)
            for (auto &n : mesh.normals)
                n = QVector3D(1, 0, 0);
        GeneratingNormal worker(&mesh, nullptr);
        QSignalSpy done(&worker, &GeneratingNormal::finished);
        worker.process();
        QCOMPARE(done.count(), 1);
        // Whatever normals came in, the result must match the fixture's per-vertex normals on a
        // fresh record, with the faces unchanged.
        Mesh expected = MeshFixtures::toMesh(geometry);
        MeshFixtures::addVertexNormals(expected);
        QCOMPARE(mesh.normalCount, expected.normalCount);
        for (int i = 0; i < mesh.normals.size(); ++i)
            QVERIFY(near(mesh.normals[i], expected.normals[i]));
        QCOMPARE(mesh.faces, expected.faces);
    }

    // ---- CalculateVolume -----------------------------------------------------

    void calculateVolume()
    {
        Mesh mesh = makeMesh(MeshFixtures::cubeGeometry(), NoNormals);
        mesh.name = QStringLiteral("Crate");
        CalculateVolume worker(&mesh, nullptr);
        QSignalSpy done(&worker, &CalculateVolume::finished);
        worker.process();
        QCOMPARE(done.count(), 1);
        // finished carries the mesh's name.
        QCOMPARE(done.at(0).at(0).toString(), QStringLiteral("Crate"));
        // The unit cube's volume is 1.
        QVERIFY(qAbs(mesh.volume - 1.f) < 1e-6f);

        mesh.volume = 5.f; // cached: not recomputed
        // The same worker runs a second time on the same record.
        worker.process();
        QCOMPARE(mesh.volume, 5.f);
    }

    // ---- MeshCopy ------------------------------------------------------------

    void meshCopyCopiesEveryMesh()
    {
        TVK_SCENE::Scene source, destination;
        for (uint id = 1; id <= 3; ++id) {
            Mesh m = MeshFixtures::unweldedCube(id * 10);
            m.name = QStringLiteral("part %1").arg(id);
            m.materialId = id;
            m.scene = &source;
            source.meshes.append(m);
        }
        // Ends at 33 after three copies, so each copied mesh advances the source's id counter by
        // one.
        source.meshIdCounter = 30;
        // The destination must hold as many meshes as the source, or the copy fails with the sizes
        // message.
        destination.meshes.resize(3);
        // Here the end is inclusive: 0..2 copies all three meshes. This differs from
        // JoinIdenticalVertex, whose end is exclusive.
        MeshCopy worker(&source, &destination, 0, 2, nullptr);
        QSignalSpy one(&worker, &MeshCopy::finishedOne);
        QSignalSpy done(&worker, &MeshCopy::finished);
        // Registered before the worker is destroyed at the end of the slot, which prints this
        // line.
        QTest::ignoreMessage(QtDebugMsg, "MeshCopy::~MeshCopy()");
        worker.process();
        QCOMPARE(one.count(), 3);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toString(), QString());
        // finished carries an error text, empty on success, and a success flag.
        QCOMPARE(done.at(0).at(1).toBool(), true);
        QCOMPARE(source.meshIdCounter, 33u);
        for (int i = 0; i < 3; ++i) {
            const Mesh &a = source.meshes[i], &b = destination.meshes[i];
            QCOMPARE(b.id, a.id);
            QCOMPARE(b.name, a.name);
            QCOMPARE(b.materialId, a.materialId);
            // Each copy is rebound to the destination scene, with no nodes and volume set to -1.
            QCOMPARE(b.scene, &destination);
            QCOMPARE(b.vertices, a.vertices);
            QCOMPARE(b.faces, a.faces);
            QCOMPARE(b.normals, a.normals);
            QCOMPARE(b.uvs, a.uvs);
            QCOMPARE(b.uvCount, a.uvCount);
            QVERIFY(b.nodes.isEmpty());
            QCOMPARE(b.volume, -1.f);
        }
    }

    void meshCopyErrors_data()
    {
        QTest::addColumn<int>("destinationSize");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("message");
        QTest::newRow("sizes differ") << 1 << 0 << 1
                                      << "error in copying meshes, meshes size in both scene must be same.";
        // With two meshes the last valid end is 1, so an end of 2 is out of bounds.
        QTest::newRow("end out of bound") << 2 << 0 << 2 << "error in copying meshes, index is out of bound.";
        // A start past the last mesh is reported as out of bounds even though the end is below it,
        // so the bounds check comes before the empty-range rule.
        QTest::newRow("start out of bound") << 2 << 2 << 1 << "error in copying meshes, index is out of bound.";
        QTest::newRow("negative start") << 2 << -1 << 1 << "error in copying meshes, index is out of bound.";
    }

    // An end below the start (the scene copy's end for no meshes is -1) is an
    // empty range, not an error.
    void meshCopyEmptyRange()
    {
        TVK_SCENE::Scene source, destination;
        Mesh m = MeshFixtures::unweldedCube(5);
        m.scene = &source;
        source.meshes.append(m);
        destination.meshes.resize(1);
        MeshCopy worker(&source, &destination, 0, -1, nullptr);
        QSignalSpy one(&worker, &MeshCopy::finishedOne);
        QSignalSpy done(&worker, &MeshCopy::finished);
        worker.process();
        QCOMPARE(one.count(), 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toString(), QString());
        QCOMPARE(done.at(0).at(1).toBool(), true);
        // Nothing was copied: the destination keeps a default id of 0 and the counter does not
        // move.
        QCOMPARE(destination.meshes[0].id, 0u);
        QCOMPARE(source.meshIdCounter, 0u);
    }
    void meshCopyErrors()
    {
        QFETCH(int, destinationSize);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, message);
        TVK_SCENE::Scene source, destination;
        for (uint id = 1; id <= 2; ++id) {
            Mesh m = MeshFixtures::unweldedCube(id);
            m.scene = &source;
            source.meshes.append(m);
        }
        destination.meshes.resize(destinationSize);
        MeshCopy worker(&source, &destination, start, end, nullptr);
        QSignalSpy one(&worker, &MeshCopy::finishedOne);
        QSignalSpy done(&worker, &MeshCopy::finished);
        worker.process();
        QCOMPARE(one.count(), 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toString(), message);
        QCOMPARE(done.at(0).at(1).toBool(), false);
        // On any error no destination mesh receives an id and the counter stays at 0.
        for (const Mesh &m : destination.meshes)
            QCOMPARE(m.id, 0u);
        QCOMPARE(source.meshIdCounter, 0u);
    }

    // ---- damaged records -----------------------------------------------------

    void damagedMeshIsLeftUnchanged_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("signal");
        // Each worker still emits its one signal when it refuses a damaged record.
        for (const char *name : {"GeneratingNormal", "InvertFaces", "ReorientFacesCoherentely", "CalculateVolume"})
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("finished");
        for (const char *name : {"JoinIdenticalFace", "NumNonManifold", "RemoveFacesFromNonManofoldedEdges"})
            QTest::newRow(name) << QString::fromLatin1(name) << QStringLiteral("updateCounter");
    }
    void damagedMeshIsLeftUnchanged()
    {
        QFETCH(QString, worker);
        QFETCH(QString, signal);
        Mesh mesh = MeshFixtures::unweldedCube();
        // Corner 99 lies past the cube's 36 vertices.
        mesh.faces[2][2] = 99;
        // Set beforehand so the final check shows that no worker resets the flag on a record it
        // refused.
        mesh.marked = true;
        const Mesh before = mesh;

        // Held as a plain QObject so one path serves all seven workers; the signal is then found
        // by name.
        std::unique_ptr<QObject> w;
        if (worker == "GeneratingNormal")
            w.reset(new GeneratingNormal(&mesh, nullptr));
        else if (worker == "InvertFaces")
            w.reset(new InvertFaces(&mesh, nullptr));
        else if (worker == "ReorientFacesCoherentely")
            w.reset(new ReorientFacesCoherentely(&mesh, nullptr));
        else if (worker == "CalculateVolume")
            w.reset(new CalculateVolume(&mesh, nullptr));
        else if (worker == "JoinIdenticalFace")
            w.reset(new JoinIdenticalFace(&mesh, nullptr));
        else if (worker == "NumNonManifold")
            w.reset(new NumNonManifold(&mesh, nullptr));
        else
            w.reset(new RemoveFacesFromNonManofoldedEdges(&mesh, nullptr));

        const QMetaObject *mo = w->metaObject();
        int signalIndex = -1;
        // Walks only the class's own methods, from methodOffset on, and keeps the signal whose
        // name matches.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i)
            if (mo->method(i).methodType() == QMetaMethod::Signal && mo->method(i).name() == signal.toLatin1())
                signalIndex = i;
        QVERIFY(signalIndex >= 0);
        // The "2" prefix is what Qt's SIGNAL() macro adds, so QSignalSpy takes the signature
        // string as a signal.
        QSignalSpy spy(w.get(), QByteArray("2") + mo->method(signalIndex).methodSignature());
        // CalculateVolume logs nothing on a damaged record; each of the others logs its error line
        // and the index message.
        if (worker != "CalculateVolume") {
            QTest::ignoreMessage(QtDebugMsg, qPrintable(worker + QStringLiteral("::process() - error")));
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression("indexes outside the vertex list"));
        }
        // Invoked by name because the type is known only at run time; DirectConnection runs it
        // right away on this thread.
        QMetaObject::invokeMethod(w.get(), "process", Qt::DirectConnection);
        QCOMPARE(spy.count(), 1);
        // On refusal the counter reported is 0.
        if (signal == "updateCounter")
            QCOMPARE(spy.at(0).at(0).toInt(), 0);
        QCOMPARE(mesh.vertices, before.vertices);
        QCOMPARE(mesh.faces, before.faces);
        QCOMPARE(mesh.normals, before.normals);
        QCOMPARE(mesh.normalCount, before.normalCount);
        QCOMPARE(mesh.marked, true);
    }

    // ---- why a worker failed -------------------------------------------------

    // A caller that runs a worker itself tells memory that ran out from a record
    // the worker could not work on; either way the mesh stays as it came.
    void workersTellWhyTheyFailed_data()
    {
        QTest::addColumn<QString>("worker");
        QTest::addColumn<int>("fault"); // 0 none, 1 face past the vertices, 2 no memory left
        QTest::addColumn<int>("failure");
        for (const char *name : {"JoinIdenticalVertex", "NumNonManifold", "GeneratingNormal"}) {
            const QString w = QString::fromLatin1(name);
            QTest::newRow(qPrintable(w + QStringLiteral(", sound"))) << w << 0 << int(WorkerFailure::None);
            QTest::newRow(qPrintable(w + QStringLiteral(", damaged"))) << w << 1 << int(WorkerFailure::Other);
            QTest::newRow(qPrintable(w + QStringLiteral(", no memory left")))
                << w << 2 << int(WorkerFailure::OutOfMemory);
        }
    }
    void workersTellWhyTheyFailed()
    {
        QFETCH(QString, worker);
        QFETCH(int, fault);
        QFETCH(int, failure);
        // In a child, whose address space can be capped without touching this one.
        std::fflush(nullptr);
        // The flush before forking keeps buffered output from being written a second time by the
        // child.
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            MeshFixtures::Geometry g;
            // For the memory case, 200000 separate triangles (600000 vertices) make the worker's
            // lists large; the other cases use 4 triangles.
            const int triangles = fault == 2 ? 200000 : 4;
            for (int t = 0; t < triangles; ++t) {
                const float x = float(t);
                g.positions.push_back({x, 0.f, 0.f});
                g.positions.push_back({x + 1.f, 0.f, 0.f});
                g.positions.push_back({x, 1.f, 0.f});
                g.faces.push_back({3 * t, 3 * t + 1, 3 * t + 2});
            }
            Mesh mesh = MeshFixtures::toMesh(g);
            // Corner 99 lies past the 12 vertices of the small record.
            if (fault == 1)
                mesh.faces[1][2] = 99;
            const Mesh before = mesh;
            std::vector<void *> held;
            if (fault == 2) {
                // No more address space, and what the allocator still holds taken in
                // blocks of 1 MB: the worker's lists (megabytes each) cannot be had,
                // while its log lines still can.
                held.reserve(1 << 16);
                struct rlimit cap;
                ::getrlimit(RLIMIT_AS, &cap);
                // The cap is set at platform::mappedBytes(), so new mappings beyond what that
                // reports fail.
                cap.rlim_cur = rlim_t(platform::mappedBytes());
                // Exit code 2 never matches 10 plus a failure value, so a cap that cannot be set
                // fails the parent's check.
                if (::setrlimit(RLIMIT_AS, &cap) != 0)
                    _exit(2);
                // held was reserved beforehand, so push_back does not allocate while blocks are
                // taken; taking stops when malloc fails or the reserve is full.
                while (held.size() < held.capacity())
                    if (void *p = std::malloc(size_t(1) << 20))
                        held.push_back(p);
                    else
                        break;
            }
            WorkerFailure got = WorkerFailure::None;
            if (worker == QLatin1String("JoinIdenticalVertex")) {
                const QVector<Mesh *> list{&mesh};
                JoinIdenticalVertex w(&list, 0, -1, nullptr);
                w.process();
                got = w.failure();
            } else if (worker == QLatin1String("NumNonManifold")) {
                NumNonManifold w(&mesh, nullptr);
                w.process();
                got = w.failure();
            } else {
                GeneratingNormal w(&mesh, nullptr);
                w.process();
                got = w.failure();
            }
            const bool unchanged = mesh.vertices == before.vertices && mesh.faces == before.faces
                                   && mesh.normals == before.normals && mesh.normalCount == before.normalCount;
            // The exit code carries the result: 10 plus the failure value when the worker
            // succeeded, or failed and left the mesh unchanged; 1 when it failed and changed the
            // mesh. _exit skips the child's static teardown.
            _exit(got == WorkerFailure::None || unchanged ? 10 + int(got) : 1);
        }
        int status = 0;
        // The parent waits for that child, requires a normal exit, and expects exactly 10 plus the
        // failure named by the row.
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 10 + failure);
    }
};

// Runs the slots with a non-GUI application object.
QTEST_GUILESS_MAIN(TestWorkers)
#include "test_Workers.moc"
