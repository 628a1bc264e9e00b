/*
 * Tests MTProcess, a pool that runs worker threads with a cap on how many run at once. One group
 * of tests checks the static splitRange helper, which gives the begin or end of one part when a
 * count is split into parts. The other group hands threads to the pool through addThread and calls
 * start(). When start() returns, every thread's completion functor has already run on its context
 * thread. progress reports the fraction of threads done. ProbeWorker writes into a shared Probe
 * how many workers ran at once, in what order they started, and whether peers overlapped. Other
 * workers report through a finished signal that the test connects.
 */
#include "fixtures/MeshFixtures.h"
#include "optimizer/MTProcess.h"
#include "optimizer/workers/GeneratingNormal.h"

#include <QtTest>

#include <QAtomicInt>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace {

// Shared record of what the probe workers did.
struct Probe
{
    // Number of workers currently inside process().
    QAtomicInt running;
    // Highest value running ever reached; raised by the compare-and-swap loop in process().
    QAtomicInt maxRunning;
    // Guards startOrder, which is appended to from several threads.
    QMutex mutex;
    QVector<int> startOrder;
    // Released once by each worker as it starts; peers wait on it to see who else is running.
    QSemaphore started;
    int waitForPeers = 0; // each worker waits (bounded) until this many have started
    // Counts workers that saw waitForPeers starts before the timeout.
    QAtomicInt sawPeers;
};

} // namespace

// A worker that records when it runs and reports through done().
class ProbeWorker : public QObject
{
    Q_OBJECT
public:
    ProbeWorker(Probe *probe, int index) : probe(probe), index(index) {}

signals:
    void done(int index);

public slots:
    void process()
    {
        // fetchAndAdd returns the old value, so adding 1 gives the count including this worker.
        const int now = probe->running.fetchAndAddOrdered(1) + 1;
        int seen = probe->maxRunning.loadAcquire();
        // If another worker raised the maximum between load and swap, the swap fails and the loop
        // reloads; e.g. seen 1, now 2 sets 2, but a reload showing 3 ends the loop.
        while (now > seen && !probe->maxRunning.testAndSetOrdered(seen, now))
            seen = probe->maxRunning.loadAcquire();
        {
            QMutexLocker lock(&probe->mutex);
            probe->startOrder.append(index);
        }
        // Released before waiting, so this worker counts toward its own total as well as its
        // peers'.
        probe->started.release();
        if (probe->waitForPeers > 0) {
            // All peers can only arrive if they really run at the same time.
            if (probe->started.tryAcquire(probe->waitForPeers, 5000)) {
                probe->started.release(probe->waitForPeers);
                probe->sawPeers.fetchAndAddOrdered(1);
            }
        } else {
            // Keeps each worker running briefly so that any overlap shows up in maxRunning.
            QThread::msleep(2);
        }
        // Decremented before done is emitted, so the count has dropped before the pool learns of
        // the completion.
        probe->running.fetchAndAddOrdered(-1);
        emit done(index);
    }

private:
    Probe *probe;
    int index;
};

class TestMTProcess : public QObject
{
    Q_OBJECT

