#include "app/Projects.h"

#include "app/BusyGuard.h"
#include "app/HistoryManager.h"
#include "app/ProjectSession.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/ProgressBar.h"
#include "scene/Scene.h"
#include "view/ThumbnailGeneratorPool.h"

#include <QDebug>
#include <QTimer>

Projects::Projects(QObject *parent) : QObject(parent) {}

Projects::~Projects()
{
    currentScene = nullptr;
    deleteAllSessions();
}

ProjectSession *Projects::activeSession() const
{
    if (sessions.isEmpty() || activeIndex < 0 || activeIndex >= sessions.size())
        return nullptr;
    return sessions[activeIndex];
}

bool Projects::hasUnsavedWork() const
{
    for (const QVector<ProjectSession *> *list : {&sessions, &setAside})
        for (const ProjectSession *session : *list)
            if (session->hasUnsavedChanges())
                return true;
    return false;
}

void Projects::deleteAllSessions()
{
    for (QVector<ProjectSession *> *list : {&sessions, &setAside})
        while (!list->isEmpty())
            delete list->takeFirst();
}

bool Projects::newProject(QString filePath)
{
    return load(filePath, false);
}

bool Projects::openProject(QString filePath)
{
    return load(filePath, true);
}

// The open session stays whole until the new file has loaded: a file that cannot
// be read leaves the user's project, its history and its unsaved changes as they
// were. While the file is read the open session is set aside, so that the panels'
// calls reach no session rather than one whose scene is on its way out. Only the
// viewport lets go of what it shows first: the new session's refresh would
// otherwise rebuild the outgoing scene's entities just before they go. When the
// read fails the viewport shows again what it showed. The open project's
// thumbnails wait meanwhile: they are still wanted if it stays.
bool Projects::load(const QString &filePath, bool isProject)
{
    BusyGuard guard;
    if (!guard)
        return false;
    ThumbnailGeneratorPool::Hold thumbnailsWait(thumbnailPool);
    setAside.swap(sessions);
    const bool viewSetAside = !setAside.isEmpty() && uiConnector;
    if (viewSetAside)
        emit uiConnector->clearPreviewer();
    // Nothing draws or records the set-aside scene while the file is read.
    TVK_SCENE::Scene *const liveScene = currentScene;
    currentScene = nullptr;

    auto *session = new ProjectSession(this);
    QString error;
    const bool ok = isProject ? session->openProject(filePath, error) : session->newProject(filePath, error);
    if (!ok) {
        delete session;
        sessions.swap(setAside);
        currentScene = liveScene;
        if (viewSetAside)
            emit uiConnector->restorePreviewer();
        qDebug() << "Error in loading file!";
        // The readers start their reason with the same words; the message says them once.
        const QString readerPrefix = QStringLiteral("Error in loading file: ");
        if (error.startsWith(readerPrefix))
            error.remove(0, readerPrefix.size());
        if (progressBar)
            progressBar->showMessage(QStringLiteral("Error in loading file! (") + error + QStringLiteral(")"), 3,
                                     QStringLiteral("CLOSE"));
        return false;
    }
    if (!setAside.isEmpty()) {
        // The new session has filled the panels it refreshes; what only the old
        // one had put there (the duplicate and quality groups, the checked nodes)
        // is let go before its scene goes.
        releaseSessionViews();
        while (!setAside.isEmpty())
            delete setAside.takeFirst();
        // When the same file was open, its folder is free only now.
        session->moveWorkFolderBesideFile();
        if (uiConnector)
            emit uiConnector->selectionChanged(session->scene()->selectedNodeIds.size());
    }
    sessions.append(session);
    if (setActiveSession(sessions.size() - 1)) {
        // The panels that ask for their content when the selected node changes (the
        // asset manager) asked while the file was read, before the session could
        // answer them: they are told again now that it can.
        if (uiConnector)
            emit uiConnector->updateNodeTreeSelected(selectedNodeId);
        return true;
    }
    if (!isProject)
        qDebug() << "error in set active session.";
    return false;
}

bool Projects::setActiveSession(int index)
{
    if (sessions.isEmpty()) {
        if (progressBar)
            progressBar->showMessage(QStringLiteral("system error: there is no one session to set!"), 3,
                                     QStringLiteral("OK"));
        return false;
    }
    if (index < 0 || index >= sessions.size())
        return false;
    activeIndex = index;
    currentScene = sessions[index]->scene();
    if (historyManager) {
        historyManager->clear();
        historyManager->add(QStringLiteral("File Opened"));
    }
    if (uiConnector)
        emit uiConnector->unsavedChangesChanged();
    return true;
}

void Projects::emptyPanels()
{
    if (!uiConnector)
        return;
    emit uiConnector->clearPreviewer();
    emit uiConnector->updateNodeTreeData(nullptr);
    emit uiConnector->updateGroupChart(QStringList(), QVariantList(), 0);
    emit uiConnector->updateFileData(QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                                     QString(), QString(), QString(), QString(), QString(), QString(), QString(),
                                     QString(), QString());
    emit uiConnector->updateProjectInfo(QString());
    emit uiConnector->updateVerticesChart(QStringList(), QVariantList(), 0);
    emit uiConnector->updateNodeTreeSelected(0);
    releaseSessionViews();
}

void Projects::releaseSessionViews()
{
    if (!uiConnector)
        return;
    emit uiConnector->selectionChanged(0); // no scene, nothing checked: node tools off
    emit uiConnector->ddUpdateDuplicatesListView(nullptr);
    emit uiConnector->ddUpdateGridViewModel(nullptr);
    emit uiConnector->ddUpdateMeshAttributes(0, QString(), 0, 0, 0, 0, 0, 0, QString());
    emit uiConnector->mqUpdateGridViewModel(nullptr);
    emit uiConnector->mqUpdateGroupListViewCounter(0, 0, 0, 0, 0);
}

bool Projects::closeProject()
{
    BusyGuard guard;
    if (!guard)
        return false;
    emptyPanels();
    if (activeIndex >= 0 && activeIndex < sessions.size()) {
        currentScene = nullptr;
        delete sessions.takeAt(activeIndex);
        if (!sessions.isEmpty())
            setActiveSession(0);
        if (historyManager)
            historyManager->clear();
        if (uiConnector)
            emit uiConnector->unsavedChangesChanged();
        // Once the deletions that the close scheduled have run, the memory of the
        // project goes back to the system rather than staying with the allocator.
        QTimer::singleShot(0, this, [] { platform::returnFreedMemory(); });
        return true;
    }
    if (progressBar)
        progressBar->showMessage(QStringLiteral("system error: sesstion not exist to destroy!"), 3,
                                 QStringLiteral("OK"));
    return false;
}
