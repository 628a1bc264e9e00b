#pragma once
// The system dialogs that QML types of the interface show (file dialogs, their
// questions) are windows of their own: each is kept above the window of the item
// that owns it, modal to it when asked, and gone once it is answered.

#include <QPointer>
#include <QWidget>

// `owner` is the dialog's QML object; its parent item names the window. Without
// one (a test's bare object) the dialog stands alone and is not modal.
void placeOverOwnerWindow(QWidget *dialog, QObject *owner, Qt::WindowModality modality);

// Takes the dialog away for good, if there is one: `dialog` is null at once, and
// the dialog's late signals no longer reach `owner`.
void letDialogGo(QWidget *dialog, QObject *owner);
template <typename Dialog> void letDialogGo(QPointer<Dialog> &dialog, QObject *owner)
{
    if (QWidget *shown = dialog.data()) {
        dialog = nullptr;
        letDialogGo(shown, owner);
    }
}