    // Builds n probe threads the way every caller does and hands them to the pool.
    // The functor runs in `context`'s thread; it records the thread it ran in.
    void addProbes(MTProcess &pool, Probe &probe, int n, QObject *context, QVector<QThread *> *functorThreads,
                   QAtomicInt *threadsDestroyed = nullptr, QAtomicInt *workersDestroyed = nullptr)
    {
        for (int i = 0; i < n; ++i) {
            // Threads get no parent; threadsAndWorkersAreReleased checks that each is destroyed
            // anyway once the pool has run.
            QThread *thread = new QThread();
            ProbeWorker *worker = new ProbeWorker(&probe, i);
            worker->moveToThread(thread);
            // Queued, so process() runs in the worker's own thread once that thread's event loop
            // starts.
            connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
            // Runs in context's thread; quitting ends the worker thread's event loop, which
            // finishes the thread.
            connect(worker, &ProbeWorker::done, context, [thread, worker, functorThreads](int) {
                if (functorThreads)
                    functorThreads->append(QThread::currentThread());
                worker->deleteLater();
                thread->quit();
            });
            // A worker ends on its own thread when that thread finishes, beside the others.
            if (threadsDestroyed)
                connect(thread, &QObject::destroyed, this, [threadsDestroyed]() { threadsDestroyed->ref(); },
                        Qt::DirectConnection);
            // Direct connections bump the counter in whichever thread destroys the object, which
            // is why the counters are atomic.
            if (workersDestroyed)
                connect(worker, &QObject::destroyed, this, [workersDestroyed]() { workersDestroyed->ref(); },
                        Qt::DirectConnection);
            pool.addThread(thread);
        }
    }

