// The mesh record's face list: it must read and change as a list of index lists
// does, faces of another size than three included, while holding triangles flat.
#include "scene/FaceList.h"
#include "scene/SceneRecords.h"

#include <QtTest>

#include <random>

using TVK_SCENE::FaceList;
using Lists = QVector<QVector<int>>;

Q_DECLARE_METATYPE(Lists)

namespace {

// Applies one random edit to both forms; the plain list of lists is the reference.
void randomEdit(std::mt19937 &rng, FaceList &flat, Lists &plain)
{
    const auto face = [&rng]() {
        static const int sizes[] = {3, 3, 3, 3, 0, 1, 2, 4, 5};
        const int n = sizes[rng() % 9];
        QVector<int> f;
        for (int k = 0; k < n; ++k)
            f.append(int(rng() % 50) - 2);
        return f;
    };
    const int n = plain.size();
    switch (rng() % 9) {
    case 0:
    case 1: {
        const QVector<int> f = face();
        flat.append(f);
        plain.append(f);
        break;
    }
    case 2:
        if (n > 0) {
            const int j = int(rng() % uint32_t(n));
            const QVector<int> f = face();
            flat[j] = f;
            plain[j] = f;
        }
        break;
    case 3:
        if (n > 0) {
            const int j = int(rng() % uint32_t(n));
            if (plain[j].size() > 0) {
                const int k = int(rng() % uint32_t(plain[j].size()));
                flat[j][k] = 7;
                plain[j][k] = 7;
            }
        }
        break;
    case 4:
        if (n > 0) {
            const int j = int(rng() % uint32_t(n));
            const int count = std::min(n - j, int(rng() % 3));
            flat.remove(j, count);
            plain.remove(j, count);
        }
        break;
    case 5: {
        const int j = n > 0 ? int(rng() % uint32_t(n + 1)) : 0;
        const QVector<int> f = face();
        flat.insert(j, f);
        plain.insert(j, f);
        break;
    }
    case 6: {
        const int size = n + int(rng() % 5) - 2;
        if (size >= 0) {
            flat.resize(size);
            plain.resize(size);
        }
        break;
    }
    case 7:
        if (n > 0) {
            const int j = int(rng() % uint32_t(n));
            const int size = int(rng() % 6);
            flat[j].resize(size);
            plain[j].resize(size);
        }
        break;
    default: {
        // A copy changed afterwards leaves the source as it was.
        FaceList copy = flat;
        copy.append(QVector<int>{1, 2, 3, 4});
        if (n > 0)
            copy[0][0] = -5;
        break;
    }
    }
}

} // namespace

class TestFaceList : public QObject
{
    Q_OBJECT

private slots:
    // Every read of the list of lists gives the same answer, after any mix of edits.
    void behavesAsListOfLists_data()
    {
        QTest::addColumn<unsigned>("seed");
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u})
            QTest::newRow(qPrintable(QString::number(seed))) << seed;
    }
    void behavesAsListOfLists()
    {
        QFETCH(unsigned, seed);
        std::mt19937 rng(seed);
        FaceList flat;
        Lists plain;
        for (int step = 0; step < 400; ++step) {
            randomEdit(rng, flat, plain);
            QCOMPARE(flat.size(), plain.size());
            QVERIFY(flat == plain);
            for (int j = 0; j < plain.size(); ++j) {
                const FaceList &view = flat;
                QCOMPARE(view[j].size(), plain[j].size());
                for (int k = 0; k < plain[j].size(); ++k)
                    QCOMPARE(view[j][k], plain[j][k]);
                QCOMPARE(QVector<int>(view.at(j)), plain[j]);
            }
            QCOMPARE(flat.toVector(), plain);
            QCOMPARE(FaceList(plain), flat);
        }
    }

    // The flat array holds the first three indices of every face; a short face
    // repeats its last index (0 when it has none), as the store writes it.
    void flatSlotsOfEveryFace()
    {
        FaceList faces{{4, 5, 6}, {7}, {}, {1, 2}, {8, 9, 10, 11, 12}};
        QCOMPARE(faces.triangleCorners(), (QVector<int>{4, 5, 6, 7, 7, 7, 0, 0, 0, 1, 2, 2, 8, 9, 10}));
        QVERIFY(!faces.allTriangles());
        QCOMPARE(faces.oddFaces(), (QMap<int, int>{{1, 1}, {2, 0}, {3, 2}, {4, 5}}));
        QCOMPARE(faces[4].size(), 5);
        QCOMPARE(faces[4][4], 12);
        faces.makeTriangles();
        QVERIFY(faces.allTriangles());
        QCOMPARE(faces, (Lists{{4, 5, 6}, {7, 7, 7}, {0, 0, 0}, {1, 2, 2}, {8, 9, 10}}));
    }

    // Iteration: reading views, and writing through `auto &` as a list of lists allows.
    void iterationReadsAndWrites()
    {
        FaceList faces{{0, 1, 2}, {3, 4, 5, 6}};
        Lists seen;
        for (const QVector<int> &f : qAsConst(faces))
            seen.append(f);
        QCOMPARE(seen, (Lists{{0, 1, 2}, {3, 4, 5, 6}}));
        for (auto &f : faces)
            std::swap(f[0], f[1]);
        QCOMPARE(faces, (Lists{{1, 0, 2}, {4, 3, 5, 6}}));
        int sum = 0;
        for (int v : faces.at(1))
            sum += v;
        QCOMPARE(sum, 18);
        faces.erase(faces.begin(), faces.begin() + 1);
        QCOMPARE(faces, (Lists{{4, 3, 5, 6}}));
    }

    // Copies share their storage until one of them changes.
    void copiesShareUntilChanged()
    {
        FaceList a;
        for (int i = 0; i < 1000; ++i)
            a.appendTriangle(i, i + 1, i + 2);
        const FaceList b = a;
        QVERIFY(a.isSharedWith(b));
        a[10][1] = -1;
        QVERIFY(!a.isSharedWith(b));
        QCOMPARE(b[10][1], 11);
        QCOMPARE(a[10][1], -1);
    }

    // A record of many triangles costs twelve bytes a face.
    void twelveBytesPerTriangle()
    {
        TVK_SCENE::Mesh mesh;
        mesh.faces.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            mesh.faces.append(QVector<int>{i, i + 1, i + 2});
        QCOMPARE(mesh.faces.heapBytes(), qint64(100000) * 12);
    }
};

QTEST_GUILESS_MAIN(TestFaceList)
#include "test_FaceList.moc"
