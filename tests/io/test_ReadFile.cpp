// File reading front: path clean-up, work and thumbnail folders, size texts, progress
// relay, project files (round trip and damaged files) and a small model import.
#include "fixtures/FileTree.h"
#include "fixtures/StoreFixtures.h"
#include "io/ReadFile.h"
#include "io/WorkFolder.h"
#include "scene/DbManager.h"
#include "scene/Scene.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

#include <memory>
#include <random>

using namespace StoreFixtures;
using TVK_SCENE::Scene;

namespace {

// A zlib stream of `mib` MiB of zeros: about a thousandth of that in size.
QByteArray zeroStream(int mib)
{
    // Zero-initialising the stream leaves zalloc, zfree and opaque null, so deflateInit uses
    // zlib's default allocators; level 9 is the strongest compression.
    z_stream zs{};
    deflateInit(&zs, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    // Each pass feeds the same 1 MiB of zeros, and only the last pass uses Z_FINISH, so the result
    // is one complete stream. The inner loop drains output in 64 KiB pieces until deflate leaves
    // room unused. For example, mib = 256 gives a stream that unpacks to 268435456 bytes.
    for (int i = 0; i < mib; ++i) {
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        zs.avail_in = uInt(zeros.size());
        const int flush = i + 1 == mib ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef *>(chunk.data());
            zs.avail_out = uInt(chunk.size());
            deflate(&zs, flush);
            out.append(chunk.constData(), chunk.size() - int(zs.avail_out));
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

// The fixed seed gives the same bytes on every run. The char cast keeps only the low byte of each
// 32-bit draw, and such bytes barely compress, so they can pad a file without adding much unpacked
// data.
QByteArray noise(int size)
{
    std::mt19937 random(21);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random());
    return bytes;
}

} // namespace

// Both temporary folders are created with the test object and removed with it. Rows that share
// m_dir must clean up what they write.
class TestReadFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // initTestCase points XDG_CACHE_HOME here, so work folders placed under the cache location
    // land inside this folder and can be checked by prefix.
    QTemporaryDir m_cache;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Saves the fixture scene as a project file the way a session does.
    QString saveFixtureProject(const QString &name)
    {
        // The database is only an intermediate step and is removed whether or not packing
        // succeeded. The returned text is the error from either step, and it is empty when both
        // succeeded.
        Scene scene;
        buildStoreScene(scene);
        const QString db = path(name + ".db");
        QString error = storeToDatabase(scene, db);
        if (error.isEmpty())
            DbManager::writeProjectFile(db, path(name), &error);
        QFile::remove(db);
        return error;
    }

private slots:
    void initTestCase()
    {
        // A failure here aborts every test, since all paths are built on these two folders.
        QVERIFY(m_dir.isValid() && m_cache.isValid());
        // Work folders that cannot lie beside their file go under the cache location.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    }

    // Units go up in steps of 1024 and GB is the largest unit. 1048575 / 1024 = 1023.999, which
    // rounds to "1024 KB" rather than moving up to MB. 1310725 / 1048576 = 1.250005, which shows
    // as "1.25 MB". 2 TiB is 2048 GB.
    void fileSizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1048575") << qint64(1048575) << "1024 KB";
        QTest::newRow("1.25 MiB + 5") << qint64(1310725) << "1.25 MB";
        QTest::newRow("5 GiB") << (qint64(5) << 30) << "5 GB";
        QTest::newRow("2 TiB") << (qint64(2) << 40) << "2048 GB";
    }

    void fileSizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ReadFile::fileSizeText(bytes), text);
    }

    // The relay maps a stage fraction f to f * 0.73 + 0.07, so 0.5 becomes 0.435 and 1.0 becomes
    // 0.80. The third argument is optional and is passed on unchanged.
    void relayScalesProgress()
    {
        ReadFile reader;
        QSignalSpy spy(&reader, &ReadFile::loadStatus);
        reader.relayLoadStatus(0.5f, "Processing meshes ...", "m");
        reader.relayLoadStatus(1.f, "done");
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy[0][0].toFloat(), 0.5f * 0.73f + 0.07f);
        QCOMPARE(spy[0][2].toString(), QStringLiteral("m"));
        QCOMPARE(spy[1][0].toFloat(), 1.f * 0.73f + 0.07f);
    }

    // An empty "cleaned" value marks input that reduces to no path at all. The relative row
    // depends on pathCleaning setting the current folder to m_dir. The colon row shows that only
    // the leading scheme is stripped, and the last row shows that %20 is decoded to a blank.
    void pathCleaning_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("cleaned");
        const QString file = path("models/chair.old.cbt");
        QVERIFY(file.startsWith('/'));
        QTest::newRow("plain absolute path") << file << file;
        QTest::newRow("file url") << "file://" + file << file;
        QTest::newRow("url prefix only") << "file:///" << QString();
        QTest::newRow("relative path, against the current folder") << "models/chair.old.cbt" << file;
        QTest::newRow("url, colon in a folder name")
            << "file://" + path("a:b/chair.old.cbt") << path("a:b/chair.old.cbt");
        QTest::newRow("url with an escaped blank")
            << "file://" + m_dir.path() + "/my%20models/chair.old.cbt" << path("my models/chair.old.cbt");
    }

    void pathCleaning()
    {
        QFETCH(QString, input);
        QFETCH(QString, cleaned);
        // This is set on every row because the relative-path row resolves against the current
        // folder.
        QDir::setCurrent(m_dir.path());
        Scene scene;
        ReadFile reader;
        QString error;
        // At this point the file does not exist yet, so the load fails at opening.
        QVERIFY(!reader.loadProject(input, &scene, error));
        if (cleaned.isEmpty()) {
            QCOMPARE(error, QStringLiteral("Error: file path is empty."));
            QVERIFY(scene.workDir.isEmpty());
            return;
        }
        QCOMPARE(error, QStringLiteral("Error in opening project file!"));
        // The path is checked before any folder is made for the file.
        const QString folder = QFileInfo(cleaned).dir().path();
        QVERIFY(scene.workDir.isEmpty());
        QVERIFY(scene.thumbnailDir.isEmpty());
        QVERIFY(!QFileInfo::exists(folder + "/.chair.old.cbt"));
        QVERIFY(scene.meshes.isEmpty());
        // Once the file is there, the cleaned path is the one read.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeAll(cleaned, "not a project"));
        QVERIFY(!reader.loadProject(input, &scene, error));
        QCOMPARE(scene.filePath, cleaned);
        QCOMPARE(scene.fileName, QStringLiteral("chair.old.cbt"));
        // Rows share m_dir, so the file is removed to make the next row start without it.
        QVERIFY(QFile::remove(cleaned));
    }

    void loadProjectRoundTrip()
    {
        QCOMPARE(saveFixtureProject("house.cbt"), QString());
        Scene source;
        buildStoreScene(source);
        Scene scene;
        ReadFile reader;
        QSignalSpy spy(&reader, &ReadFile::loadStatus);
        QString error;
        // Loading through a file URL also exercises path cleaning on the success path.
        QVERIFY2(reader.loadProject("file://" + path("house.cbt"), &scene, error), qPrintable(error));
        QCOMPARE(error, QString());

        // The store cached world matrices and boxes while writing; compare with those.
        QCOMPARE(storeToDatabase(source, path("house_ref.db")), QString());
        const QString diff = compareStoredScene(source, scene);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        // fileSize is the size of the packed .cbt on disk, not of the unpacked database.
        QCOMPARE(scene.fileSize, QFileInfo(path("house.cbt")).size());
        QCOMPARE(scene.fileSizeText, ReadFile::fileSizeText(scene.fileSize));
        // After a successful load the unpacked database is no longer in the work folder.
        QVERIFY(!QFile::exists(path(".house.cbt/scene.db")));
        QStringList texts;
        for (const auto &args : spy)
            texts << args[1].toString();
        // The exact order of status texts is part of the contract. The final progress is exactly
        // 1.0, so the last status does not go through the 0.73 scaling, which would give 0.80.
        QCOMPARE(texts, QStringList({"Initializing ...", "Preparing temporary dir ...", "Loading file info ...",
                                     "Loading project data ...", "Loading scene data ...", "Scene loaded"}));
        QCOMPARE(spy.last()[0].toFloat(), 1.f);
    }

    void damagedProjectFails_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        // A project file is a 4-byte big-endian declared size followed by a zlib stream, the
        // layout qCompress produces. Byte 4 is therefore the first byte of the stream.
        QCOMPARE(saveFixtureProject("good.cbt"), QString());
        const QByteArray good = readAll(path("good.cbt"));
        QByteArray huge = good;
        // Setting the top byte of the declared size makes it at least 0x7f000000 against a file of
        // a few KB.
        huge[0] = char(0x7f);
        QByteArray badHeader = good;
        badHeader[4] = 'q'; // zlib streams start with 0x78

        // The message names what is wrong with the file, not a missing table of the
        // empty database it used to be unpacked into.
        const QString invalid = QStringLiteral("not a valid project file: ");
        QTest::newRow("empty file") << QByteArray()
                                    << invalid + "the file is too short to be a project file.";
        // The first four bytes "hell" are 0x68 0x65 0x6c 0x6c, read big-endian as 1751477356. The
        // 33-byte text minus the 4-byte header leaves 29 compressed bytes.
        QTest::newRow("not a project") << QByteArray("hello, this is not a project file")
                                       << invalid + "its declared size of 1751477356 bytes is out of proportion to "
                                                    "its 29 bytes of compressed data.";
        QTest::newRow("bad zlib header") << badHeader << invalid + "the compressed data is corrupt.";
        // Cutting the last 10 bytes removes the end of the stream and its checksum, which gives
        // "truncated" rather than "corrupt".
        QTest::newRow("truncated") << good.left(good.size() - 10) << invalid + "the compressed data is truncated.";
        QTest::newRow("huge declared size") << huge
                                            << invalid + QStringLiteral("its declared size of %1 bytes is out of "
                                                                        "proportion to its %2 bytes of compressed data.")
                                                             .arg(qFromBigEndian<quint32>(huge.constData()))
                                                             .arg(huge.size() - 4);
        // Both of these rows unpack without error, so the refusal comes from checking the content.
        // An empty payload declares size 0.
        QTest::newRow("compressed non-database") << qCompress(QByteArray(8192, 'z'), 9)
                                                 << invalid + "it holds no scene database.";
        QTest::newRow("empty database") << qCompress(QByteArray(), 9) << invalid + "it holds no scene database.";
    }

    void damagedProjectFails()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const QString name = path("damaged.cbt");
        // Every row writes the same name, so each row overwrites the previous one.
        QVERIFY(writeAll(name, file));
        Scene scene;
        ReadFile reader;
        QString text;
        QVERIFY(!reader.loadProject(name, &scene, text));
        QCOMPARE(text, error);
        // Empty root children show that a failed load leaves no partly built hierarchy.
        QVERIFY(scene.root.children.isEmpty());
        QVERIFY(!QFile::exists(scene.workDir + "/scene.db")); // nothing left behind
    }

    // "a.v1.cbt" and "a.v2.cbt" used to share the work folder ".a" and its database.
    void filesOfOneBaseNameHaveFoldersOfTheirOwn()
    {
        // The work folder is named with a leading dot and the full file name, so files that differ
        // only after the first dot get separate folders.
        QCOMPARE(saveFixtureProject("a.v1.cbt"), QString());
        QCOMPARE(saveFixtureProject("a.v2.cbt"), QString());
        Scene one, two;
        ReadFile first, second;
        QString error;
        QVERIFY2(first.loadProject(path("a.v1.cbt"), &one, error), qPrintable(error));
        QVERIFY2(second.loadProject(path("a.v2.cbt"), &two, error), qPrintable(error));
        QCOMPARE(one.workDir, path(".a.v1.cbt"));
        QCOMPARE(two.workDir, path(".a.v2.cbt"));
        QCOMPARE(two.thumbnailDir, path(".a.v2.cbt/thumbnails"));
    }

    // A file open twice in one program gets two folders: the second under the cache
    // location. The folder stays held for as long as the session keeps it.
    void oneFileOpenTwice()
    {
        QCOMPARE(saveFixtureProject("twice.cbt"), QString());
        Scene one, two;
        // A unique_ptr lets the first reader be destroyed partway through while the second is
        // still alive.
        auto first = std::make_unique<ReadFile>();
        ReadFile second;
        QString error;
        QVERIFY2(first->loadProject(path("twice.cbt"), &one, error), qPrintable(error));
        QVERIFY2(second.loadProject(path("twice.cbt"), &two, error), qPrintable(error));
        QCOMPARE(one.workDir, path(".twice.cbt"));
        // While the first reader holds the folder beside the file, the second load falls back to
        // the cache location.
        QVERIFY2(two.workDir.startsWith(m_cache.path() + '/'), qPrintable(two.workDir));
        QVERIFY(QFileInfo(two.thumbnailDir).isDir());

        // takeWorkFolder moves the folder's hold out of the reader. Destroying the reader
        // therefore does not release it, and the third load must use another folder.
        std::unique_ptr<WorkFolder> kept = first->takeWorkFolder();
        first.reset();
        Scene three;
        QVERIFY2(ReadFile().loadProject(path("twice.cbt"), &three, error), qPrintable(error));
        QVERIFY(three.workDir != one.workDir);
        // Only after the taken folder is dropped can a new load claim the folder beside the file
        // again.
        kept.reset();
        Scene four;
        QVERIFY2(ReadFile().loadProject(path("twice.cbt"), &four, error), qPrintable(error));
        QCOMPARE(four.workDir, one.workDir);

        // A folder beside the file that is a link is not followed.
        QVERIFY(QFile::link(m_cache.path(), path(".linked.cbt")));
        QCOMPARE(saveFixtureProject("linked.cbt"), QString());
        Scene five;
        QVERIFY2(ReadFile().loadProject(path("linked.cbt"), &five, error), qPrintable(error));
        QVERIFY(five.workDir != path(".linked.cbt"));
    }

    void temporaryFileBlocked()
    {
        QCOMPARE(saveFixtureProject("blocked.cbt"), QString());
        // A directory at the database's path makes opening the temporary file for writing fail.
        // filePath is still set because the path was cleaned before the work folder was used.
        QVERIFY(QDir().mkpath(path(".blocked.cbt/scene.db"))); // a folder where the database goes
        Scene scene;
        ReadFile reader;
        QString error;
        QVERIFY(!reader.loadProject(path("blocked.cbt"), &scene, error));
        QCOMPARE(error, QStringLiteral("Error in opening temporary file to write!"));
        QCOMPARE(scene.filePath, path("blocked.cbt"));
    }

    void hostileProjectFails()
    {
        Scene source;
        buildStoreScene(source);
        const QString db = path("hostile.db");
        QCOMPARE(storeToDatabase(source, db), QString());
        // Making node 1's parent node 4 forms a cycle in the stored hierarchy. writeProjectFile
        // packs it without checking it, so only the loader detects it.
        QCOMPARE(execOnDatabase(db, "UPDATE node SET parentId = 4 WHERE id = 1"), QString());
        QString error;
        QVERIFY(DbManager::writeProjectFile(db, path("hostile.cbt"), &error));
        Scene scene;
        ReadFile reader;
        QVERIFY(!reader.loadProject(path("hostile.cbt"), &scene, error));
        QCOMPARE(error, QStringLiteral("Error in loading hierarchy: node id 1 is its own ancestor."));
        // The temporary database is removed on this failure too.
        QVERIFY(!QFile::exists(scene.workDir + "/scene.db"));
    }

    // A file may not unpack out of proportion to its compressed stream, whatever it
    // declares: a file of a few MB cannot need GBs, and bytes behind the stream do
    // not count. Each of these used to fill the database with the whole 256 MiB and
    // leave it behind. The temporary database goes, and events are handled meanwhile.
    void oversizedProjectRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        const QByteArray zeros = zeroStream(256);
        const QByteArray junk = noise(4 << 20);
        // This builds a project file by hand: 4 bytes of declared size, big-endian, followed by
        // any body.
        const auto container = [](quint32 declared, const QByteArray &body) {
            QByteArray file(4, Qt::Uninitialized);
            qToBigEndian<quint32>(declared, file.data());
            return file + body;
        };
        const QString invalid = QStringLiteral("not a valid project file: ");
        const QString declared = QStringLiteral("its declared size of %1 bytes is out of proportion to its %2 bytes "
                                                "of compressed data.");
        // 4294967295 declared against a few MB is refused from the header alone. The second row
        // declares its true size, showing that the bound is on the ratio, not on honesty. The
        // third row's noise raises the compressed byte count enough to pass the header check, so
        // its refusal comes while unpacking, and only the start of that message is compared.
        QTest::newRow("a few MB declaring 4 GiB")
            << container(0xffffffffu, zeros + junk)
            << invalid + declared.arg(0xffffffffu).arg(zeros.size() + junk.size());
        QTest::newRow("a true stream of 256 MiB of zeros")
            << container(256u << 20, zeros) << invalid + declared.arg(256u << 20).arg(zeros.size());
        QTest::newRow("padded behind the stream")
            << container(256u << 20, zeros + junk) << invalid + "its data expands out of proportion";
    }

    void oversizedProjectRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const QString name = path("oversized.cbt");
        QVERIFY(writeAll(name, file));
        // This frees the multi-MB buffer before the load so the row does not hold two copies.
        file.clear();
        Scene scene;
        ReadFile reader;
        QString text;
        int ticks = 0;
        // loadProject runs on this thread, so the timer can only tick if the loader handles events
        // while unpacking.
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&ticks]() { ++ticks; });
        timer.start(5);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!reader.loadProject(name, &scene, text));
        const qint64 took = clock.elapsed();
        QVERIFY2(text.startsWith(error), qPrintable(text));
        QVERIFY(!QFile::exists(scene.workDir + "/scene.db"));
        // Unpacking what the bound allows takes a while; the interface goes on meanwhile.
        if (took >= 100)
            QVERIFY2(ticks > 0, qPrintable(QStringLiteral("no event handled in %1 ms").arg(took)));
    }

    void loadModel()
    {
        const QString obj = path("models/tri.obj");
        QVERIFY(QDir().mkpath(path("models")));
        // The triangle's vertices are (0,0,0), (2,0,0) and (0,3,0), so the root box must reach a
        // maximum of (2, 3, 0).
        QVERIFY(writeAll(obj, "v 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n"));
        Scene scene;
        ReadFile reader;
        QSignalSpy spy(&reader, &ReadFile::loadStatus);
        QString error;
        QVERIFY2(reader.loadModel(obj, &scene, error), qPrintable(error));
        QCOMPARE(scene.fileName, QStringLiteral("tri.obj"));
        // A model also gets a dot-named work folder with thumbnails beside it.
        QVERIFY(QFileInfo(path("models/.tri.obj/thumbnails")).isDir());
        QVERIFY(scene.root.boxValid);
        QCOMPARE(scene.root.box.max, QVector3D(2, 3, 0));
        QCOMPARE(spy.last()[1].toString(), QStringLiteral("Scene loaded"));
        // Every progress value, scaled or final, must stay within 0 to 1.
        for (const auto &args : spy) {
            const float p = args[0].toFloat();
            QVERIFY(p >= 0.f && p <= 1.f);
        }

        Scene missing;
        error.clear();
        QVERIFY(!reader.loadModel(path("models/none.fbx"), &missing, error));
        QCOMPARE(error, "Error in loading file: the file \"" + path("models/none.fbx") + "\" does not exist.");
        // A missing model fails before any work folder is made for it.
        QVERIFY(!QFileInfo::exists(path("models/.none.fbx")));
    }

    // A load that fails leaves the file's folder as it found it: it takes back the
    // work folder, its "thumbnails" and any folder above them that it made, and
    // nothing that was there before. A path that names no file fails before
    // anything is made.
    void failedLoadTakesBackOnlyWhatItMade_data()
    {
        QTest::addColumn<QString>("file");       // relative to the row's folder
        QTest::addColumn<QByteArray>("content"); // written when not null
        QTest::addColumn<QStringList>("before"); // made first: folders end in "/"
        QTest::addColumn<QString>("error");      // the start of the error text
        const QString invalid = QStringLiteral("not a valid project file: ");
        QTest::newRow("missing file") << "a.cbt" << QByteArray() << QStringList() << "Error in opening project file!";
        QTest::newRow("missing folder and file")
            << "gone/deeper/a.obj" << QByteArray() << QStringList() << "Error in loading file: the file \"";
        // This target is a directory that existed before, so the load fails and must leave it in
        // place.
        QTest::newRow("a folder") << "models" << QByteArray() << QStringList{"models/"}
                                  << "Error in loading file: \"";
        QTest::newRow("damaged project") << "a.cbt" << QByteArray("not a project") << QStringList() << invalid;
        // These rows have work-folder contents that predate the load. The failed load must remove
        // none of them, with or without thumbnails present.
        QTest::newRow("damaged project, its work folder there before")
            << "a.cbt" << QByteArray("not a project")
            << QStringList{".a.cbt/", ".a.cbt/thumbnails/", ".a.cbt/thumbnails/1.png"} << invalid;
        QTest::newRow("damaged project, work folder without thumbnails")
            << "a.cbt" << QByteArray("not a project") << QStringList{".a.cbt/", ".a.cbt/notes.txt"} << invalid;
        // An extension no importer accepts is refused with a loading error.
        QTest::newRow("refused model") << "a.nomodel" << QByteArray("hello") << QStringList()
                                       << "Error in loading file: ";
    }

    void failedLoadTakesBackOnlyWhatItMade()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, before);
        QFETCH(QString, error);
        // Each row gets its own temporary folder, so listings are not affected by other rows.
        QTemporaryDir dir;
        const QString target = dir.filePath(file);
        for (const QString &entry : before) {
            if (entry.endsWith('/'))
                QVERIFY(QDir().mkpath(dir.filePath(entry)));
            else
                QVERIFY(writeAll(dir.filePath(entry), "kept"));
        }
        // QByteArray() is null but a literal is not, which is how rows mark "no file written".
        if (!content.isNull())
            QVERIFY(writeAll(target, content));
        // Taking the snapshot after setup means only changes made by the load itself show as
        // differences.
        const QStringList listed = filetree::list(dir.path());

        Scene scene;
        ReadFile reader;
        QString text;
        // The extension chooses the entry point: .cbt goes to loadProject and every other
        // extension goes to loadModel.
        const bool ok = file.endsWith(".cbt") ? reader.loadProject(target, &scene, text)
                                               : reader.loadModel(target, &scene, text);
        QVERIFY(!ok);
        QVERIFY2(text.startsWith(error), qPrintable(text));
        QCOMPARE(filetree::list(dir.path()), listed);
        // After a failure the reader holds no work folder to hand over.
        QVERIFY(!reader.takeWorkFolder());
        QVERIFY(scene.workDir.isEmpty());
    }
};

// The GUI-less main creates a core application, which provides the event loop used by the timer
// test. The moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestReadFile)
#include "test_ReadFile.moc"
