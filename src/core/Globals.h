#pragma once
// Process-wide values of the main program. Plain variables, written on the GUI
// thread only; set by main and by the project list. Null in tools and tests that
// run without the interface, so every user checks before calling through them.

#include <QDateTime>
#include <QString>

class ProgressBar;
class ThumbnailGeneratorPool;
class UIConnector;
class HistoryManager;
namespace TVK_SCENE {
class Scene;
}

extern ProgressBar *progressBar;
extern UIConnector *uiConnector;
extern HistoryManager *historyManager;
extern ThumbnailGeneratorPool *thumbnailPool;
extern TVK_SCENE::Scene *currentScene;
extern int selectedNodeId;
extern int updateChecked;
extern QString buildNumber;

// Crash-report fields: handed to the outside crash reporter on its command line.
// Change the two live ones through their setters only: the crash handler keeps a
// prepared copy that it can read from a signal handler without allocating.
extern QDateTime crashStartTime;
extern QString crashHandlerPath;
extern QString crashReportBuild;
extern QString crashReportSceneInfo;
// Reserved report fields: always empty, they keep their places on the command line.
extern QString crashReportUserName;
extern QString crashReportUserEmail;
extern QString crashReportComment;
extern QString crashReportExtra;
void setCrashReportBuild(const QString &build);
void setCrashReportSceneInfo(const QString &sceneInfo);
// Called after either setter changed a field; set by the installed crash handler.
extern void (*crashReportChanged)();
