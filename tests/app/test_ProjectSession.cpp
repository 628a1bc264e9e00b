// Projects and sessions as the interface drives them through UIConnector: new,
// open, save, export and close with their messages, and the panels' data.

#include "AppTestSupport.h"

#include "app/models/NodeGridViewModel.h"
#include "app/models/OutlinerTreeModel.h"
#include "view/C3DThumbnailProvider.h"
#include "view/ThumbnailGeneratorPool.h"
#include "fixtures/OptimizerFixtures.h"
#include "io/ReadFile.h"
#include "io/WorkFolder.h"
#include "scene/NodeOperations.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QPointer>
#include <QProcess>
#include <QUrl>

namespace {

// A thumbnail generator that never writes an image; empty when it could not be written.
QString stubGenerator(const AppHarness &h)
{
    const QString generator = h.path(QStringLiteral("gen.sh"));
    QFile script(generator);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write("#!/bin/sh\nexit 1\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    return generator;
}

} // namespace

class TestProjectSession : public QObject
{
    Q_OBJECT

private slots:
    void newProjectFillsPanelsAndStartsHistory()
    {
        AppHarness h;
        QSignalSpy tree(uiConnector, &UIConnector::updateNodeTreeData);
        QSignalSpy fileData(uiConnector, &UIConnector::updateFileData);
        QSignalSpy selected(uiConnector, &UIConnector::updateNodeTreeSelected);
        QSignalSpy attribute(uiConnector, &UIConnector::updateNodeAttribute);
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        QVERIFY(h.session());
        QCOMPARE(currentScene, h.scene());
        QCOMPARE(tree.count(), 1);
        auto *model = tree.last().at(0).value<OutlinerTreeModel *>();
        QVERIFY(model);
        QCOMPARE(model->rowCount(), int(h.scene()->nodeCount));
        QCOMPARE(fileData.count(), 1);
        QCOMPARE(fileData.last().at(0).toString(), QStringLiteral("cubes.obj"));
        QCOMPARE(fileData.last().at(7).toString(), QStringLiteral("3")); // meshes
        QCOMPARE(fileData.last().at(14).toString(), QString::number(h.scene()->minMeshVertices));
        QCOMPARE(selected.last().at(0).toInt(), 1);
        QCOMPARE(selectedNodeId, 1);
        QCOMPARE(attribute.last().at(0).toBool(), false);
        QCOMPARE(attribute.last().at(1).toUInt(), 1u);
        QCOMPARE(h.historyNames(), QStringList{QStringLiteral("File Opened")});
        QVERIFY(!historyManager->undo());
        QVERIFY(crashReportSceneInfo.contains(QStringLiteral("cubes.obj")));
    }

    // A file that cannot be read leaves the open project as it was: the same
    // session and scene, its history at the same record, its unsaved changes, and
    // panels that were never emptied (the 3D view only lets go of what it showed).
    // Without a project open, none is made.
    void failedLoadKeepsTheOpenProject_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("isProject");
        QTest::addColumn<bool>("withProject");
        QTest::newRow("open a missing project") << "missing.cbt" << QByteArray() << true << true;
        QTest::newRow("open what is not a project") << "letter.cbt" << QByteArray("Dear reader,\n") << true << true;
        QTest::newRow("import a missing model") << "absent.obj" << QByteArray() << false << true;
        QTest::newRow("import what is not a model") << "noise.ply" << QByteArray("not a polygon file\n") << false << true;
        QTest::newRow("open a missing project, none open") << "missing.cbt" << QByteArray() << true << false;
    }

