#pragma once
// FileValidator: a QML type that checks a file URL (and, when asked, that the
// file is a readable image) before the interface shows what it names. The
// verdict is the error message: empty means valid.

#include <QObject>
#include <QString>
#include <QUrl>

class FileValidator : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool fileValid READ fileValid NOTIFY fileValidChanged)
    Q_PROPERTY(QString fileErrorMessage READ fileErrorMessage WRITE setFileErrorMessage NOTIFY fileErrorMessageChanged)
    Q_PROPERTY(bool treatAsImage READ treatAsImage WRITE setTreatAsImage NOTIFY treatAsImageChanged)
public:
    explicit FileValidator(QObject *parent = nullptr);

    QUrl url() const { return m_url; }
    bool fileValid() const { return m_fileErrorMessage.isEmpty(); }
    QString fileErrorMessage() const { return m_fileErrorMessage; }
    bool treatAsImage() const { return m_treatAsImage; }

    // Each setter does nothing when given the value it already holds. The message
    // follows the final URL and flag, whichever was set last.
    void setUrl(const QUrl &url);
    void setFileErrorMessage(const QString &message);
    void setTreatAsImage(bool treatAsImage);

signals:
    void urlChanged();
    void fileValidChanged();
    void fileErrorMessageChanged();
    void treatAsImageChanged();

private:
    // The message the current URL and flag call for: empty when valid.
    QString verdict() const;

    QUrl m_url;
    QString m_fileErrorMessage;
    bool m_treatAsImage = false;
};
