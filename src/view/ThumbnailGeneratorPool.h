#pragma once
// The one process-wide queue of thumbnail jobs. Jobs run strictly one after
// another; starting never waits for a render, so the caller gets control back at
// once and the jobs follow each other from the event loop. The queue owns the
// providers handed to it and releases each once it has reported (or when it is
// dropped by clearQueue or dropJobsOf).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

class C3DThumbnailProvider;
class ProgressBar;

class ThumbnailGeneratorPool : public QObject
{
    Q_OBJECT
public:
    explicit ThumbnailGeneratorPool(QObject *parent = nullptr);
    ~ThumbnailGeneratorPool() override;

    void addProvider(C3DThumbnailProvider *provider);
    // Starts the first queued job unless one is running. Returns the number of
    // jobs queued or running.
    int processStart();
    // Drops every queued job (a running one finishes) and emits processEndedSignal.
    void clearQueue();
    // Drops the queued jobs that `owner` made (its QObject children, or further
    // down), leaving everyone else's queued; a running one goes with its owner.
    // For whoever goes away while the queue goes on serving others.
    void dropJobsOf(const QObject *owner);

    // While a Hold lives no queued job starts (a running one finishes, and the busy
    // indicator goes once it has); when the last one ends the queue goes on. For
    // work during which the jobs should neither run nor be thrown away.
    class Hold
    {
    public:
        explicit Hold(ThumbnailGeneratorPool *pool);
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        QPointer<ThumbnailGeneratorPool> pool;
    };

    int queuedCount() const { return queue->size(); }
    bool isRunning() const { return active > 0; }

    // Shows the busy indicator with a cancel action while jobs run, hides it when
    // the queue has drained or was cleared.
    static void connectProgressBar(ThumbnailGeneratorPool *pool, ProgressBar *progressBar);

signals:
    void inProgressSignal();
    void processEndedSignal();

public slots:
    // Called when a job has reported: starts the next one, or announces the end.
    void processEnd();

private:
    void startQueued();

    QList<C3DThumbnailProvider *> *queue;
    int active = 0;
    int maxActive = 1;
    bool starting = false;
    int holds = 0;
    // Jobs started and not yet reported; a job deleted by someone else while it
    // runs must not stall the queue.
    QSet<C3DThumbnailProvider *> running;
};
