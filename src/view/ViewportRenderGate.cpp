#include "view/ViewportRenderGate.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
// Long enough for the frames that follow a change: the picking of a click, the
// loading of textures and meshes that Qt3D does inside its frames.
const int kDefaultAwakeMs = 1500;
// While asleep, how long after a held frame request the gate draws one more frame.
const int kDefaultIdleFrameMs = 500;
// A frame request this soon after the end of the previous frame is the 3D items' own.
const qint64 kChainMs = 100;
} // namespace

ViewportRenderGate::ViewportRenderGate(QObject *parent) : QObject(parent)
{
    sleepTimer.setSingleShot(true);
    sleepTimer.setInterval(kDefaultAwakeMs);
    connect(&sleepTimer, &QTimer::timeout, this, &ViewportRenderGate::sleep);
    deferredFrame.setSingleShot(true);
    deferredFrame.setInterval(kDefaultIdleFrameMs);
    connect(&deferredFrame, &QTimer::timeout, this, &ViewportRenderGate::releaseFrame);
    // The progress dialog, the busy indicator and the messages change while long
    // work runs on this thread: they are drawn at once.
    if (progressBar) {
        connect(progressBar, &ProgressBar::show, this, &ViewportRenderGate::wake);
        connect(progressBar, &ProgressBar::hide, this, &ViewportRenderGate::wake);
        connect(progressBar, &ProgressBar::indicatorShow, this, &ViewportRenderGate::wake);
        connect(progressBar, &ProgressBar::indicatorHide, this, &ViewportRenderGate::wake);
        connect(progressBar, &ProgressBar::messageShow, this, &ViewportRenderGate::wake);
        connect(progressBar, &ProgressBar::messageHide, this, &ViewportRenderGate::wake);
    }
    sleepTimer.start();
    clock.start();
}

void ViewportRenderGate::setAwakeMs(int ms)
{
    if (ms == sleepTimer.interval())
        return;
    sleepTimer.setInterval(ms);
    emit awakeMsChanged();
}

void ViewportRenderGate::setIdleFrameMs(int ms)
{
    if (ms == deferredFrame.interval())
        return;
    deferredFrame.setInterval(ms);
    emit idleFrameMsChanged();
}

void ViewportRenderGate::watch(QQuickItem *item)
{
    if (!item)
        return;
    items.append(item);
    // A new size needs new frames before the window draws the item at it.
    connect(item, &QQuickItem::widthChanged, this, &ViewportRenderGate::wake);
    connect(item, &QQuickItem::heightChanged, this, &ViewportRenderGate::wake);
    connect(item, &QQuickItem::visibleChanged, this, &ViewportRenderGate::wake);
    connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) {
        watchWindow(window);
        wake();
    });
    watchWindow(item->window());
    wake();
}

void ViewportRenderGate::watchWindow(QQuickWindow *window)
{
    if (!window)
        return;
    for (const QPointer<QQuickWindow> &known : qAsConst(windows))
        if (known == window)
            return;
    windows.append(window);
    window->installEventFilter(this);
}

void ViewportRenderGate::wake()
{
    sleepTimer.start();
    if (!awake) {
        awake = true;
        emit awakeChanged();
    }
    releaseFrame();
}

void ViewportRenderGate::sleep()
{
    if (!awake)
        return;
    awake = false;
    emit awakeChanged();
}

void ViewportRenderGate::releaseFrame()
{
    deferredFrame.stop();
    if (!frameHeld)
        return;
    frameHeld = false;
    letNextFrameThrough = true;
    for (const QPointer<QQuickWindow> &window : qAsConst(windows))
        if (window)
            window->requestUpdate();
}

bool ViewportRenderGate::holdFrame()
{
    const qint64 now = clock.elapsed();
    if (letNextFrameThrough || awake || now - lastFrameEndedAt >= kChainMs) {
        // A frame asked for on its own account (something in the window changed),
        // or one the gate itself let through.
        lastFrameWasRecheck = letNextFrameThrough && !awake;
        letNextFrameThrough = false;
        return false;
    }
    // Right after a frame: the 3D items asking for the next one. Held back; one
    // more frame follows a little later in case something else changed with it,
    // and after that one the window rests until something changes.
    frameHeld = true;
    if (!lastFrameWasRecheck && !deferredFrame.isActive())
        deferredFrame.start();
    return true;
}

bool ViewportRenderGate::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::UpdateRequest:
        if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
            if (holdFrame())
                return true;
            // The frame is handed to the window here, so that the gate knows when
            // this thread's part of it ended: the 3D items ask for the next frame
            // during it, and that request arrives shortly after, however long the
            // frame took.
            static_cast<QObject *>(window)->event(event);
            lastFrameEndedAt = clock.elapsed();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Resize:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
