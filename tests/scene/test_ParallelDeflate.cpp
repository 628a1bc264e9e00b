// The project file's block-parallel compression against the plain single pass:
// the same bytes come back through qUncompress (which checks the combined
// checksum), the file is as small within 1 %, small inputs are byte for byte
// qCompress, and the result does not depend on the number of threads.
#include "core/Platform.h"
#include "fixtures/SimplifyFixtures.h"
#include "fixtures/StoreFixtures.h"
#include "scene/DbManager.h"
#include "scene/ParallelDeflate.h"
#include "scene/Scene.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Deterministic inputs of different character: noise (floats of a scanned
// surface), runs of one byte, and an SQLite-like page image of ascending ints.
QByteArray makeInput(const QString &kind, int size)
{
    QByteArray data(size, Qt::Uninitialized);
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        if (kind == QLatin1String("noise"))
            data[i] = char(state);
        else if (kind == QLatin1String("runs"))
            data[i] = char((i / 5000) % 3);
        else
            data[i] = (i % 4 == 3) ? char((i / 4) * 7) : (i % 4 == 2 ? char((i / 4) >> 8) : char(state % 3 == 0));
    }
    return data;
}

QByteArray parallelProject(const QByteArray &data, size_t block, int threads,
                           int maxChain = ParallelDeflate::kMaxChain)
{
    const std::vector<unsigned char> stream = ParallelDeflate::compress(
        reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), 9, block, threads, maxChain);
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    out.append(reinterpret_cast<const char *>(stream.data()), int(stream.size()));
    return out;
}

// The database file a save writes for `kind`: one noisy mesh with its normals
// ("sphere", "grid"), or many small meshes on a node tree ("many").
QByteArray projectDatabase(const QString &kind, const QString &path)
{
    TVK_SCENE::Scene scene;
    if (kind == QLatin1String("many")) {
        StoreFixtures::buildLargeScene(scene, 2000, 8, 0);
    } else {
        const size_t triangles = 60000;
        StoreFixtures::buildOneMeshScene(scene, kind == QLatin1String("grid") ? SimplifyFixtures::noisyGrid(triangles)
                                                                              : SimplifyFixtures::noisySphere(triangles));
    }
    if (!StoreFixtures::storeToDatabase(scene, path).isEmpty())
        return QByteArray();
    return StoreFixtures::readAll(path);
}

// A zlib stream of `data` deflated at `level` in one pass, with `insert` put into
// the deflate data after a sync flush at `cut` (0: no cut). With the restart block
// as `insert`, the data after the cut still matches back across it.
QByteArray handMadeStream(const QByteArray &data, int level, int cut, const QByteArray &insert)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out = QByteArray::fromHex("78da");
    const auto run = [&](const char *from, int length, int flush) {
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(from));
        zs.avail_in = uInt(length);
        int ret;
        do {
            unsigned char buffer[65536];
            zs.next_out = buffer;
            zs.avail_out = sizeof buffer;
            ret = deflate(&zs, flush);
            out.append(reinterpret_cast<const char *>(buffer), int(sizeof buffer - zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    };
    if (cut > 0) {
        run(data.constData(), cut, Z_SYNC_FLUSH);
        out.append(insert);
    }
    run(data.constData() + cut, data.size() - cut, Z_FINISH);
    deflateEnd(&zs);
    const uLong sum = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    char trailer[4];
    qToBigEndian<quint32>(quint32(sum), trailer);
    out.append(trailer, 4);
    return out;
}

QByteArray inflatedOnThreads(const QByteArray &stream, size_t maxOutput, int threads, bool *ok)
{
    QByteArray out;
    *ok = ParallelDeflate::inflateParallel(
        reinterpret_cast<const unsigned char *>(stream.constData()), size_t(stream.size()), maxOutput,
        [&out](const unsigned char *bytes, size_t length) {
            out.append(reinterpret_cast<const char *>(bytes), int(length));
            return true;
        },
        threads);
    return out;
}

// What extractProjectData writes for a container of `data` holding `stream`.
QByteArray extracted(const QByteArray &data, const QByteArray &stream, DbManager::Extract *result)
{
    QTemporaryDir dir;
    QByteArray container(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(data.size()), container.data());
    container.append(stream);
    const QString source = dir.filePath(QStringLiteral("p.cbt"));
    StoreFixtures::writeAll(source, container);
    QFile in(source);
    QFile out(dir.filePath(QStringLiteral("scene.db")));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return QByteArray("(cannot open)");
    *result = DbManager::extractProjectData(in, out);
    out.close();
    return StoreFixtures::readAll(out.fileName());
}

} // namespace

