/*
 * Forwards each request as a signal and then lets the caller's thread process events once;
 * showProgressBar also rate-limits that pass for intermediate steps and pauses after a start at 0.
 */
#include "core/ProgressBar.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
void processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
} // namespace

ProgressBar::ProgressBar(QObject *parent) : QObject(parent) {}

bool ProgressBar::stepIsDue()
{
    // Milliseconds on the monotonic clock; the starting value of -1 makes the first intermediate
    // step always due.
    const qint64 now = QDeadlineTimer::current().deadline();
    qint64 last = m_lastStepProcessedMs.load(std::memory_order_relaxed);
    // Example: if the last paint was at 1000 ms, a step at 1030 ms is skipped, while one at 1045
    // ms claims the slot through the compare-and-swap.
    if (last >= 0 && now - last < kRepaintIntervalMs)
        return false;
    // Another thread reporting at the same moment may take this slot instead; either way
    // one of them paints.
    return m_lastStepProcessedMs.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

void ProgressBar::showProgressBar(QString title, float progress, QString desc, QString cancelAction,
                                  bool abortable)
{
    emit show(title, progress, desc, cancelAction, abortable);
    // Steps of exactly 0 or 1, and values outside that range, always process events, so the start
    // and the end are painted.
    const bool intermediate = progress > 0.f && progress < 1.f;
    if (!intermediate || stepIsDue())
        processEvents();
    // The nested loop keeps serving events for 400 ms and then returns, so the caller's work
    // starts only afterwards.
    if (progress == 0.f) {
        // Give the dialog time to paint before the work starts.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5% early
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(400);
        loop.exec();
    }
}

void ProgressBar::hideProgressBar()
{
    emit hide();
    processEvents();
}

void ProgressBar::showIndicator(QString text, QString action)
{
    emit indicatorShow(text, action);
    processEvents();
}

void ProgressBar::hideIndicator()
{
    emit indicatorHide();
    processEvents();
}

void ProgressBar::showMessage(QString msg, int type, QString btn1Label, QString btn1Action, QString btn2Label,
                              QString btn2Action)
{
    emit messageShow(msg, type, btn1Label, btn1Action, btn2Label, btn2Action);
    processEvents();
}

void ProgressBar::hideMessage()
{
    emit messageHide();
    processEvents();
}

void ProgressBar::abortOperations()
{
    emit abort();
}