    // Runs pending deleteLater calls and other posted events, so the workers, which point at a
    // Probe on the test's stack, are gone before that Probe goes out of scope.
    static void flushDeletions()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

private slots:
    // Each row gives the expected size of every part, in order; a part may be empty, as in "9 in
    // 8".
    void splitRange_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("count");
        QTest::addColumn<QVector<int>>("sizes");
        QTest::newRow("10 in 3") << 3 << 10 << QVector<int>{4, 3, 3};
        QTest::newRow("11 in 5") << 5 << 11 << QVector<int>{3, 2, 1, 2, 3};
        QTest::newRow("9 in 8") << 8 << 9 << QVector<int>{2, 1, 0, 1, 1, 1, 1, 2};
        QTest::newRow("5 in 5") << 5 << 5 << QVector<int>{1, 1, 1, 1, 1};
        QTest::newRow("1 in 1") << 1 << 1 << QVector<int>{1};
        QTest::newRow("16 in 8") << 8 << 16 << QVector<int>{2, 2, 2, 2, 2, 2, 2, 2};
    }
    void splitRange()
    {
        QFETCH(int, parts);
        QFETCH(int, count);
        QFETCH(QVector<int>, sizes);
        QVector<int> got;
        for (int i = 0; i < parts; ++i)
            got.append(MTProcess::splitRange(parts, count, false, i) - MTProcess::splitRange(parts, count, true, i));
        QCOMPARE(got, sizes);
        QCOMPARE(MTProcess::splitRange(parts, count, true, 0), 0);
    }

    // For every count up to 60 and every number of parts up to 12 (never more than the count), the
    // parts start at 0, end at n, meet with no gap or overlap, and none has a negative size.
    void splitRangeTiles()
    {
        for (int n = 1; n <= 60; ++n) {
            for (int k = 1; k <= n && k <= 12; ++k) {
                QCOMPARE(MTProcess::splitRange(k, n, true, 0), 0);
                QCOMPARE(MTProcess::splitRange(k, n, false, k - 1), n);
                for (int i = 0; i + 1 < k; ++i)
                    QCOMPARE(MTProcess::splitRange(k, n, false, i), MTProcess::splitRange(k, n, true, i + 1));
                for (int i = 0; i < k; ++i)
                    QVERIFY(MTProcess::splitRange(k, n, false, i) >= MTProcess::splitRange(k, n, true, i));
            }
        }
    }

    // Each of the three workers waits until all three have started, so sawPeers reaching 3 proves
    // they ran at the same time under a limit of 8.
    void threeThreadsRunTogether()
    {
        Probe probe;
        probe.waitForPeers = 3;
        MTProcess pool(8, nullptr);
        int functorsRun = 0;
        QVector<QThread *> functorThreads;
        addProbes(pool, probe, 3, this, &functorThreads);
        QVector<float> progress;
        connect(&pool, &MTProcess::progress, this, [&](float p) {
            progress.append(p);
            functorsRun = functorThreads.size();
        });
        pool.start();
        QCOMPARE(probe.sawPeers.loadAcquire(), 3);
        QCOMPARE(functorThreads.size(), 3);
        QCOMPARE(progress.size(), 3);
        // One progress signal per finished thread: 1/3, 2/3, then 1.
        QVERIFY(qAbs(progress[0] - 1.f / 3.f) < 1e-6f);
        QVERIFY(qAbs(progress[1] - 2.f / 3.f) < 1e-6f);
        QVERIFY(qAbs(progress[2] - 1.f) < 1e-6f);
        QCOMPARE(functorsRun, 3); // the last progress comes after every functor
        flushDeletions();
    }

    // With a limit of 1, only one worker runs at a time and they start in the order they were
    // added.
    void limitOneRunsInOrder()
    {
        Probe probe;
        MTProcess pool(1, nullptr);
        addProbes(pool, probe, 6, this, nullptr);
        pool.start();
        QCOMPARE(probe.maxRunning.loadAcquire(), 1);
        QCOMPARE(probe.startOrder, (QVector<int>{0, 1, 2, 3, 4, 5}));
        flushDeletions();
    }

    // A limit of 0 still runs every thread, one at a time.
    void limitBelowOneStillDrains()
    {
        Probe probe;
        MTProcess pool(0, nullptr);
        addProbes(pool, probe, 3, this, nullptr);
        pool.start();
        QCOMPARE(probe.startOrder.size(), 3);
        QCOMPARE(probe.maxRunning.loadAcquire(), 1);
        flushDeletions();
    }

    // 24 threads under a limit of 3: all of them start, and never more than 3 run together.
    void limitBoundsConcurrency()
    {
        Probe probe;
        MTProcess pool(3, nullptr);
        addProbes(pool, probe, 24, this, nullptr);
        pool.start();
        QCOMPARE(probe.startOrder.size(), 24);
        QVERIFY(probe.maxRunning.loadAcquire() <= 3);
        flushDeletions();
    }

    // With nothing queued the wait must not begin at all.
    void emptyPoolReturnsAtOnce()
    {
        // The timer can only fire while an event loop runs, such as one inside start(); it then
        // aborts the test instead of letting it hang.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, []() { qFatal("MTProcess::start() did not return"); });
        watchdog.start(10000);
        MTProcess pool(8, nullptr);
        QSignalSpy spy(&pool, &MTProcess::progress);
        pool.start();
        pool.start(); // a second call is just as harmless
        watchdog.stop();
        // With no threads added, no progress is emitted.
        QCOMPARE(spy.count(), 0);
    }

    // Fast workers finish before the wait has begun; their completions are queued
    // to this thread and handled inside the wait.
    void threadsFinishingEarlyStillEndTheWait()
    {
        Probe probe;
        MTProcess pool(8, nullptr);
        QVector<QThread *> functorThreads;
        addProbes(pool, probe, 40, this, &functorThreads);
        pool.start();
        QCOMPARE(functorThreads.size(), 40);
        flushDeletions();
    }

    // The context object lives in another running thread, so functors attached to it run there
    // while the other five run here; start() must wait for both sets.
    void functorsRunInTheirContextThread()
    {
        QThread contextThread;
        QObject context;
        context.moveToThread(&contextThread);
        contextThread.start();

        Probe probe;
        MTProcess pool(4, nullptr);
        QVector<QThread *> elsewhere, here;
        addProbes(pool, probe, 5, &context, &elsewhere);
        addProbes(pool, probe, 5, this, &here);
        pool.start();

        QCOMPARE(elsewhere.size(), 5);
        for (QThread *t : elsewhere)
            QCOMPARE(t, &contextThread);
        QCOMPARE(here.size(), 5);
        for (QThread *t : here)
            QCOMPARE(t, QThread::currentThread());

        contextThread.quit();
        contextThread.wait();
        flushDeletions();
    }

    void threadsAndWorkersAreReleased()
    {
        QAtomicInt threadsDestroyed = 0, workersDestroyed = 0;
        {
            Probe probe;
            MTProcess pool(8, nullptr);
            addProbes(pool, probe, 30, this, nullptr, &threadsDestroyed, &workersDestroyed);
            pool.start();
        }
        // The pool is gone once the scope closes; QTRY_COMPARE spins the event loop until all 30
        // deferred deletions have happened or the timeout expires.
        QTRY_COMPARE(threadsDestroyed.loadAcquire(), 30);
        QTRY_COMPARE(workersDestroyed.loadAcquire(), 30);
    }

    // A worker whose step throws catches it, logs it and still reports, so the
    // pool's wait ends and the mesh is left as it was.
    void throwingWorkerStillEndsTheWait()
    {
        TVK_SCENE::Mesh broken = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());
        // Face 4 now points at vertex 99, outside the vertex list, so normal generation fails for
        // this mesh only.
        broken.faces[4][1] = 99;
        const TVK_SCENE::Mesh before = broken;
        TVK_SCENE::Mesh good = MeshFixtures::toMesh(MeshFixtures::cubeGeometry());

        MTProcess pool(8, nullptr);
        int reported = 0;
        for (TVK_SCENE::Mesh *mesh : {&broken, &good}) {
            QThread *thread = new QThread();
            GeneratingNormal *worker = new GeneratingNormal(mesh, nullptr);
            worker->moveToThread(thread);
            connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
            // reported is captured by reference and only changed in this thread, inside start().
            connect(worker, &GeneratingNormal::finished, this, [&reported, thread, worker]() {
                ++reported;
                worker->deleteLater();
                thread->quit();
            });
            pool.addThread(thread);
        }
        QTest::ignoreMessage(QtDebugMsg, "GeneratingNormal::process() - error");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("indexes outside the vertex list"));
        pool.start();
        QCOMPARE(reported, 2);
        // The broken mesh gets no normals and keeps its faces; the good cube gets 8 normals.
        QCOMPARE(broken.normalCount, 0u);
        QCOMPARE(broken.faces, before.faces);
        QCOMPARE(good.normalCount, 8u);
        flushDeletions();
    }

    // Queued threads that an abort discards count as finished, so the wait ends.
    void abortDiscardsQueuedThreads()
    {
        // With a limit of 1, the first worker's functor calls abort(), so the three queued threads
        // never start.
        Probe probe;
        int threadsDestroyed = 0;
        QVector<ProbeWorker *> workers;
        {
            MTProcess pool(1, nullptr);
            for (int i = 0; i < 4; ++i) {
                QThread *thread = new QThread();
                ProbeWorker *worker = new ProbeWorker(&probe, i);
                workers.append(worker);
                worker->moveToThread(thread);
                connect(thread, SIGNAL(started()), worker, SLOT(process()), Qt::QueuedConnection);
                // The pool is captured by reference; it lives until the end of the inner scope,
                // after start() has returned.
                connect(worker, &ProbeWorker::done, this, [&pool, thread](int) {
                    pool.abort();
                    thread->quit();
                });
                connect(thread, &QObject::destroyed, this, [&threadsDestroyed]() { ++threadsDestroyed; },
                        Qt::DirectConnection);
                pool.addThread(thread);
            }
            QSignalSpy spy(&pool, &MTProcess::progress);
            pool.start();
            QCOMPARE(spy.count(), 1);
            QCOMPARE(probe.startOrder, QVector<int>{0});
            // The three discarded threads are destroyed during the abort, while the started one
            // survives until after the pool's scope and the flush.
            QCOMPARE(threadsDestroyed, 3); // the discarded ones go at once
        }
        flushDeletions();
        QTRY_COMPARE(threadsDestroyed, 4);
        // No functor deletes these workers, so the test frees all four itself.
        qDeleteAll(workers);
    }
};

// Builds a QCoreApplication without GUI; the moc include covers the Q_OBJECT classes declared in
// this .cpp.
QTEST_GUILESS_MAIN(TestMTProcess)
#include "test_MTProcess.moc"
