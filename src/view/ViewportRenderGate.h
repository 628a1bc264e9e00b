#pragma once
// Draws the window that holds the viewport on demand.
//
// A Scene3D item of Qt 5.15 asks its window for the next frame from every frame
// it takes part in, and it must take part in every frame of its window (its
// aspect engine and its renderer advance in step with the window's frames). A
// window holding one therefore repaints without end even when nothing moves:
// with a software renderer that keeps several cores busy while the program sits
// idle, and where the display has no vertical sync nothing even slows it down.
//
// The gate watches the viewport's Scene3D items. While the view changes it lets
// the window draw as fast as it asks. A while after the last change it holds back
// the frame requests that come right after a frame (the 3D items' own), draws one
// more frame a moment later in case something else changed too, and then lets
// the window rest; a request made later, by any part of the window, is drawn at
// once and starts the same short sequence again. It is woken
// by input over the window, by the size of the items, by the progress facade's
// dialogs and by the viewport document whenever it changes the camera, an entity,
// a material or the background.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVector>

class QQuickItem;
class QQuickWindow;

class ViewportRenderGate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool awake READ isAwake NOTIFY awakeChanged)
    Q_PROPERTY(int awakeMs READ awakeMs WRITE setAwakeMs NOTIFY awakeMsChanged)
    Q_PROPERTY(int idleFrameMs READ idleFrameMs WRITE setIdleFrameMs NOTIFY idleFrameMsChanged)

public:
    explicit ViewportRenderGate(QObject *parent = nullptr);

    // Puts a Scene3D item, and the window that shows it, under the gate.
    Q_INVOKABLE void watch(QQuickItem *item);
    // Something in the view changed: draw freely for the next awakeMs.
    Q_INVOKABLE void wake();

    bool isAwake() const { return awake; }
    int awakeMs() const { return sleepTimer.interval(); }
    void setAwakeMs(int ms);
    // While asleep, the delay of the one frame drawn after a held frame request.
    int idleFrameMs() const { return deferredFrame.interval(); }
    void setIdleFrameMs(int ms);

signals:
    void awakeChanged();
    void awakeMsChanged();
    void idleFrameMsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sleep();
    void watchWindow(QQuickWindow *window);
    void releaseFrame();
    bool holdFrame();

    QVector<QPointer<QQuickItem>> items;
    QVector<QPointer<QQuickWindow>> windows;
    QTimer sleepTimer;
    QTimer deferredFrame;
    bool awake = true;
    bool frameHeld = false;
    bool letNextFrameThrough = false;
    bool lastFrameWasRecheck = false;
    QElapsedTimer clock;
    qint64 lastFrameEndedAt = -1000000;
};
