#pragma once
// MTProcess: the small worker-thread pool of the mesh operations.
//
// A caller prepares one QThread per work item (worker moved to it, started()
// connected to the worker's process() slot, the worker's result signal connected
// to a functor that records the result, schedules the worker's deletion and quits
// the thread), hands each thread to addThread() and calls start() once. start()
// runs up to maxConcurrent threads at a time, in the order they were added, and
// waits in a local event loop until every added thread has finished; the pool
// then deletes the threads (later). A pool serves one start(); the caller owns it
// and deletes it afterwards (it may simply live on the stack).
//
// In the result functor, call worker->deleteLater() before thread->quit(): the
// thread's shutdown runs the deletions posted to it before it ended, so the
// worker can never outlive its thread.
//
// The pool, its completion handling and the wait run in the thread that created
// the pool (the GUI thread in this program); no lock is taken.

#include <QObject>
#include <QVector>

class QEventLoop;
class QThread;

class MTProcess : public QObject
{
    Q_OBJECT
public:
    // maxConcurrent below 1 is taken as 1, so the queue always drains.
    explicit MTProcess(int maxConcurrent, QObject *parent = nullptr);
    ~MTProcess() override;

    // Queues a prepared, not yet started thread and takes it over: the pool
    // starts it and deletes it (later) once it has finished. Null is ignored.
    void addThread(QThread *thread);

    // Start (first true) or exclusive end (first false) of part `index` when
    // `count` items are cut into `parts` parts. The parts tile 0 .. count - 1
    // exactly, though not evenly (10 items in 3 parts: [0,4) [4,7) [7,10)).
    static int splitRange(int parts, int count, bool first, int index);

signals:
    // Once per finished thread: the fraction of threads finished so far.
    void progress(float progress);

public slots:
    // Starts up to maxConcurrent threads and returns when every added thread has
    // finished; returns at once when no thread is pending.
    void start();
    // Queued threads that have not started yet are discarded (deleted, counted as
    // finished) at the next launch; running threads finish normally.
    void abort();

private:
    void launch();
    void threadFinished(QThread *thread);
    void finishWait();
    int queued() const { return threads.size() - head; }

    QVector<QThread *> threads; // entries before `head` have been started
    QEventLoop *loop = nullptr;
    bool launching = false;
    int maxConcurrent = 1;
    int running = 0;
    int pending = 0;
    float progressValue = 0.f;
    float step = 0.f;
    bool aborted = false;
    bool waiting = false;      // start() is inside loop->exec()
    bool loopReleased = false; // loop deleted or handed to deleteLater
    int head = 0;              // next thread to start: the queue drains in O(1) per thread
};
