#include "app/ProjectSession.h"

// The session's life: a new or opened file, saving, exporting, a scene handed
// back by the history, and the release of what the session holds.

#include "app/BusyGuard.h"
#include "app/DuplicateDetector.h"
#include "app/ProjectSessionShared.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "app/models/NodeGridViewModel.h"
#include "app/models/OutlinerTreeModel.h"
#include "io/ExportFile.h"
#include "io/LocalPath.h"
#include "io/ReadFile.h"
#include "io/WorkFolder.h"
#include "scene/DbManager.h"
#include "scene/Scene.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using projectsession::hideProgress;
using projectsession::message;
using projectsession::progress;

namespace {

const QString kClose = QStringLiteral("CLOSE");

} // namespace

ProjectSession::ProjectSession(QObject *parent) : QObject(parent) {}

ProjectSession::~ProjectSession()
{
    qDebug() << "ProjectSession::~ProjectSession() called!";
    // Only its own jobs: a session whose file could not be read goes while the
    // project it would have replaced stays open, with thumbnails still to come.
    if (thumbnailPool)
        thumbnailPool->dropJobsOf(this);
    dropDetector();
    releaseModels();
}

void ProjectSession::setUnsavedChanges(bool unsaved)
{
    if (m_unsavedChanges == unsaved)
        return;
    m_unsavedChanges = unsaved;
    if (uiConnector)
        emit uiConnector->unsavedChangesChanged();
}

void ProjectSession::releaseModels()
{
    if (outlinerModel) {
        outlinerModel->deleteLater(); // its node list goes with it
        outlinerModel = nullptr;
    } else {
        delete outlinerNodes;
    }
    outlinerNodes = nullptr;
    if (assetModel)
        assetModel->deleteLater();
    if (qualityModel)
        qualityModel->deleteLater();
}

// ---------------------------------------------------------------------------
// Loading, saving, exporting

bool ProjectSession::newProject(QString filePath, QString &error)
{
    return load(filePath, error, false);
}

bool ProjectSession::openProject(QString filePath, QString &error)
{
    return load(filePath, error, true);
}

bool ProjectSession::load(const QString &filePath, QString &error, bool isProject)
{
    m_scene = new TVK_SCENE::Scene(this);
    progress(QStringLiteral("Reading file ..."), 0.f);

    std::unique_ptr<ReadFile> reader(new ReadFile());
    connect(reader.get(), &ReadFile::loadStatus, this, [](float value, QString text, QString description) {
        if (progressBar)
            progressBar->showProgressBar(text, value, description, QString(), false);
    });
    bool ok = isProject ? reader->loadProject(filePath, m_scene, error)
                        : reader->loadModel(filePath, m_scene, error);
    m_workFolder = reader->takeWorkFolder();
    reader.reset();
    // A model the reader took without complaint may still hold nothing to work on
    // (prose or noise under a model's suffix): an empty project would say nothing.
    if (ok && !isProject && m_scene->meshes.isEmpty()) {
        error += QStringLiteral("Error in loading file: no mesh found in \"") + m_scene->fileName +
                 QStringLiteral("\": the file holds nothing that can be shown.");
        ok = false;
    }
    if (ok) {
        hideProgress();
        setUnsavedChanges(false);
        ok = updateUIForScene();
    } else {
        qDebug() << (isProject ? "Error in opening project: " : "Error in new project: ") << error;
        hideProgress();
    }
    // The session of a failed load never opens: the folders made for it go again.
    if (!ok && m_workFolder) {
        m_workFolder->discard();
        m_workFolder.reset();
    }
    return ok;
}

void ProjectSession::moveWorkFolderBesideFile()
{
    if (!m_scene || !m_workFolder || !m_workFolder->moveBesideFile())
        return;
    m_scene->workDir = m_workFolder->path();
    m_scene->thumbnailDir = m_workFolder->thumbnailPath();
}

