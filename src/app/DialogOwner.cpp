/*
 * Keeps a dialog widget's native window above the window of its QML owner's parent item, and
 * disconnects, hides and deletes the dialog once it is let go.
 */
#include "app/DialogOwner.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QWidget>
#include <QWindow>

void placeOverOwnerWindow(QWidget *dialog, QObject *owner, Qt::WindowModality modality)
{
    auto *item = owner ? qobject_cast<QQuickItem *>(owner->parent()) : nullptr;
    QWindow *window = item ? item->window() : nullptr;
    dialog->setWindowModality(window ? modality : Qt::NonModal);
    if (!window)
        return;
    // winId() makes Qt create the native window, so windowHandle() below is non-null and can be
    // given the transient parent.
    dialog->winId();
    if (QWindow *handle = dialog->windowHandle())
        handle->setTransientParent(window);
}

void letDialogGo(QWidget *dialog, QObject *owner)
{
    dialog->disconnect(owner);
    dialog->hide();
    dialog->deleteLater();
}
