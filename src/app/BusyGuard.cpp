/*
 * A single process-wide counter records whether an action holds the guard. A guard made while the
 * counter is zero acquires and raises it, and only an acquiring guard lowers it again.
 */
#include "app/BusyGuard.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"

namespace {
int s_depth = 0;
}

BusyGuard::BusyGuard()
{
    if (s_depth > 0) {
        if (progressBar)
            progressBar->showMessage(refusalText(), 3, QStringLiteral("OK"));
        return;
    }
    ++s_depth;
    m_acquired = true;
}

BusyGuard::BusyGuard(Quiet)
{
    if (s_depth > 0)
        return;
    ++s_depth;
    m_acquired = true;
}

BusyGuard::~BusyGuard()
{
    if (m_acquired)
        --s_depth;
}

bool BusyGuard::busy()
{
    return s_depth > 0;
}

QString BusyGuard::refusalText()
{
    return QStringLiteral("Another operation is still running. Please wait until it has finished.");
}