bool ProjectSession::saveProject(QString filePath, QString &error)
{
    if (!m_scene)
        return false;
    // Refused quietly: the caller's save message carries the reason, once.
    BusyGuard guard(BusyGuard::QuietWhenBusy);
    if (!guard) {
        error += BusyGuard::refusalText();
        return false;
    }
    // A failed step hides the dialog as well, so it does not stay behind the error message.
    auto fail = [&]() {
        hideProgress();
        return false;
    };
    progress(QStringLiteral("Prepairing to save project ..."), 0.f);
    if (thumbnailPool)
        thumbnailPool->clearQueue();
    if (filePath.isEmpty())
        filePath.append(m_scene->filePath);
    // A scene made from a model has no project file to save back to: stop before
    // building a database that could not be written anywhere.
    if (filePath.isEmpty()) {
        error += QStringLiteral("Error in opening output file to save!");
        return fail();
    }
    filePath = toLocalFilePath(filePath);
    if (filePath.isEmpty()) {
        error += QStringLiteral("Error in opening output file to save!");
        return fail();
    }

    progress(QStringLiteral("Creating local database ..."), 0.1f);
    // The database is built in the session's own locked work folder, never in one
    // that another open file could use.
    if (m_scene->workDir.isEmpty()) {
        error += QStringLiteral("Error: no work folder can be written for the project database.");
        return fail();
    }
    const QString dbPath = m_scene->workDir + QDir::separator() + QStringLiteral("scene.db");
    if (QFile::exists(dbPath))
        QFile::remove(dbPath);
    {
        DbManager db;
        if (!db.openDatabase(dbPath, &error) || !db.createTables(&error))
            return fail();
        progress(QStringLiteral("Storing scene in database ..."), 0.15f);
        if (!db.storeScene(m_scene, &error))
            return fail();
        progress(QStringLiteral("Closing db connection ..."), 0.35f);
        if (!db.closeDatabase()) {
            error += QStringLiteral("error in closing db connection.");
            return fail();
        }
    }
    progress(QStringLiteral("Creating project file ..."), 0.55f);
    // Writes through a temporary file, so a failure never leaves a half-written project.
    if (!DbManager::writeProjectFile(dbPath, filePath, &error))
        return fail();
    progress(QStringLiteral("Finilizing ..."), 0.98f);
    if (!QFile::remove(dbPath)) {
        error += QStringLiteral("error in removing temporary files.");
        return fail();
    }
    setUnsavedChanges(false);
    hideProgress();
    takeProjectFile(filePath);
    return true;
}

void ProjectSession::takeProjectFile(const QString &path)
{
    m_projectFile = QFileInfo(path).absoluteFilePath();
    nameAfterProjectFile(m_scene);
    showFileInfo();
}

void ProjectSession::nameAfterProjectFile(TVK_SCENE::Scene *scene) const
{
    if (m_projectFile.isEmpty() || !scene)
        return;
    const QFileInfo file(m_projectFile);
    scene->filePath = m_projectFile;
    scene->fileName = file.fileName();
    scene->fileSize = file.size();
    scene->fileSizeText = ReadFile::fileSizeText(scene->fileSize);
}

bool ProjectSession::exportFile(QString filePath)
{
    if (!m_scene || m_scene->root.id == 0) {
        message(QStringLiteral("error in exporting file: scene is not valid!"), 3, kClose);
        return false;
    }
    BusyGuard guard;
    if (!guard)
        return false;
    progress(QStringLiteral("Prepairing to export file ..."), 0.f);
    ExportFile exporter;
    QString error;
    if (exporter.exportToFile(m_scene, filePath, error)) {
        hideProgress();
        message(QStringLiteral("Your scene successfully exported!"), 1);
        return true;
    }
    qDebug() << "Error in exporting file!";
    hideProgress();
    message(QStringLiteral("error in exporting file: ") + error, 3, kClose);
    return false;
}

bool ProjectSession::setScene(TVK_SCENE::Scene *scene)
{
    // The duplicate groups travel with the scene, so the detector follows it. The
    // quality groups hold mesh ids, which a history copy keeps: the panel still shows
    // their counts, so its groups stay selectable until the next analysis.
    if (detector)
        detector->setScene(scene);
    m_scene = scene;
    nameAfterProjectFile(m_scene);
    setUnsavedChanges(true);
    const bool ok = updateUIForScene();
    // The tool strip still counts the selection of the scene that was replaced.
    if (ok)
        emit uiConnector->selectionChanged(m_scene->selectedNodeIds.size());
    return ok;
}
