#include "geometry/BoxGrid.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>

namespace {

geom::Box3 boxAt(double x, double y, double z, double size)
{
    return {{x, y, z}, {x + size, y + size, z + size}};
}

// Boxes of mixed sizes, some far larger than the rest, a few touching exactly.
std::vector<geom::Box3> scattered(quint32 seed, int count)
{
    QRandomGenerator rng(seed);
    std::vector<geom::Box3> out;
    for (int i = 0; i < count; ++i) {
        const double size = i % 50 == 0 ? 40.0 : 0.2 + rng.bounded(2.0);
        out.push_back(boxAt(rng.bounded(100.0), rng.bounded(100.0), rng.bounded(3.0), size));
    }
    out.push_back(boxAt(200, 0, 0, 1));
    out.push_back(boxAt(201, 0, 0, 1)); // shares a face with the one before
    return out;
}

std::vector<int> meetingByHand(const std::vector<geom::Box3> &boxes, const std::vector<bool> &active, int i)
{
    std::vector<int> out;
    for (size_t j = 0; j < boxes.size(); ++j)
        if (int(j) != i && active[j] && boxes[size_t(i)].meets(boxes[j]))
            out.push_back(int(j));
    return out;
}

} // namespace

class TestBoxGrid : public QObject
{
    Q_OBJECT
private slots:
    // Every query agrees with testing every pair, also after boxes grow, shrink
    // or leave.
    void meetingMatchesEveryPair_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("count");
        QTest::newRow("few") << 1u << 30;
        QTest::newRow("many") << 2u << 2000;
    }
    void meetingMatchesEveryPair()
    {
        QFETCH(quint32, seed);
        QFETCH(int, count);
        std::vector<geom::Box3> boxes = scattered(seed, count);
        std::vector<bool> active(boxes.size(), true);
        active[3] = false;
        geom::BoxGrid grid(boxes, active);
        QRandomGenerator rng(seed + 100);
        std::vector<int> got;
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < boxes.size(); ++i) {
                grid.meeting(int(i), got);
                std::sort(got.begin(), got.end());
                QCOMPARE(got, active[i] ? meetingByHand(boxes, active, int(i)) : std::vector<int>());
            }
            for (int k = 0; k < count / 10; ++k) {
                const int i = int(rng.bounded(int(boxes.size())));
                if (k % 3 == 0) {
                    active[size_t(i)] = false;
                    grid.remove(i);
                } else {
                    const double size = k % 3 == 1 ? 15.0 : 0.1;
                    boxes[size_t(i)] = boxAt(boxes[size_t(i)].lo[0], boxes[size_t(i)].lo[1], 0, size);
                    grid.update(i, boxes[size_t(i)]);
                }
            }
        }
    }

    // Groups never meet one another, however a group's boxes grow within its
    // hull; boxes that meet, or whose groups' hulls meet, share a group.
    void groupsAreClosedUnderGrowth()
    {
        std::vector<geom::Box3> boxes = {
            boxAt(0, 0, 0, 1), boxAt(1, 1, 1, 1), // corner to corner: one group
            boxAt(0, 1.5, 0, 0.2),                 // meets neither, but their hull
            boxAt(10, 0, 0, 1),                    // alone
            boxAt(20, 0, 0, 1), boxAt(20.5, 0, 0, 1), boxAt(22, 0, 0, 1), // a chain and one apart
            boxAt(0, 0, 0, 1),                     // inactive: a group of its own
        };
        const std::vector<bool> active = {true, true, true, true, true, true, true, false};
        const std::vector<int> group = geom::meetingGroups(boxes, active);
        QCOMPARE(group, (std::vector<int>{0, 0, 0, 1, 2, 2, 3, 4}));
    }
};

QTEST_APPLESS_MAIN(TestBoxGrid)
#include "test_BoxGrid.moc"
