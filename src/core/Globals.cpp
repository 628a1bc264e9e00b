/*
 * Defines the process-wide values declared in the header; each starts null, zero or empty except
 * the build number.
 */
#include "core/Globals.h"

ProgressBar *progressBar = nullptr;
UIConnector *uiConnector = nullptr;
HistoryManager *historyManager = nullptr;
ThumbnailGeneratorPool *thumbnailPool = nullptr;
TVK_SCENE::Scene *currentScene = nullptr;
int selectedNodeId = 0;
int updateChecked = 0;
QString buildNumber = QStringLiteral("1105");

QDateTime crashStartTime;
QString crashHandlerPath;
QString crashReportBuild;
QString crashReportSceneInfo;
QString crashReportUserName;
QString crashReportUserEmail;
QString crashReportComment;
QString crashReportExtra;
void (*crashReportChanged)() = nullptr;

void setCrashReportBuild(const QString &build)
{
    crashReportBuild = build;
    // Without an installed handler the setters only store the value; the callback runs after the
    // store, so it sees the new text.
    if (crashReportChanged)
        crashReportChanged();
}

void setCrashReportSceneInfo(const QString &sceneInfo)
{
    crashReportSceneInfo = sceneInfo;
    if (crashReportChanged)
        crashReportChanged();
}
