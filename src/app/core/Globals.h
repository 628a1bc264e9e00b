#pragma once
// Process-wide values of the main program. Plain variables, written on the GUI
// thread only; set by main and by the project list. Null in tools and tests that
// run without the interface, so every user checks before calling through them.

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
