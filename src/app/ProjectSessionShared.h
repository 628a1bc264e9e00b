#pragma once
// What the ProjectSession files share: the calls into the progress dialog and the
// rule that ties the nodes' checked flags to the scene's selection.

#include "core/Globals.h"
#include "core/ProgressBar.h"

#include <QString>
#include <QVector>

namespace TVK_SCENE {
class Scene;
struct Node;
} // namespace TVK_SCENE

namespace projectsession {

const QString kOk = QStringLiteral("OK");

inline void progress(const QString &title, float value)
{
    if (progressBar)
        progressBar->showProgressBar(title, value);
}

inline void hideProgress()
{
    if (progressBar)
        progressBar->hideProgressBar();
}

inline void message(const QString &text, int type, const QString &button = kOk)
{
    if (progressBar)
        progressBar->showMessage(text, type, button);
}

// One rule for the selection: a node is checked exactly when it is in the scene's
// set of selected ids, and the set names only nodes of the tree. The outliner's
// rows, "DISPLAY ALL SELECTED" and the node tools read the flags, the tool strip
// counts the set. Returns whether a flag or the set had to change.
bool matchCheckedFlags(TVK_SCENE::Scene &scene, const QVector<TVK_SCENE::Node *> &nodes);

} // namespace projectsession
