// The thumbnail queue: one job at a time, never blocking the caller, signals for
// the busy indicator, cancelling, and releasing its jobs.

#include "ThumbnailTestSupport.h"
#include "core/ProgressBar.h"
#include "fixtures/SceneFixtures.h"
#include "scene/Scene.h"
#include "view/C3DThumbnailProvider.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ThumbnailTestSupport;
using TVK_SCENE::Scene;

namespace {

// The real generator's path comes from a build-time macro.
const QString realGenerator = QStringLiteral(ORV_THUMBNAIL_GENERATOR);

// Scene with `count` cube meshes in a temporary thumbnail folder.
void fillScene(Scene &scene, const QTemporaryDir &dir, int count)
{
    // Thumbnails go under the temporary folder, which is removed when dir goes out of scope.
    scene.thumbnailDir = dir.path();
    SceneFixtures::initRoot(scene);
    for (int i = 0; i < count; ++i)
        SceneFixtures::addCubeMesh(scene, QStringLiteral("cube%1").arg(i), QVector3D(float(i), 0, 0));
}

C3DThumbnailProvider *meshJob(Scene &scene, int meshId, QStringList *log)
{
    // The provider is created with new and has no parent, so the pool or its owner must delete it;
    // the tests watch it with QPointer to see that happen.
    auto *provider = new C3DThumbnailProvider(QSize(512, 512), true, false);
    provider->generateForMesh(scene.getMesh(meshId));
    // Logs "s<id>" on start and "r<id>" on imageReady, so tests can compare the exact order of
    // events as a list.
    QObject::connect(provider, &C3DThumbnailProvider::started, [log, meshId]() { *log << QString("s%1").arg(meshId); });
    QObject::connect(provider, &C3DThumbnailProvider::imageReady,
                     [log](int id, bool) { *log << QString("r%1").arg(id); });
    return provider;
}

} // namespace

