#include "optimizer/MTProcess.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <memory>

MTProcess::MTProcess(int maxConcurrent, QObject *parent)
    : QObject(parent), loop(new QEventLoop()), maxConcurrent(maxConcurrent < 1 ? 1 : maxConcurrent)
{
}

MTProcess::~MTProcess()
{
    // Threads that were never started are still ours.
    for (int i = head; i < threads.size(); ++i)
        delete threads.at(i);
    threads.clear();
    head = 0;
    if (!waiting)
        delete loop;
}

void MTProcess::addThread(QThread *thread)
{
    if (!thread)
        return;
    aborted = false;
    pending += 1;
    threads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread]() { threadFinished(thread); });
}

void MTProcess::start()
{
    if (queued() == 0 && pending == 0) {
        // Nothing to wait for: no thread could ever end the wait.
        finishWait();
        return;
    }
    step = 1.0f / float(queued() > 0 ? queued() : pending);
    launch();
    if (pending == 0 || loopReleased)
        return; // an abort discarded everything before anything ran

    std::unique_ptr<QTimer> timer(new QTimer());
    timer->start(100); // wakes the wait regularly; connected to nothing
    waiting = true;
    loop->exec(QEventLoop::AllEvents);
    waiting = false;
    if (loopReleased) {
        delete loop;
        loop = nullptr;
    }
}

void MTProcess::abort()
{
    aborted = true;
}

void MTProcess::launch()
{
    launching = true;
    while (running < maxConcurrent && queued() > 0) {
        if (aborted) {
            // Never started, so they can go at once; they count as finished so
            // the wait still ends.
            pending -= queued();
            for (int i = head; i < threads.size(); ++i)
                delete threads.at(i);
            threads.clear();
            head = 0;
            if (pending == 0)
                finishWait();
            break;
        }
        // Taking from the front of the vector would move the whole queue each
        // time; with tens of thousands of meshes that is quadratic.
        QThread *thread = threads.at(head);
        threads[head] = nullptr;
        ++head;
        if (head == threads.size()) {
            threads.clear();
            head = 0;
        }
        thread->start(QThread::InheritPriority);
        running += 1;
    }
    launching = false;
}

void MTProcess::threadFinished(QThread *thread)
{
    progressValue += step;
    pending -= 1;
    emit progress(progressValue);
    if (pending == 0)
        finishWait();
    thread->deleteLater();
    running -= 1;
    if (!launching)
        launch();
}

void MTProcess::finishWait()
{
    if (loopReleased)
        return;
    loopReleased = true;
    if (waiting) {
        // We are inside loop->exec(): it may only go once exec() has returned,
        // so start() deletes it. A deleteLater here is posted from inside the
        // wait and may be carried out by the same loop before exec() returns.
        loop->quit();
    } else {
        delete loop;
        loop = nullptr;
    }
}

int MTProcess::splitRange(int parts, int count, bool first, int index)
{
    if (parts < 1)
        return 0;
    const int q = count / parts;
    const int r = count % parts;
    if (first)
        return q * index + ((index > 0 && r > 0 && index - 1 <= r) ? 1 : 0);
    if (index == parts - 1)
        return count;
    return q * (index + 1) + ((r > 0 && index <= r) ? 1 : 0);
}
