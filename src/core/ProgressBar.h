#pragma once
// ProgressBar: the one channel through which code outside the QML interface shows
// the progress dialog, the busy indicator and message boxes. It holds no state:
// each slot emits the matching signal for the interface's overlays and then lets
// the calling thread process pending events, which keeps the window responsive
// while long work runs on the GUI thread.

#include <QObject>
#include <QString>

#include <atomic>

class ProgressBar : public QObject
{
    Q_OBJECT
public:
    explicit ProgressBar(QObject *parent = nullptr);

signals:
    // The defaults give the shortened forms (one meta-method each, all fired by
    // the one emission) while &ProgressBar::show stays a single C++ signal.
    void show(QString title, float progress, QString desc = QString(), QString cancelAction = QString(),
              bool abortable = false);
    void hide();
    void indicatorShow(QString text, QString action);
    void indicatorHide();
    void messageShow(QString msg, int type, QString btn1Label = QString(), QString btn1Action = QString(),
                     QString btn2Label = QString(), QString btn2Action = QString());
    void messageHide();
    void abort();

public slots:
    void showProgressBar(QString title, float progress, QString desc = QString(),
                         QString cancelAction = QString(), bool abortable = false);
    void hideProgressBar();
    void showIndicator(QString text, QString action);
    void hideIndicator();
    void showMessage(QString msg, int type, QString btn1Label = QString(), QString btn1Action = QString(),
                     QString btn2Label = QString(), QString btn2Action = QString());
    void hideMessage();
    void abortOperations();

private:
    // Intermediate progress steps arrive per mesh or per node, tens of thousands of
    // them on large scenes, and every pass of event processing may draw a whole frame
    // of the viewport. Steps between 0 and 1 process events at most once per
    // kRepaintIntervalMs; the signal itself is always emitted.
    static constexpr qint64 kRepaintIntervalMs = 40;
    bool stepIsDue();
    std::atomic<qint64> m_lastStepProcessedMs{-1};
};