class TestParallelDeflate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The scene records log every node they free.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void matchesSinglePass_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("block");
        const int k = 32 * 1024;
        QTest::newRow("noise, many blocks") << "noise" << 40 * k + 17 << 4 * k;
        QTest::newRow("runs, many blocks") << "runs" << 40 * k << 4 * k;
        QTest::newRow("ints, exact multiple of the block") << "ints" << 64 * k << 8 * k;
        QTest::newRow("ints, one byte over one block") << "ints" << 8 * k + 1 << 8 * k;
        QTest::newRow("ints, default block") << "ints" << 3 * int(ParallelDeflate::kDefaultBlockSize) + 5 << 0;
    }
    void matchesSinglePass()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(int, block);
        const QByteArray data = makeInput(kind, size);
        const size_t blockSize = block > 0 ? size_t(block) : ParallelDeflate::kDefaultBlockSize;
        const QByteArray fast = parallelProject(data, blockSize, 0);
        const QByteArray plain = qCompress(data, 9);
        QCOMPARE(qUncompress(fast), data);
        QCOMPARE(fast.left(6), plain.left(6)); // length, then the level 9 zlib header
        // Each cut costs a flush marker and a fresh block header: a few bytes, which
        // only matter for data that shrinks to almost nothing.
        const int cuts = int((size_t(size) + blockSize - 1) / blockSize);
        QVERIFY2(fast.size() <= plain.size() + plain.size() / 100 + 32 * cuts,
                 qPrintable(QStringLiteral("%1 against %2").arg(fast.size()).arg(plain.size())));
        // Any number of threads writes the same stream.
        QCOMPARE(parallelProject(data, blockSize, 1), fast);
        QCOMPARE(parallelProject(data, blockSize, 3), fast);
    }

    void projectDataUsesIt()
    {
        const QByteArray big = makeInput(QStringLiteral("ints"), 2 * int(ParallelDeflate::kDefaultBlockSize) + 99);
        const QByteArray project = DbManager::compressProjectData(big);
        QCOMPARE(qUncompress(project), big);
        QCOMPARE(qFromBigEndian<quint32>(project.constData()), quint32(big.size()));
        // Up to one block the file is exactly what the single pass writes.
        for (int size : {0, 1, 1000, int(ParallelDeflate::kDefaultBlockSize)}) {
            const QByteArray small = makeInput(QStringLiteral("noise"), size);
            QCOMPARE(DbManager::compressProjectData(small), qCompress(small, 9));
        }
    }

    // The capped chain walk on real project databases: within 1 % of the plain
    // single pass, read back byte for byte, the same with any number of threads, and
    // no larger than the uncapped parallel pass by more than that.
    void projectDatabasesStayClose_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("noisy sphere") << "sphere";
        QTest::newRow("noisy grid") << "grid";
        QTest::newRow("many small meshes") << "many";
    }
    void projectDatabasesStayClose()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray database = projectDatabase(kind, dir.filePath(QStringLiteral("scene.db")));
        QVERIFY(database.size() > 4 * int(ParallelDeflate::kDefaultBlockSize));
        const QByteArray project = DbManager::compressProjectData(database);
        const QByteArray plain = qCompress(database, 9);
        QCOMPARE(qUncompress(project), database);
        QCOMPARE(project.left(6), plain.left(6));
        QVERIFY2(project.size() <= plain.size() + plain.size() / 100,
                 qPrintable(QStringLiteral("%1 against %2").arg(project.size()).arg(plain.size())));
        const QByteArray uncapped = parallelProject(database, ParallelDeflate::kDefaultBlockSize, 0, 0);
        QCOMPARE(qUncompress(uncapped), database);
        QVERIFY(project.size() <= uncapped.size() + uncapped.size() / 100);
        QCOMPARE(parallelProject(database, ParallelDeflate::kDefaultBlockSize, 1), project);
        QCOMPARE(parallelProject(database, ParallelDeflate::kDefaultBlockSize, 8), project);
    }

    // The stream handed over piece by piece is the same stream; a sink that fails
    // stops it.
    void streamedPieceByPiece()
    {
        const QByteArray data = makeInput(QStringLiteral("ints"), 700 * 1024 + 3);
        const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
        for (size_t size : {size_t(0), size_t(1000), size_t(data.size())}) {
            std::vector<unsigned char> streamed;
            int calls = 0;
            QVERIFY(ParallelDeflate::compressTo(bytes, size, 9, [&](const unsigned char *piece, size_t length) {
                ++calls;
                streamed.insert(streamed.end(), piece, piece + length);
                return true;
            }));
            QCOMPARE(streamed, ParallelDeflate::compress(bytes, size, 9));
            QVERIFY(size < ParallelDeflate::kDefaultBlockSize ? calls == 1 : calls > 3);
        }
        int calls = 0;
        QVERIFY(!ParallelDeflate::compressTo(bytes, size_t(data.size()), 9, [&](const unsigned char *, size_t) {
            return ++calls < 3;
        }));
        QCOMPARE(calls, 3);
    }

    // Streams written with restart spots inflate on several threads to the same
    // bytes; every stream that does not check out is refused, and the project reader
    // then inflates it in one pass as before.
    void parallelInflate()
    {
        QByteArray data = makeInput(QStringLiteral("ints"), 3 * int(ParallelDeflate::kRestartInterval));
        data.append(makeInput(QStringLiteral("noise"), int(ParallelDeflate::kRestartInterval) + 999));
        const std::vector<unsigned char> written = ParallelDeflate::compress(
            reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), 9);
        const QByteArray stream(reinterpret_cast<const char *>(written.data()), int(written.size()));
        const QByteArray mark = QByteArray::fromHex("0000ffff000000ffff");
        QCOMPARE(stream.count(mark), 4); // one per restart interval
        bool ok = false;
        for (int threads : {1, 3, 8}) {
            QCOMPARE(inflatedOnThreads(stream, size_t(data.size()), threads, &ok), data);
            QVERIFY(ok);
        }
        DbManager::Extract result = DbManager::Extract::Invalid;
        QCOMPARE(extracted(data, stream, &result), data);
        QCOMPARE(result, DbManager::Extract::Ok);

        // Refused: no restart spot; output above the limit; a damaged run; a cut
        // stream; bytes behind the stream (which must not count as stream when the
        // expansion is bounded); a spot behind which matches still reach back; the
        // mark inside stored data (not between blocks). The reader still gets every
        // good one.
        struct Case
        {
            const char *name;
            QByteArray stream;
            size_t limit;
            bool readable;
        };
        QByteArray damaged = stream;
        damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x21);
        QByteArray storedData = makeInput(QStringLiteral("noise"), 3 << 20);
        storedData.replace(1 << 20, mark.size(), mark);
        const QByteArray plainData = data.left(2 << 20);
        const Case cases[] = {
            {"plain single pass", qCompress(data, 9).mid(4), size_t(data.size()), true},
            {"above the limit", stream, size_t(data.size()) - 1, false},
            {"damaged", damaged, size_t(data.size()), false},
            {"cut short", stream.left(stream.size() - 5), size_t(data.size()), false},
            {"bytes behind the stream", stream + QByteArray(100, 'x'), size_t(data.size()), true},
            {"matches across the spot", handMadeStream(plainData, 9, 1 << 20, QByteArray::fromHex("000000ffff")),
             size_t(plainData.size()), true},
            {"mark in stored data", handMadeStream(storedData, 0, 0, QByteArray()), size_t(storedData.size()), true},
        };
        for (const Case &c : cases) {
            inflatedOnThreads(c.stream, c.limit, 4, &ok);
            QVERIFY2(!ok, c.name);
            const QByteArray &expected = QByteArray(c.name) == "mark in stored data"
                ? storedData
                : (QByteArray(c.name) == "matches across the spot" ? plainData : data);
            if (c.readable) {
                QCOMPARE(extracted(expected, c.stream, &result), expected);
                QCOMPARE(result, DbManager::Extract::Ok);
            }
        }
    }

    // A process out of threads (here: no room for a thread's stack) still saves
    // and opens its project on the calling thread instead of being ended.
    void noThreadToBeHad()
    {
        const QByteArray data = makeInput(QStringLiteral("ints"), 3 * int(ParallelDeflate::kRestartInterval) + 777);
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            // An abort must end this copy, not run the test framework's handler.
            for (int sig : {SIGABRT, SIGSEGV, SIGBUS})
                std::signal(sig, SIG_DFL);
            pthread_attr_t attributes;
            pthread_attr_init(&attributes);
            pthread_attr_setstacksize(&attributes, size_t(1) << 30);
            pthread_setattr_default_np(&attributes);
            const quint64 mapped = platform::mappedBytes();
            struct rlimit limit;
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(mapped) + (rlim_t(96) << 20);
            if (mapped == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(3); // the limit cannot be set here
            try {
                const std::vector<unsigned char> stream = ParallelDeflate::compress(
                    reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()), 9);
                if (stream.empty())
                    _exit(4);
                QByteArray back;
                const bool inflated = ParallelDeflate::inflateParallel(
                    stream.data(), stream.size(), size_t(data.size()), [&back](const unsigned char *bytes, size_t length) {
                        back.append(reinterpret_cast<const char *>(bytes), int(length));
                        return true;
                    });
                _exit(inflated && back == data ? 0 : 5);
            } catch (...) {
                _exit(6); // the failure escaped as an exception
            }
        }
        int status = 0;
        QElapsedTimer clock;
        clock.start();
        pid_t ended = 0;
        while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && clock.elapsed() < 30000)
            QThread::msleep(20);
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            QFAIL("did not finish");
        }
        QVERIFY2(WIFEXITED(status), "ended by a signal");
        if (WEXITSTATUS(status) == 3)
            QSKIP("the address space of a process cannot be limited here");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void corruptionIsDetected()
    {
        const QByteArray data = makeInput(QStringLiteral("ints"), 300 * 1024);
        QByteArray project = parallelProject(data, 64 * 1024, 0);
        project[project.size() - 1] = char(project[project.size() - 1] ^ 0x5a); // checksum byte
        QTest::ignoreMessage(QtWarningMsg, "qUncompress: Z_DATA_ERROR: Input data is corrupted");
        QCOMPARE(qUncompress(project), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestParallelDeflate)
#include "test_ParallelDeflate.moc"