class TestThumbnailGeneratorPool : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test: it restores the real generator and a 60-second timeout, because
    // several tests replace the generator with a script.
    void init()
    {
        C3DThumbnailProvider::setGeneratorProgram(realGenerator);
        C3DThumbnailProvider::setGeneratorTimeout(60000);
    }

    void runsJobsOneAfterAnotherWithoutBlocking()
    {
        QTemporaryDir dir;
        Scene scene;
        fillScene(scene, dir, 3);
        ThumbnailGeneratorPool pool;
        QSignalSpy inProgress(&pool, &ThumbnailGeneratorPool::inProgressSignal);
        QSignalSpy ended(&pool, &ThumbnailGeneratorPool::processEndedSignal);
        QStringList log;
        QList<QPointer<C3DThumbnailProvider>> jobs;
        for (int id = 1; id <= 3; ++id) {
            jobs << meshJob(scene, id, &log);
            pool.addProvider(jobs.last());
        }
        // processStart returns how many jobs were queued.
        QCOMPARE(pool.processStart(), 3);
        // The caller gets control back while the first job renders.
        QCOMPARE(log, QStringList{"s1"});
        QVERIFY(pool.isRunning());
        // The end signal comes once, after all three jobs; the long timeout leaves room for the
        // real generator.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        // Starts and reports alternate strictly, so each job starts only after the previous one
        // reported.
        QCOMPARE(log, (QStringList{"s1", "r1", "s2", "r2", "s3", "r3"}));
        // One progress signal is expected per job.
        QCOMPARE(inProgress.count(), 3);
        for (int id = 1; id <= 3; ++id) {
            QVERIFY(QFile::exists(TVK_SCENE::thumbnailPath(*scene.getMesh(id))));
            QVERIFY(!scene.getMesh(id)->thumbnailUrl.isEmpty());
        }
        // The extra wait shows that no second end signal follows, and lets deferred deletions run
        // before the QPointers are checked.
        QTest::qWait(50);
        QCOMPARE(ended.count(), 1);
        for (const auto &job : jobs)
            QVERIFY2(job.isNull(), "reported jobs are released");
    }

    void clearingStopsTheRestWhileTheCurrentJobFinishes()
    {
        QTemporaryDir dir, tools;
        // Each generator run takes about 0.3 s, which leaves time for the queued clearQueue to
        // arrive while job 2 is still running.
        C3DThumbnailProvider::setGeneratorProgram(script(tools, "gen", "sleep 0.3"));
        Scene scene;
        fillScene(scene, dir, 5);
        ThumbnailGeneratorPool pool;
        QSignalSpy ended(&pool, &ThumbnailGeneratorPool::processEndedSignal);
        QStringList log;
        QList<QPointer<C3DThumbnailProvider>> jobs;
        for (int id = 1; id <= 5; ++id) {
            jobs << meshJob(scene, id, &log);
            pool.addProvider(jobs.last());
        }
        // Because the connection is queued, clearQueue runs from the event loop after job 2 has
        // started. Job 2 therefore finishes while jobs 3 to 5 are dropped.
        connect(jobs[1], &C3DThumbnailProvider::started, &pool, &ThumbnailGeneratorPool::clearQueue,
                Qt::QueuedConnection);
        pool.processStart();
        // Two end signals are expected by the time clearing and the current job have both settled.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 10000);
        QCOMPARE(log, (QStringList{"s1", "r1", "s2", "r2"}));
        QCOMPARE(pool.queuedCount(), 0);
        QVERIFY(!pool.isRunning());
        QTest::qWait(50);
        for (const auto &job : jobs)
            QVERIFY(job.isNull());
        // Dropped jobs leave no descriptions behind.
        QCOMPARE(QDir(dir.path()).entryList({"*.json"}, QDir::Files), QStringList());
    }

    // Whoever goes drops its own jobs only, and jobs held back wait instead of
    // being lost: the others run once the hold ends, in their order.
    void holdingAndDroppingKeepOthersJobs()
    {
        QTemporaryDir dir, tools;
        // The generator fails at once, and the expected log shows that a failed job still emits
        // imageReady.
        C3DThumbnailProvider::setGeneratorProgram(script(tools, "gen", "exit 1"));
        Scene scene;
        fillScene(scene, dir, 4);
        ThumbnailGeneratorPool pool;
        QSignalSpy ended(&pool, &ThumbnailGeneratorPool::processEndedSignal);
        QObject leaving, staying;
        QStringList log;
        QList<QPointer<C3DThumbnailProvider>> jobs;
        for (int id = 1; id <= 4; ++id) {
            jobs << meshJob(scene, id, &log);
            // Odd ids (1 and 3) belong to leaving, even ids (2 and 4) to staying.
            jobs.last()->setParent(id % 2 ? &leaving : &staying);
            pool.addProvider(jobs.last());
        }
        {
            // While the Hold lives, processStart queues the jobs without starting any (empty log,
            // not running); the end of this block releases it.
            ThumbnailGeneratorPool::Hold hold(&pool);
            QCOMPARE(pool.processStart(), 4);
            QVERIFY(log.isEmpty());
            // Only the jobs parented to leaving are removed: 4 queued become 2.
            pool.dropJobsOf(&leaving);
            QCOMPARE(pool.queuedCount(), 2);
            QVERIFY(ended.isEmpty());
            QVERIFY(!pool.isRunning());
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QCOMPARE(log, (QStringList{"s2", "r2", "s4", "r4"}));
        // Deletion may be deferred, so the check is retried until jobs 1 and 3 are gone.
        QTRY_VERIFY(jobs[0].isNull() && jobs[2].isNull());
    }

    void startingAnEmptyQueueSignalsNothing()
    {
        ThumbnailGeneratorPool pool;
        QSignalSpy inProgress(&pool, &ThumbnailGeneratorPool::inProgressSignal);
        QSignalSpy ended(&pool, &ThumbnailGeneratorPool::processEndedSignal);
        // An empty queue returns 0 and emits neither the progress signal nor the end signal.
        QCOMPARE(pool.processStart(), 0);
        QCOMPARE(inProgress.count(), 0);
        QCOMPARE(ended.count(), 0);
    }

    void manyJobsWithNothingToRenderDrainWithoutNesting()
    {
        // Jobs that report at once are chained by a loop, not by one nested call
        // each: thousands of them must not exhaust the stack.
        QTemporaryDir dir;
        Scene scene;
        fillScene(scene, dir, 1);
        // With no thumbnail folder, the checks right after processStart expect all 20000 jobs to
        // have reported without any event loop run.
        scene.thumbnailDir.clear();
        ThumbnailGeneratorPool pool;
        QSignalSpy inProgress(&pool, &ThumbnailGeneratorPool::inProgressSignal);
        QSignalSpy ended(&pool, &ThumbnailGeneratorPool::processEndedSignal);
        int reported = 0;
        for (int i = 0; i < 20000; ++i) {
            // Default-constructed providers, unlike meshJob's, with no log connections.
            auto *provider = new C3DThumbnailProvider();
            provider->generateForMesh(scene.getMesh(1));
            connect(provider, &C3DThumbnailProvider::imageReady, [&reported]() { ++reported; });
            pool.addProvider(provider);
        }
        pool.processStart();
        // These are checked straight after processStart, with no waiting.
        QCOMPARE(reported, 20000);
        QCOMPARE(inProgress.count(), 20000);
        QCOMPARE(ended.count(), 1);
    }

    void jobDeletedByItsCreatorDoesNotStallTheQueue()
    {
        QTemporaryDir dir, tools;
        // exec replaces the shell with sleep, so the generator runs for 30 s and never ends within
        // the test on its own.
        C3DThumbnailProvider::setGeneratorProgram(script(tools, "gen", "exec sleep 30"));
        Scene scene;
        fillScene(scene, dir, 2);
        ThumbnailGeneratorPool pool;
        QSignalSpy ended(&pool, &ThumbnailGeneratorPool::processEndedSignal);
        QStringList log;
        C3DThumbnailProvider *first = meshJob(scene, 1, &log);
        C3DThumbnailProvider *second = meshJob(scene, 2, &log);
        pool.addProvider(first);
        pool.addProvider(second);
        pool.processStart();
        // Deleting the running job makes the pool start the next one at once, as the log shows
        // "s2" with no "r1".
        delete first;
        QCOMPARE(log, (QStringList{"s1", "s2"}));
        QPointer<C3DThumbnailProvider> watched(second);
        // The QPointer covers the case where clearQueue has already deleted the second job;
        // deleting a null pointer does nothing.
        pool.clearQueue();
        delete watched.data();
        // The pool must stop running without waiting for the 30-second generator.
        QTRY_VERIFY(!pool.isRunning());
        QVERIFY(ended.count() >= 1);
    }

    void progressBarShowsAndHidesTheIndicator()
    {
        ThumbnailGeneratorPool pool;
        ProgressBar progressBar;
        ThumbnailGeneratorPool::connectProgressBar(&pool, &progressBar);
        QSignalSpy shown(&progressBar, &ProgressBar::indicatorShow);
        QSignalSpy hidden(&progressBar, &ProgressBar::indicatorHide);
        // Emitting the pool's progress signal by hand must show the indicator once, with the fixed
        // label and the command string checked below.
        emit pool.inProgressSignal();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("generating thumbnails ..."));
        QCOMPARE(shown.at(0).at(1).toString(), QStringLiteral("UIClass.stopThumbnailProcessing();"));
        // clearQueue hides the indicator even when nothing was queued.
        pool.clearQueue();
        QCOMPARE(hidden.count(), 1);
    }
};

QTEST_MAIN(TestThumbnailGeneratorPool)
#include "test_ThumbnailGeneratorPool.moc"
