#pragma once
// Progress reports of the scene operations. The process-wide progress facade is
// absent in tools and tests, so every report goes through these guards.

#include "core/Globals.h"
#include "core/ProgressBar.h"

#include <QString>

namespace optimizer_progress {

// Progress as the dialog shows it: percent with two decimals, e.g. "37.50%".
inline QString percentText(float progress)
{
    return QString::number(progress * 100.f, 'f', 2) + QStringLiteral("%");
}

inline void show(const QString &title, float progress, const QString &desc = QString(),
                 bool abortable = false)
{
    if (progressBar)
        progressBar->showProgressBar(title, progress, desc, QString(), abortable);
}

inline void hide()
{
    if (progressBar)
        progressBar->hideProgressBar();
}

inline void showIndicator(const QString &text)
{
    if (progressBar)
        progressBar->showIndicator(text, QString());
}

inline void hideIndicator()
{
    if (progressBar)
        progressBar->hideIndicator();
}

} // namespace optimizer_progress
