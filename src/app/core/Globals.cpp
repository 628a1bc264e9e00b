/*
 * Defines the globals declared beside it; every pointer starts null and each integer starts at
 * zero until set.
 */
#include "app/core/Globals.h"

ProgressBar *progressBar = nullptr;
UIConnector *uiConnector = nullptr;
HistoryManager *historyManager = nullptr;
ThumbnailGeneratorPool *thumbnailPool = nullptr;
TVK_SCENE::Scene *currentScene = nullptr;
int selectedNodeId = 0;
int updateChecked = 0;
QString buildNumber = QStringLiteral("1105");
