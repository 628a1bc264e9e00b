#include "app/AppObjects.h"

#include "app/AppUpdate.h"
#include "app/FileChooser.h"
#include "app/FileValidator.h"
#include "app/HistoryManager.h"
#include "app/Projects.h"
#include "app/ReplaceQuestion.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/ProgressBar.h"
#include "app/models/NodeTreeCustomType.h"
#include "view/C3DNode.h"
#include "view/ThumbnailGeneratorPool.h"
#include "view/ViewportRenderGate.h"

#include <QQmlContext>
#include <QQmlEngine>

AppObjects::AppObjects(QQmlContext *context, bool thumbnails)
{
    // Close Project can only give the project's memory back if the allocator
    // lets go of what the tools' threads freed.
    platform::keepFreedMemoryReturnable();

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

    // The one thumbnail queue lives for the whole process and is never deleted.
    if (thumbnails && !::thumbnailPool) {
        ::thumbnailPool = new ThumbnailGeneratorPool();
        ::thumbnailPool->connectProgressBar(::thumbnailPool, ::progressBar);
    }

    m_projects = std::make_unique<Projects>();
    if (context)
        context->setContextProperty(QStringLiteral("ProjectsClass"), m_projects.get());
    m_uiConnector->setProjects(m_projects.get());

    m_update = std::make_unique<AppUpdate>();
    // Installing closes the program: it asks first only when that would lose work.
    m_update->setUnsavedWorkCheck([projects = m_projects.get()] { return projects->hasUnsavedWork(); });
    if (context)
        context->setContextProperty(QStringLiteral("AppUpdateClass"), m_update.get());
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

void AppObjects::registerQmlTypes()
{
    qmlRegisterType<NodeTreeCustomType>("NodeTreeCustomType", 1, 0, "NodeTreeCustomType");
    qmlRegisterType<C3DNode>("C3DNode", 1, 0, "C3DNode");
    qmlRegisterType<ViewportRenderGate>("ViewportRenderGate", 1, 0, "ViewportRenderGate");
    qmlRegisterType<FileValidator>("FileValidator", 1, 0, "FileValidator");
    qmlRegisterType<FileChooser>("FileChooser", 1, 0, "FileChooser");
    qmlRegisterType<ReplaceQuestion>("ReplaceQuestion", 1, 0, "ReplaceQuestion");
}
