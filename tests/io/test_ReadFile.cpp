// File reading front: path clean-up, work and thumbnail folders, size texts, progress
// relay, project files (round trip and damaged files) and a small model import.
#include "fixtures/StoreFixtures.h"
#include "io/ReadFile.h"
#include "scene/DbManager.h"
#include "scene/Scene.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace StoreFixtures;
using TVK_SCENE::Scene;

class TestReadFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Saves the fixture scene as a project file the way a session does.
    QString saveFixtureProject(const QString &name)
    {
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
    void initTestCase() { QVERIFY(m_dir.isValid()); }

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
        QDir::setCurrent(m_dir.path());
        Scene scene;
        ReadFile reader;
        QString error;
        QVERIFY(!reader.loadProject(input, &scene, error));
        if (cleaned.isEmpty()) {
            QCOMPARE(error, QStringLiteral("Error: file path is empty."));
            QVERIFY(scene.workDir.isEmpty());
            return;
        }
        QCOMPARE(error, QStringLiteral("Error in opening project file!"));
        const QString folder = QFileInfo(cleaned).dir().path();
        QCOMPARE(scene.filePath, cleaned);
        QCOMPARE(scene.fileName, QStringLiteral("chair.old.cbt"));
        QCOMPARE(scene.workDir, folder + "/.chair");
        QCOMPARE(scene.thumbnailDir, folder + "/.chair/thumbnails");
        QVERIFY(QFileInfo(scene.thumbnailDir).isDir());
        QVERIFY(scene.meshes.isEmpty());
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
        QVERIFY2(reader.loadProject("file://" + path("house.cbt"), &scene, error), qPrintable(error));
        QCOMPARE(error, QString());

        // The store cached world matrices and boxes while writing; compare with those.
        QCOMPARE(storeToDatabase(source, path("house_ref.db")), QString());
        const QString diff = compareStoredScene(source, scene);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        QCOMPARE(scene.fileSize, QFileInfo(path("house.cbt")).size());
        QCOMPARE(scene.fileSizeText, ReadFile::fileSizeText(scene.fileSize));
        QVERIFY(!QFile::exists(path(".house/scene.db")));
        QStringList texts;
        for (const auto &args : spy)
            texts << args[1].toString();
        QCOMPARE(texts, QStringList({"Initializing ...", "Preparing temporary dir ...", "Loading file info ...",
                                     "Loading project data ...", "Loading scene data ...", "Scene loaded"}));
        QCOMPARE(spy.last()[0].toFloat(), 1.f);
    }

    void damagedProjectFails_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QCOMPARE(saveFixtureProject("good.cbt"), QString());
        const QByteArray good = readAll(path("good.cbt"));
        QByteArray huge = good;
        huge[0] = char(0x7f);
        QByteArray badHeader = good;
        badHeader[4] = 'q'; // zlib streams start with 0x78

        // An invalid container unpacks to an empty database; its load then fails.
        const QString empty = QStringLiteral("Error in loading material records.");
        QTest::newRow("empty file") << QByteArray() << empty;
        QTest::newRow("not a project") << QByteArray("hello, this is not a project file") << empty;
        QTest::newRow("bad zlib header") << badHeader << empty;
        QTest::newRow("truncated") << good.left(good.size() - 10) << empty;
        QTest::newRow("huge declared size") << huge << empty;
        QTest::newRow("compressed non-database") << qCompress(QByteArray(8192, 'z'), 9)
                                                 << "file is not a database Unable to execute statement";
    }

    void damagedProjectFails()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const QString name = path("damaged.cbt");
        QVERIFY(writeAll(name, file));
        Scene scene;
        ReadFile reader;
        QString text;
        QVERIFY(!reader.loadProject(name, &scene, text));
        QCOMPARE(text, error);
        QVERIFY(scene.root.children.isEmpty());
    }

    void temporaryFileBlocked()
    {
        QCOMPARE(saveFixtureProject("blocked.cbt"), QString());
        QVERIFY(QDir().mkpath(path(".blocked/scene.db"))); // a folder where the database goes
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
        QCOMPARE(execOnDatabase(db, "UPDATE node SET parentId = 4 WHERE id = 1"), QString());
        QString error;
        QVERIFY(DbManager::writeProjectFile(db, path("hostile.cbt"), &error));
        Scene scene;
        ReadFile reader;
        QVERIFY(!reader.loadProject(path("hostile.cbt"), &scene, error));
        QCOMPARE(error, QStringLiteral("Error in loading hierarchy: node id 1 is its own ancestor."));
    }

    void loadModel()
    {
        const QString obj = path("models/tri.obj");
        QVERIFY(QDir().mkpath(path("models")));
        QVERIFY(writeAll(obj, "v 0 0 0\nv 2 0 0\nv 0 3 0\nf 1 2 3\n"));
        Scene scene;
        ReadFile reader;
        QSignalSpy spy(&reader, &ReadFile::loadStatus);
        QString error;
        QVERIFY2(reader.loadModel(obj, &scene, error), qPrintable(error));
        QCOMPARE(scene.fileName, QStringLiteral("tri.obj"));
        QVERIFY(QFileInfo(path("models/.tri/thumbnails")).isDir());
        QVERIFY(scene.root.boxValid);
        QCOMPARE(scene.root.box.max, QVector3D(2, 3, 0));
        QCOMPARE(spy.last()[1].toString(), QStringLiteral("Scene loaded"));
        for (const auto &args : spy) {
            const float p = args[0].toFloat();
            QVERIFY(p >= 0.f && p <= 1.f);
        }

        Scene missing;
        QVERIFY(!reader.loadModel(path("models/none.fbx"), &missing, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(QFileInfo(path("models/.none/thumbnails")).isDir());
    }
};

QTEST_GUILESS_MAIN(TestReadFile)
#include "test_ReadFile.moc"
