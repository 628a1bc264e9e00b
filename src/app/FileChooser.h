#pragma once
// FileChooser: the file dialog of the toolbar, a QML type. The system's dialog is
// made when the chooser opens and let go when it closes: a dialog kept hidden
// still watches the folder it last listed, and a busy folder then costs the idle
// program CPU. It starts in the folder last used, else on the Desktop, else in the
// home folder - never in the folder the program was started from. It can open
// again on a name already typed, as when a save is not to replace a file.

#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class FileChooser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY optionsChanged)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY optionsChanged)
    Q_PROPERTY(QString selectedNameFilter READ selectedNameFilter WRITE setSelectedNameFilter NOTIFY optionsChanged)
    // True: pick an existing file to open; false: name a file to save.
    Q_PROPERTY(bool selectExisting READ selectExisting WRITE setSelectExisting NOTIFY optionsChanged)
    // Added to a typed name without a suffix by the dialog, which then asks before
    // it replaces the file that name stands for.
    Q_PROPERTY(QString defaultSuffix READ defaultSuffix WRITE setDefaultSuffix NOTIFY optionsChanged)
    Q_PROPERTY(Qt::WindowModality modality READ modality WRITE setModality NOTIFY optionsChanged)
    // The folder the next opening shows: empty until a dialog was used.
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY fileUrlChanged)
    Q_PROPERTY(QList<QUrl> fileUrls READ fileUrls NOTIFY fileUrlChanged)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)

public:
    explicit FileChooser(QObject *parent = nullptr);
    ~FileChooser() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QStringList nameFilters() const { return m_nameFilters; }
    void setNameFilters(const QStringList &filters);
    QString selectedNameFilter() const { return m_selectedNameFilter; }
    void setSelectedNameFilter(const QString &filter);
    bool selectExisting() const { return m_selectExisting; }
    void setSelectExisting(bool selectExisting);
    QString defaultSuffix() const { return m_defaultSuffix; }
    void setDefaultSuffix(const QString &suffix);
    Qt::WindowModality modality() const { return m_modality; }
    void setModality(Qt::WindowModality modality);
    QUrl folder() const { return m_folder; }
    void setFolder(const QUrl &folder);
    QUrl fileUrl() const { return m_fileUrls.value(0); }
    QList<QUrl> fileUrls() const { return m_fileUrls; }
    bool isVisible() const;

    // Where a dialog opens when none was used yet: the Desktop when there is one,
    // otherwise the home folder.
    static QString startFolder();
    // The dialog shown now, null while the chooser is closed.
    QFileDialog *dialog() const { return m_dialog; }

public slots:
    // Shows the dialog; with `typed`, in that file's folder with its name filled in.
    void open(const QUrl &typed = QUrl());
    // Takes the dialog away without an answer.
    void close();

signals:
    void optionsChanged();
    void folderChanged();
    void fileUrlChanged();
    void visibleChanged();
    void accepted();
    void rejected();

private:
    // The dialog's options are read when it opens: one notification for them all.
    template <typename T> void setOption(T &option, const T &value);
    void finish(int result);

    QString m_title;
    QStringList m_nameFilters;
    QString m_selectedNameFilter;
    bool m_selectExisting = true;
    QString m_defaultSuffix;
    Qt::WindowModality m_modality = Qt::WindowModal;
    QUrl m_folder;
    QList<QUrl> m_fileUrls;
    QPointer<QFileDialog> m_dialog;
};
