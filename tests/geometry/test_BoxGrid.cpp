#include "geometry/BoxGrid.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <limits>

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

// The groups by the plain rule: unite any two groups whose hulls meet, over and
// over, until no two meet; numbered in order of first appearance.
std::vector<int> groupsByRounds(const std::vector<geom::Box3> &boxes, const std::vector<bool> &active)
{
    const size_t n = boxes.size();
    std::vector<int> owner(n);
    for (size_t i = 0; i < n; ++i)
        owner[i] = int(i);
    for (bool united = true; united;) {
        united = false;
        std::vector<geom::Box3> hull(boxes);
        for (size_t i = 0; i < n; ++i)
            if (active[i])
                for (int k = 0; k < 3; ++k) {
                    geom::Box3 &h = hull[size_t(owner[i])];
                    h.lo[k] = std::min(h.lo[k], boxes[i].lo[k]);
                    h.hi[k] = std::max(h.hi[k], boxes[i].hi[k]);
                }
        for (size_t a = 0; a < n && !united; ++a)
            for (size_t b = a + 1; b < n && !united; ++b)
                if (active[a] && active[b] && owner[a] == int(a) && owner[b] == int(b) && hull[a].meets(hull[b])) {
                    for (int &o : owner)
                        if (o == int(b))
                            o = int(a);
                    united = true;
                }
    }
    std::vector<int> number(n, -1), group(n);
    int next = 0;
    for (size_t i = 0; i < n; ++i) {
        if (number[size_t(owner[i])] < 0)
            number[size_t(owner[i])] = next++;
        group[i] = number[size_t(owner[i])];
    }
    return group;
}

// Layouts where a group's hull takes in one more box at a time: box i is 1 wide
// every 0.75 in x. zigzag: low and high in y by turns, so neighbours never meet,
// and box 1 is tall (it meets 0 and 2). stairs: each box also 0.75 higher, so
// neighbours meet. rising zigzag: the zigzag climbing in z as well, so that
// the hull grows along a diagonal.
std::vector<geom::Box3> cascade(const QString &kind, int count)
{
    std::vector<geom::Box3> out;
    for (int i = 0; i < count; ++i) {
        const double x = 0.75 * i;
        const double rise = kind == QLatin1String("zigzag") ? 0.0 : 0.75 * i;
        const double low = kind == QLatin1String("stairs") ? 0.0 : (i % 2 == 1 && i != 1 ? 1.5 : 0.0);
        const double height = kind != QLatin1String("stairs") && i == 1 ? 2.5 : 1.0;
        out.push_back({{x, low, rise}, {x + 1, low + height, rise + 1}});
    }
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

    // The same groups as uniting hulls round after round, on crowded random boxes
    // of mixed sizes (some far larger, some flat, some inactive) and on cascades.
    void groupsAsRoundsOfUniting_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("spread");
        QTest::addColumn<QString>("kind");
        for (quint32 seed = 1; seed <= 6; ++seed)
            QTest::addRow("random %u", seed) << seed << 40 * int(seed) << 8.0 * seed << QString();
        QTest::newRow("an endless box") << 7u << 200 << 30.0 << QString();
        for (const char *kind : {"zigzag", "stairs", "rising zigzag"})
            QTest::newRow(kind) << 0u << 60 << 0.0 << QString::fromLatin1(kind);
    }
    void groupsAsRoundsOfUniting()
    {
        QFETCH(quint32, seed);
        QFETCH(int, count);
        QFETCH(double, spread);
        QFETCH(QString, kind);
        std::vector<geom::Box3> boxes;
        QRandomGenerator rng(seed);
        if (!kind.isEmpty())
            boxes = cascade(kind, count);
        for (int i = 0; kind.isEmpty() && i < count; ++i) {
            const double size = i % 25 == 0 ? 6.0 : 0.1 + rng.bounded(1.5);
            geom::Box3 b = boxAt(rng.bounded(spread), rng.bounded(spread), rng.bounded(spread / 4), size);
            if (i % 7 == 0)
                b.hi[2] = b.lo[2]; // flat
            boxes.push_back(b);
        }
        if (seed == 7)
            boxes[8].hi[0] = std::numeric_limits<double>::infinity();
        std::vector<bool> active(boxes.size(), true);
        for (size_t i = 5; i < active.size(); i += 13)
            active[i] = false;
        const std::vector<int> expected = groupsByRounds(boxes, active);
        QCOMPARE(geom::meetingGroups(boxes, active), expected);
        // The same with the caller's grid over the boxes, which still answers after.
        geom::BoxGrid grid(boxes, active);
        QCOMPARE(geom::meetingGroups(boxes, active, nullptr, &grid), expected);
        std::vector<int> meeting;
        grid.meeting(0, meeting);
        for (int j : meeting)
            QCOMPARE(expected[size_t(j)], expected[0]);
    }

    // However far the hulls cascade, each group is searched in full once and
    // then only where it grew: the work stays a small multiple of the boxes
    // (uniting round by round took one round, over all boxes, per box).
    void cascadesCostTheirLength_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("count");
        for (const char *kind : {"zigzag", "stairs", "rising zigzag"})
            for (int count : {1000, 8000})
                QTest::addRow("%s, %d", kind, count) << QString::fromLatin1(kind) << count;
    }
    void cascadesCostTheirLength()
    {
        QFETCH(QString, kind);
        QFETCH(int, count);
        const std::vector<geom::Box3> boxes = cascade(kind, count);
        geom::GroupingWork work;
        const std::vector<int> group = geom::meetingGroups(boxes, std::vector<bool>(boxes.size(), true), &work);
        QVERIFY(std::all_of(group.begin(), group.end(), [](int g) { return g == 0; }));
        QVERIFY2(work.searches <= size_t(2 * count), qPrintable(QString::number(work.searches)));
        QVERIFY2(work.looked <= size_t(64 * count), qPrintable(QString::number(work.looked)));
    }
};

QTEST_APPLESS_MAIN(TestBoxGrid)
#include "test_BoxGrid.moc"
