#include "app/AppObjects.h"

#include "app/HistoryManager.h"
#include "app/Projects.h"
#include "app/UIConnector.h"
#include "app/core/Globals.h"
#include "app/core/ProgressBar.h"

#include <QQmlContext>
#include <QQmlEngine>

#if __has_include("view/ThumbnailGeneratorPool.h")
#include "view/ThumbnailGeneratorPool.h"
#define ORV_HAVE_THUMBNAIL_POOL 1
#endif
#include "app/AppUpdate.h"
#include "app/models/NodeTreeCustomType.h"
#if __has_include("view/C3DNode.h")
#include "view/C3DNode.h"
#define ORV_HAVE_C3DNODE 1
#endif
#if __has_include("app/FileValidator.h")
#include "app/FileValidator.h"
#define ORV_HAVE_FILE_VALIDATOR 1
#endif

struct AppObjects::UpdateHolder
{
    AppUpdate update;
};

AppObjects::AppObjects(QQmlContext *context)
{
    m_progressBar = std::make_unique<ProgressBar>();
    if (context)
        context->setContextProperty(QStringLiteral("ProgressBarClass"), m_progressBar.get());
    ::progressBar = m_progressBar.get();

    m_uiConnector = std::make_unique<UIConnector>();
    if (context)
        context->setContextProperty(QStringLiteral("UIClass"), m_uiConnector.get());
    ::uiConnector = m_uiConnector.get();

    m_historyManager = std::make_unique<HistoryManager>();
    if (context)
        context->setContextProperty(QStringLiteral("HistoryManagerClass"), m_historyManager.get());
    ::historyManager = m_historyManager.get();

#ifdef ORV_HAVE_THUMBNAIL_POOL
    // The one thumbnail queue lives for the whole process and is never deleted.
    if (!::thumbnailPool) {
        ::thumbnailPool = new ThumbnailGeneratorPool();
        ::thumbnailPool->connectProgressBar(::thumbnailPool, ::progressBar);
    }
#endif

    m_projects = std::make_unique<Projects>();
    if (context)
        context->setContextProperty(QStringLiteral("ProjectsClass"), m_projects.get());
    m_uiConnector->setProjects(m_projects.get());

    m_update = std::make_unique<UpdateHolder>();
    if (context)
        context->setContextProperty(QStringLiteral("AppUpdateClass"), &m_update->update);
}

AppObjects::~AppObjects()
{
    m_update.reset();
    m_projects.reset();
    ::currentScene = nullptr;
    m_historyManager.reset();
    ::historyManager = nullptr;
    m_uiConnector.reset();
    ::uiConnector = nullptr;
    m_progressBar.reset();
    ::progressBar = nullptr;
}

AppUpdate *AppObjects::appUpdate() const
{
    return &m_update->update;
}

void AppObjects::registerQmlTypes()
{
    qmlRegisterType<NodeTreeCustomType>("NodeTreeCustomType", 1, 0, "NodeTreeCustomType");
#ifdef ORV_HAVE_C3DNODE
    qmlRegisterType<C3DNode>("C3DNode", 1, 0, "C3DNode");
#endif
#ifdef ORV_HAVE_FILE_VALIDATOR
    qmlRegisterType<FileValidator>("FileValidator", 1, 0, "FileValidator");
#endif
}
