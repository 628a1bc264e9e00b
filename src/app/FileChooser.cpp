/*
 * Drives a system file dialog from QML properties: the setters only store options and notify,
 * open() builds a fresh dialog from them, and finish() or close() read back the folder and the
 * chosen files before the dialog is handed to letDialogGo. While m_dialog holds a dialog, open()
 * only raises it.
 */
#include "app/FileChooser.h"

#include "app/DialogOwner.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

FileChooser::FileChooser(QObject *parent) : QObject(parent) {}

FileChooser::~FileChooser()
{
    letDialogGo(m_dialog, this);
}

// An equal value emits nothing, so QML bindings that reassign the same value cause no change
// notifications.
template <typename T> void FileChooser::setOption(T &option, const T &value)
{
    if (option == value)
        return;
    option = value;
    emit optionsChanged();
}

void FileChooser::setTitle(const QString &title) { setOption(m_title, title); }
void FileChooser::setNameFilters(const QStringList &filters) { setOption(m_nameFilters, filters); }
void FileChooser::setSelectedNameFilter(const QString &filter) { setOption(m_selectedNameFilter, filter); }
void FileChooser::setSelectExisting(bool selectExisting) { setOption(m_selectExisting, selectExisting); }
void FileChooser::setDefaultSuffix(const QString &suffix) { setOption(m_defaultSuffix, suffix); }
void FileChooser::setModality(Qt::WindowModality modality) { setOption(m_modality, modality); }

// The folder has its own signal because finish() and close() also change it.
void FileChooser::setFolder(const QUrl &folder)
{
    if (folder == m_folder)
        return;
    m_folder = folder;
    emit folderChanged();
}

bool FileChooser::isVisible() const
{
    return m_dialog && m_dialog->isVisible();
}

QString FileChooser::startFolder()
{
    // The Desktop's place is named even where the folder was never made; the
    // dialog would then fall back to the working folder, which is the program's.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // writableLocation can return an empty string, so emptiness is tested before the folder's
    // existence.
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    const QString home = QDir::homePath();
    // The root folder is the last fallback, for a home folder that does not exist.
    return QFileInfo(home).isDir() ? home : QDir::rootPath();
}

void FileChooser::open(const QUrl &typed)
{
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    auto *dialog = new QFileDialog();
    m_dialog = dialog;
    dialog->setWindowTitle(m_title);
    // One flag picks both modes: open an existing file, or save under any name.
    dialog->setAcceptMode(m_selectExisting ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog->setFileMode(m_selectExisting ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!m_nameFilters.isEmpty())
        dialog->setNameFilters(m_nameFilters);
    if (!m_selectedNameFilter.isEmpty())
        dialog->selectNameFilter(m_selectedNameFilter);
    dialog->setDefaultSuffix(m_defaultSuffix);

    // A typed URL that is not a local file is ignored, as if nothing had been typed.
    const QString typedPath = typed.isLocalFile() ? typed.toLocalFile() : QString();
    QString folder = typedPath.isEmpty() ? m_folder.toLocalFile() : QFileInfo(typedPath).absolutePath();
    // A remembered folder that has been deleted since falls back to startFolder().
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = startFolder();
    dialog->setDirectory(folder);
    if (!typedPath.isEmpty())
        dialog->selectFile(QFileInfo(typedPath).fileName());

    placeOverOwnerWindow(dialog, this, m_modality);
    // Queued: the answer's handlers may load or save with a progress loop of their
    // own, and the dialog must be out of its own closing first.
    connect(dialog, &QDialog::finished, this, &FileChooser::finish, Qt::QueuedConnection);
    dialog->open();
    emit visibleChanged();
}

void FileChooser::close()
{
    if (!m_dialog)
        return;
    // Even without an answer, the next opening shows the folder the user browsed to.
    m_folder = m_dialog->directoryUrl();
    letDialogGo(m_dialog, this);
    emit folderChanged();
    emit visibleChanged();
}

void FileChooser::finish(int result)
{
    if (!m_dialog)
        return;
    m_folder = m_dialog->directoryUrl();
    // A rejected dialog leaves m_fileUrls as it was, so fileUrl still gives the previous choice.
    if (result == QDialog::Accepted) {
        m_fileUrls = m_dialog->selectedUrls();
        // The next opening shows the folder of the file chosen, also one typed with its path.
        const QString chosen = fileUrl().toLocalFile();
        if (!chosen.isEmpty())
            m_folder = QUrl::fromLocalFile(QFileInfo(chosen).absolutePath());
        emit fileUrlChanged();
    }
    letDialogGo(m_dialog, this);
    emit folderChanged();
    emit visibleChanged();
    // accepted and rejected come last, after visibleChanged, so their handlers see a closed
    // chooser and may open it again.
    if (result == QDialog::Accepted)
        emit accepted();
    else
        emit rejected();
}