    void failedLoadKeepsTheOpenProject()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, isProject);
        QFETCH(bool, withProject);
        AppHarness h;
        if (!content.isEmpty()) {
            QFile file(h.path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        if (withProject) {
            QVERIFY(uiConnector->newProject(h.cubes(2)));
            QVERIFY(uiConnector->soInvertFaces(h.scene()->meshes[0].id));
            QVERIFY(h.session()->hasUnsavedChanges());
        }
        ProjectSession *session = h.session();
        TVK_SCENE::Scene *scene = h.scene();
        const QStringList history = h.historyNames();
        const int record = historyManager->currentIndex();
        QSignalSpy tree(uiConnector, &UIConnector::updateNodeTreeData);
        QSignalSpy previewer(uiConnector, &UIConnector::clearPreviewer);
        QSignalSpy restored(uiConnector, &UIConnector::restorePreviewer);
        QSignalSpy unsaved(uiConnector, &UIConnector::unsavedChangesChanged);

        // While the file is read, the work set aside still counts as unsaved (an
        // update that would quit the program asks first).
        QVector<bool> unsavedWhileReading;
        const QMetaObject::Connection reading = connect(progressBar, &ProgressBar::show, this, [&] {
            unsavedWhileReading << h.objects->projects()->hasUnsavedWork();
        });
        const QString file = h.path(name);
        QVERIFY(!(isProject ? uiConnector->openProject(file) : uiConnector->newProject(file)));
        disconnect(reading);
        if (!unsavedWhileReading.isEmpty())
            QCOMPARE(unsavedWhileReading, QVector<bool>(unsavedWhileReading.size(), withProject));
        QVERIFY2(h.lastMessage().startsWith(QStringLiteral("Error in loading file! (")), qPrintable(h.lastMessage()));
        QCOMPARE(h.lastType(), 3);
        QCOMPARE(h.lastButton(), QStringLiteral("CLOSE"));

        QCOMPARE(h.session(), session);
        QCOMPARE(h.scene(), scene);
        QCOMPARE(currentScene, scene);
        QCOMPARE(h.historyNames(), history);
        QCOMPARE(historyManager->currentIndex(), record);
        QCOMPARE(uiConnector->hasUnsavedChanges(), withProject);
        QCOMPARE(h.objects->projects()->hasUnsavedWork(), withProject);
        QVERIFY(tree.isEmpty());
        // The 3D view alone was emptied before the read, and is handed back.
        QCOMPARE(previewer.count(), withProject ? 1 : 0);
        QCOMPARE(restored.count(), withProject ? 1 : 0);
        QVERIFY(unsaved.isEmpty());
        if (withProject) {
            // Still the user's project: its history takes them back to the file as opened.
            QVERIFY(historyManager->undo());
            QCOMPARE(h.historyNames(), history);
        } else {
            const int shown = h.messages.count();
            QVERIFY(!uiConnector->soInvertFaces());
            QCOMPARE(h.messages.count(), shown);
        }
        QVERIFY(uiConnector->newProject(h.cubes(1)));
    }

    // Thumbnails still queued for the open project are made once a file that could
    // not be read has left it open; the session of that file took nothing away.
    void failedLoadKeepsTheQueuedThumbnails()
    {
        AppHarness h;
        const QString generator = stubGenerator(h);
        QVERIFY(!generator.isEmpty());
        C3DThumbnailProvider::setGeneratorProgram(generator);
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        QSignalSpy started(thumbnailPool, &ThumbnailGeneratorPool::inProgressSignal);
        QVERIFY(uiConnector->updateAssetManager(1));
        QCOMPARE(started.count(), 1);
        QCOMPARE(thumbnailPool->queuedCount(), 2);

        QVERIFY(!uiConnector->newProject(h.path(QStringLiteral("missing.obj"))));
        QTRY_VERIFY_WITH_TIMEOUT(thumbnailPool->queuedCount() == 0 && !thumbnailPool->isRunning(), 20000);
        C3DThumbnailProvider::setGeneratorProgram(QString());
        QCOMPARE(started.count(), 3);
    }

    // Opening the file that is open: while it is read the open session holds the
    // folder beside it, so the new one is given one in the cache; once the old one
    // has gone the new one works beside the file, and nothing is left in the cache.
    void reopeningTheOpenFileLeavesNothingInTheCache_data()
    {
        QTest::addColumn<bool>("isProject");
        QTest::newRow("project") << true;
        QTest::newRow("model") << false;
    }

    void reopeningTheOpenFileLeavesNothingInTheCache()
    {
        QFETCH(bool, isProject);
        AppHarness h;
        QString file = h.cubes(2, QStringLiteral("again.obj"));
        QVERIFY(uiConnector->newProject(file));
        if (isProject) {
            file = h.path(QStringLiteral("again.cbt"));
            QVERIFY(uiConnector->saveProject(file));
        }
        const auto reopen = [&] { return isProject ? uiConnector->openProject(file) : uiConnector->newProject(file); };
        if (isProject)
            QVERIFY(reopen());
        const QString beside = WorkFolder::besideFolder(file);
        QCOMPARE(h.scene()->workDir, beside);
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/work");
        const QStringList ours{QFileInfo(file).fileName() + QStringLiteral("-*")};

        QStringList inCache;
        const QMetaObject::Connection reading = connect(progressBar, &ProgressBar::show, this, [&] {
            if (inCache.isEmpty())
                inCache = QDir(cache).entryList(ours, QDir::Dirs);
        });
        QVERIFY(reopen());
        disconnect(reading);
        QCOMPARE(inCache.size(), 1);
        QCOMPARE(h.scene()->workDir, beside);
        QCOMPARE(h.scene()->thumbnailDir, beside + QStringLiteral("/thumbnails"));
        QVERIFY(QFileInfo(h.scene()->thumbnailDir).isDir());
        QCOMPARE(QDir(cache).entryList(ours, QDir::Dirs), QStringList());
        QVERIFY(uiConnector->closeProject());
        QCOMPARE(QDir(cache).entryList(ours, QDir::Dirs), QStringList());
    }

    // Only once the new file has loaded does the old project go, and with it what
    // only it had put in the panels; the history starts again with the new file.
    void loadReplacesTheOpenProjectOnceRead()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QVERIFY(uiConnector->soInvertFaces(h.scene()->meshes[0].id));
        QPointer<ProjectSession> old = h.session();
        QSignalSpy previewer(uiConnector, &UIConnector::clearPreviewer);
        QSignalSpy quality(uiConnector, &UIConnector::mqUpdateGridViewModel);
        QSignalSpy unsaved(uiConnector, &UIConnector::unsavedChangesChanged);
        QVERIFY(uiConnector->newProject(h.cubes(3, QStringLiteral("three.obj"))));
        QVERIFY(!old);
        QCOMPARE(h.scene()->meshes.size(), 3);
        QCOMPARE(currentScene, h.scene());
        QCOMPARE(h.historyNames(), QStringList{QStringLiteral("File Opened")});
        QVERIFY(!uiConnector->hasUnsavedChanges());
        QVERIFY(!unsaved.isEmpty());
        QCOMPARE(previewer.count(), 1);
        QVERIFY(!quality.isEmpty());
        QVERIFY(!quality.last().at(0).value<NodeGridViewModel *>());
    }

    // The reader's reason already starts with the words of the message: they are
    // said once.
    void failedImportSaysItsPrefixOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a model") << "noise.ply" << QByteArray("this is not a polygon file\n");
        QTest::newRow("missing file") << "absent.obj" << QByteArray();
    }

    void failedImportSaysItsPrefixOnce()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        AppHarness h;
        if (!content.isEmpty()) {
            QFile file(h.path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QVERIFY(!uiConnector->newProject(h.path(name)));
        const QString text = h.lastMessage();
        QVERIFY2(text.startsWith(QStringLiteral("Error in loading file! (")), qPrintable(text));
        QVERIFY2(text.indexOf(QStringLiteral("Error in loading file"), 1) < 0, qPrintable(text));
        QVERIFY2(text.size() > int(qstrlen("Error in loading file! ()")), qPrintable(text));
        QCOMPARE(h.lastType(), 3);
    }

    // Once saved, the project is the file it was saved to, as if it had been opened
    // from there: the panels name that file, and Save Project (an empty path)
    // writes it again, also after a record from before the save is live again.
    void saveReopenAndSaveBack()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        // A scene made from a model has no file of its own to save back to.
        QVERIFY(!uiConnector->saveProject(QString()));
        QCOMPARE(h.lastMessage(), QStringLiteral("Error in saving project: Error in opening output file to save!"));
        const QString project = h.path(QStringLiteral("work.cbt"));
        h.shows.clear();
        QSignalSpy fileData(uiConnector, &UIConnector::updateFileData);
        QSignalSpy projectInfo(uiConnector, &UIConnector::updateProjectInfo);
        QVERIFY(uiConnector->saveProject(QStringLiteral("file://") + project));
        QCOMPARE(h.lastMessage(), QStringLiteral("Project saved successfully."));
        QCOMPARE(h.lastType(), 1);
        QList<float> steps;
        for (const QList<QVariant> &args : qAsConst(h.shows))
            steps << args.at(1).toFloat();
        const QList<float> expected{0.f, 0.1f, 0.15f, 0.35f, 0.55f, 0.58f, 0.8f, 0.98f};
        QCOMPARE(steps, expected);
        QVERIFY(QFile::exists(project));
        QVERIFY(!QFile::exists(h.scene()->workDir + QStringLiteral("/scene.db")));
        QCOMPARE(fileData.count(), 1);
        QCOMPARE(fileData.last().at(0).toString(), QStringLiteral("work.cbt"));
        QCOMPARE(fileData.last().at(1).toString(), ReadFile::fileSizeText(QFileInfo(project).size()));
        QCOMPARE(fileData.last().at(7).toString(), QStringLiteral("3")); // meshes
        QCOMPARE(projectInfo.last().at(0).toString(), QStringLiteral("work.cbt"));
        QVERIFY(crashReportSceneInfo.contains(QStringLiteral("File Path: ") + project));
        QVERIFY(historyManager->load(0));
        QCOMPARE(fileData.last().at(0).toString(), QStringLiteral("work.cbt"));
        QFile::remove(project);
        QVERIFY(uiConnector->saveProject(QString()));
        QVERIFY(QFile::exists(project));

        QVERIFY(uiConnector->openProject(project));
        QCOMPARE(h.scene()->meshCount, 3u);
        QCOMPARE(h.historyNames(), QStringList{QStringLiteral("File Opened")});
        QFile::remove(project);
        QVERIFY(uiConnector->saveProject(QString())); // back to the file it came from
        QVERIFY(QFile::exists(project));
    }

    // The save takes what the interface sends like the reading front: a URL is
    // decoded (a colon in a folder, "%20"), a relative path lies in the current folder.
    void saveTakesUrlsAndRelativePaths_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("written"); // under the harness folder
        QTest::newRow("url, colon in a folder, escape") << "url:a:b/my%20work.cbt" << "a:b/my work.cbt";
        QTest::newRow("relative path") << "rel.cbt" << "rel.cbt";
    }
    void saveTakesUrlsAndRelativePaths()
    {
        QFETCH(QString, given);
        QFETCH(QString, written);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        QVERIFY(QDir(h.dir.path()).mkpath(QStringLiteral("a:b")));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(h.dir.path()));
        if (given.startsWith(QLatin1String("url:")))
            given = QStringLiteral("file://") + h.path(given.mid(4));
        const bool ok = uiConnector->saveProject(given);
        QDir::setCurrent(before);
        QVERIFY(ok);
        QVERIFY(QFile::exists(h.path(written)));
    }

    void failedSaveReportsAndHidesProgress()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        QSignalSpy hides(progressBar, &ProgressBar::hide);
        // A folder where the project file should go makes the write fail.
        QDir(h.dir.path()).mkdir(QStringLiteral("taken.cbt"));
        QVERIFY(!uiConnector->saveProject(h.path(QStringLiteral("taken.cbt"))));
        QVERIFY(h.lastMessage().startsWith(QStringLiteral("Error in saving project: ")));
        QCOMPARE(h.lastButton(), QStringLiteral("CLOSE"));
        QVERIFY(!hides.isEmpty());
    }

    void exportMessages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("ok");
        QTest::newRow("obj") << QStringLiteral("out.obj") << true;
        QTest::newRow("stl") << QStringLiteral("out.stl") << true;
        QTest::newRow("unknown suffix") << QStringLiteral("out.xyz") << false;
    }

    void exportMessages()
    {
        QFETCH(QString, file);
        QFETCH(bool, ok);
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QCOMPARE(uiConnector->exportFile(h.path(file)), ok);
        if (ok) {
            QCOMPARE(h.lastMessage(), QStringLiteral("Your scene successfully exported!"));
            QVERIFY(QFile::exists(h.path(file)));
        } else {
            QVERIFY(h.lastMessage().startsWith(QStringLiteral("error in exporting file: ")));
            QCOMPARE(h.lastButton(), QStringLiteral("CLOSE"));
        }
    }

    void exportInvalidScene()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        h.scene()->root.id = 0;
        h.shows.clear();
        QVERIFY(!uiConnector->exportFile(h.path(QStringLiteral("x.obj"))));
        QCOMPARE(h.lastMessage(), QStringLiteral("error in exporting file: scene is not valid!"));
        QVERIFY(h.shows.isEmpty());
    }

    void closeEmptiesPanels()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        QSignalSpy fileData(uiConnector, &UIConnector::updateFileData);
        QSignalSpy counters(uiConnector, &UIConnector::mqUpdateGroupListViewCounter);
        QVERIFY(uiConnector->closeProject());
        QVERIFY(!h.session());
        QVERIFY(!currentScene);
        QCOMPARE(fileData.count(), 1);
        for (const QVariant &v : fileData.last())
            QVERIFY(v.toString().isEmpty());
        QCOMPARE(counters.count(), 1);
        QVERIFY(h.historyNames().isEmpty());
        QVERIFY(!uiConnector->closeProject());
        QCOMPARE(h.lastMessage(), QStringLiteral("system error: sesstion not exist to destroy!"));
        QCOMPARE(fileData.count(), 2);
    }

    // Every Close Project gives the project's memory back, also that of the tools'
    // worker threads: later cycles of open, Remove Duplicate Vertices, Decimation and
    // close leave no more resident than the first. The cycles run in a program of
    // their own, whose allocator holds nothing of other tests.
    void closeGivesMemoryBackEveryCycle()
    {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("ORVANTILE_MODEL_READER"), QStringLiteral(ORV_MODEL_READER));
        QProcess worker;
        worker.setProcessEnvironment(env);
        worker.start(QStringLiteral(ORV_SESSION_WORKER),
                     {QStringLiteral("memory"), dir.path(), QStringLiteral("5"), QStringLiteral("300000")});
        QVERIFY(worker.waitForFinished(240000));
        const QByteArray output = worker.readAllStandardOutput();
        QVERIFY2(worker.exitStatus() == QProcess::NormalExit && worker.exitCode() == 0, output.constData());
        QVector<long> resident;
        long peak = 0;
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("resident "))
                resident.append(line.mid(9).toLong());
            else if (line.startsWith("peak "))
                peak = line.mid(5).toLong();
        }
        QCOMPARE(resident.size(), 6); // before the first open, then after each close
        // A tenth of what a cycle needs on top of the program itself; memory that the
        // tools' threads freed and the allocator kept came to several times that
        // within a few cycles.
        const long tolerance = (peak - resident[0]) / 10;
        QVERIFY(tolerance > 0);
        for (int i = 2; i < resident.size(); ++i)
            QVERIFY2(resident[i] - resident[1] < tolerance,
                     qPrintable(QStringLiteral("resident after close %1: %2 KiB, after the first: %3 KiB, peak %4 KiB")
                                    .arg(i).arg(resident[i]).arg(resident[1]).arg(peak)));
    }

    void selectionSlots()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QSignalSpy selection(uiConnector, &UIConnector::selectionChanged);
        QVERIFY(uiConnector->checkNode(2));
        QVERIFY(uiConnector->checkNode(0)); // adds nothing, still reports the size
        QCOMPARE(selection.last().at(0).toInt(), 1);
        QVERIFY(!uiConnector->checkNode(4242));
        QVERIFY(!uiConnector->unCheckNode(4242));
        QCOMPARE(selection.count(), 2);
        QVERIFY(h.scene()->getNode(2)->checked);
        QVERIFY(uiConnector->clearSelection());
        QVERIFY(!h.scene()->getNode(2)->checked);
        QCOMPARE(selection.last().at(0).toInt(), 0);
    }

    void attributePanelAndUnknownIds()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QSignalSpy attribute(uiConnector, &UIConnector::updateNodeAttribute);
        QSignalSpy mesh(uiConnector, &UIConnector::updateMeshAttribute);
        QSignalSpy bounding(uiConnector, &UIConnector::updateNodeAttributeBounding);
        const uint meshId = h.scene()->meshes[0].id;
        h.scene()->meshes[0].volume = -1.f;
        QVERIFY(uiConnector->updateAttributePanel(0, int(meshId)));
        QCOMPARE(attribute.last().at(0).toBool(), true);
        QCOMPARE(attribute.last().at(5).toInt(), int(h.scene()->meshes[0].vertexCount));
        QCOMPARE(mesh.last().at(0).toString(), QStringLiteral("-1.00")); // the cached value, not computed
        QCOMPARE(bounding.last().at(1).toString(), QStringLiteral("1.73"));
        QVERIFY(!uiConnector->updateAttributePanel(0, 999));
        QVERIFY(!uiConnector->updateAttributePanel(999));
        QVERIFY(!uiConnector->updateAssetManager(999));
        QSignalSpy selected(uiConnector, &UIConnector::updateNodeTreeSelected);
        QVERIFY(uiConnector->nodeTreeItemClick(0));
        QCOMPARE(selected.last().at(0).toInt(), 0);
    }

    void thumbnailsThatDidNotAppearLeaveThePlaceholder()
    {
        AppHarness h;
        const QString generator = stubGenerator(h);
        QVERIFY(!generator.isEmpty());
        C3DThumbnailProvider::setGeneratorProgram(generator);

        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QSignalSpy grids(uiConnector, &UIConnector::updateAssetManagerModel);
        QSignalSpy thumbs(uiConnector, &UIConnector::updateAssetManagerThumbnail);
        QSignalSpy ended(thumbnailPool, &ThumbnailGeneratorPool::processEndedSignal);
        QVERIFY(uiConnector->updateAssetManager(1));
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= 1 && thumbnailPool->queuedCount() == 0 && !thumbnailPool->isRunning(),
                                 20000);
        C3DThumbnailProvider::setGeneratorProgram(QString());
        // No cell is pointed at an image file that is not there.
        for (const QList<QVariant> &thumb : qAsConst(thumbs))
            QVERIFY2(QFile::exists(QUrl(thumb.at(2).toString()).toLocalFile()), qPrintable(thumb.at(2).toString()));
        auto *grid = grids.last().at(0).value<NodeGridViewModel *>();
        QVERIFY(grid);
        for (TVK_SCENE::Node &child : h.scene()->getNode(1)->children) {
            const NodeGridViewItem *cell = grid->findItem(int(child.id), false);
            QVERIFY(cell);
            QVERIFY2(!cell->thumbUrl().startsWith(QLatin1String("file:")), qPrintable(cell->thumbUrl()));
        }
    }

    void verticesHistogram()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(1)));
        // 5 meshes of 8 vertices, 2 of 100, 3 of 24.
        auto *scene = new TVK_SCENE::Scene(h.session());
        optfix::initScene(*scene);
        auto add = [scene](int vertices, int count) {
            for (int i = 0; i < count; ++i) {
                optfix::Geometry g = optfix::grid(1);
                while (g.vertices.size() < vertices)
                    g.vertices.append(QVector3D());
                optfix::addNode(*scene, 1, {optfix::addMesh(*scene, g)});
            }
        };
        add(8, 5);
        add(100, 2);
        add(24, 3);
        optfix::finish(*scene);
        QSignalSpy chart(uiConnector, &UIConnector::updateVerticesChart);
        QVERIFY(h.session()->setScene(scene));
        QCOMPARE(chart.count(), 1);
        QCOMPARE(chart.last().at(0).toStringList(), (QStringList{QStringLiteral("3"), QStringLiteral("5")}));
        const QVariantList data = chart.last().at(1).toList();
        QCOMPARE(data.size(), 2);
        QCOMPARE(data[0].toUInt(), 24u);
        QCOMPARE(data[1].toUInt(), 8u);
        QCOMPARE(chart.last().at(2).toInt(), 24);
    }

    void meshQualityGroups()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(2)));
        QVERIFY(!uiConnector->updateMeshQuality()); // fewer than 3 meshes
        QVERIFY(!uiConnector->selectMeshQualityGroup(0)); // no analysis yet
        QVERIFY(uiConnector->newProject(h.cubes(4)));
        QSignalSpy counters(uiConnector, &UIConnector::mqUpdateGroupListViewCounter);
        QSignalSpy grid(uiConnector, &UIConnector::mqUpdateGridViewModel);
        QVERIFY(uiConnector->updateMeshQuality());
        QCOMPARE(counters.count(), 1);
        int total = 0;
        for (const QVariant &v : counters.last())
            total += v.toInt();
        QCOMPARE(total, 4);
        QCOMPARE(grid.count(), 1);
        QVERIFY(!uiConnector->selectMeshQualityGroup(5));
        QVERIFY(!uiConnector->selectMeshQualityGroup(-1));
        QVERIFY(uiConnector->selectMeshQualityGroup(4));
    }

    void meshMarks()
    {
        AppHarness h;
        QVERIFY(uiConnector->newProject(h.cubes(3)));
        const uint id = h.scene()->meshes[1].id;
        uiConnector->markMeshAsSelected(id);
        int marked = 0;
        for (const TVK_SCENE::Mesh &m : h.scene()->meshes)
            marked += m.marked ? 1 : 0;
        QCOMPARE(marked, 1);
        QVERIFY(h.scene()->meshes[1].marked);
        uiConnector->markMeshAsSelected(99999);
        for (const TVK_SCENE::Mesh &m : h.scene()->meshes)
            QVERIFY(!m.marked);
    }

};

QTEST_MAIN(TestProjectSession)
#include "test_ProjectSession.moc"
