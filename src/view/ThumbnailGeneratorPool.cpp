/*
 * Runs queued thumbnail providers one at a time: each provider's imageReady, or its destruction
 * while running, lowers active and calls processEnd, which starts the next job or emits
 * processEndedSignal. The running set makes a second report change nothing. Holds pause starting,
 * and clearQueue and dropJobsOf release queued providers with deleteLater.
 */
#include "view/ThumbnailGeneratorPool.h"

#include "core/ProgressBar.h"
#include "view/C3DThumbnailProvider.h"

#include <QCoreApplication>

#include <algorithm>

ThumbnailGeneratorPool::ThumbnailGeneratorPool(QObject *parent)
    : QObject(parent), queue(new QList<C3DThumbnailProvider *>())
{
    // A generator left running would outlive the program and keep writing into a
    // project folder that may be gone or reused.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this]() {
            const QList<C3DThumbnailProvider *> dropped = *queue;
            queue->clear();
            for (C3DThumbnailProvider *provider : dropped)
                provider->deleteLater();
            C3DThumbnailProvider::endRunningGenerators();
        });
    }
}

ThumbnailGeneratorPool::~ThumbnailGeneratorPool()
{
    // The queue is copied and emptied first: each deletion fires the provider's destroyed handler,
    // which calls removeAll on the queue, and that must not change the list being walked.
    const QList<C3DThumbnailProvider *> dropped = *queue;
    queue->clear();
    qDeleteAll(dropped);
    delete queue;
}

void ThumbnailGeneratorPool::addProvider(C3DThumbnailProvider *provider)
{
    // Null and already known providers are ignored, so no provider gets two places or two
    // destroyed handlers.
    if (!provider || queue->contains(provider) || running.contains(provider))
        return;
    queue->append(provider);
    connect(provider, &QObject::destroyed, this, [this, provider]() {
        queue->removeAll(provider);
        // Only a provider deleted while running frees its slot and lets the queue go on.
        if (running.remove(provider)) {
            --active;
            processEnd();
        }
    });
}

int ThumbnailGeneratorPool::processStart()
{
    if (!queue->isEmpty())
        startQueued();
    return queue->size() + active;
}

void ThumbnailGeneratorPool::startQueued()
{
    // Jobs with nothing to render report from inside launch(); the flag turns their
    // processEnd into a return to this loop instead of one nested call per job.
    if (starting || holds > 0)
        return;
    starting = true;
    while (active < maxActive && !queue->isEmpty()) {
        emit inProgressSignal();
        // The progress facade processes events: the queue may have been cleared.
        if (queue->isEmpty())
            break;
        C3DThumbnailProvider *provider = queue->takeFirst();
        // The job is counted as running before launch(), because a job with nothing to render
        // emits imageReady from inside it, and its handler must find it in running.
        running.insert(provider);
        ++active;
        connect(provider, &C3DThumbnailProvider::imageReady, this, [this, provider]() {
            // A repeated imageReady is ignored, so active drops once per job.
            if (!running.remove(provider))
                return;
            --active;
            provider->deleteLater();
            processEnd();
        });
        provider->launch();
    }
    starting = false;
}

void ThumbnailGeneratorPool::processEnd()
{
    if (queue->isEmpty() || holds > 0) {
        if (active == 0)
            emit processEndedSignal();
        return;
    }
    startQueued();
}

void ThumbnailGeneratorPool::clearQueue()
{
    // A fresh list is swapped in before the old providers are scheduled for deletion; the end
    // signal goes out even while a job still runs.
    QList<C3DThumbnailProvider *> *old = queue;
    queue = new QList<C3DThumbnailProvider *>();
    for (C3DThumbnailProvider *provider : *old)
        provider->deleteLater();
    delete old;
    emit processEndedSignal();
}

void ThumbnailGeneratorPool::dropJobsOf(const QObject *owner)
{
    const auto madeBy = [owner](const QObject *job) {
        for (const QObject *up = job->parent(); up; up = up->parent())
            if (up == owner)
                return true;
        return false;
    };
    // stable_partition keeps the kept jobs in their order and moves the dropped ones to the tail,
    // which is then cut off; a job counts as made by owner when owner is anywhere on its parent
    // chain.
    const auto firstDropped = std::stable_partition(queue->begin(), queue->end(),
                                                 [&](C3DThumbnailProvider *job) { return !madeBy(job); });
    if (firstDropped == queue->end())
        return;
    const QList<C3DThumbnailProvider *> dropped(firstDropped, queue->end());
    queue->erase(firstDropped, queue->end());
    for (C3DThumbnailProvider *provider : dropped)
        provider->deleteLater();
    if (queue->isEmpty() && active == 0)
        emit processEndedSignal();
}

ThumbnailGeneratorPool::Hold::Hold(ThumbnailGeneratorPool *pool) : pool(pool)
{
    if (pool)
        ++pool->holds;
}

ThumbnailGeneratorPool::Hold::~Hold()
{
    // The last Hold to end resumes the queue; the QPointer makes a Hold that outlives its pool do
    // nothing.
    if (pool && --pool->holds == 0)
        pool->processStart();
}

void ThumbnailGeneratorPool::connectProgressBar(ThumbnailGeneratorPool *pool, ProgressBar *progressBar)
{
    if (!pool || !progressBar)
        return;
    QObject::connect(pool, &ThumbnailGeneratorPool::inProgressSignal, progressBar, [progressBar]() {
        progressBar->showIndicator(QStringLiteral("generating thumbnails ..."),
                                   QStringLiteral("UIClass.stopThumbnailProcessing();"));
    });
    QObject::connect(pool, &ThumbnailGeneratorPool::processEndedSignal, progressBar,
                     [progressBar]() { progressBar->hideIndicator(); });
}
