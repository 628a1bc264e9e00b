/*
 * Turns a URL and an image flag into one error message, recomputed by either setter; fileValid is
 * only that message being empty.
 */
#include "app/FileValidator.h"

#include <QFileInfo>
#include <QImage>

// The first message matches the verdict for an empty URL, so fileValid starts false with no setter
// called.
FileValidator::FileValidator(QObject *parent) : QObject(parent), m_fileErrorMessage(tr("Must specify a file")) {}

QString FileValidator::verdict() const
{
    const QString path = m_url.toLocalFile();
    if (m_url.isEmpty())
        return tr("Must specify a file");
    if (path.isEmpty() || !QFileInfo::exists(path))
        return tr("File doesn't exist");
    // Only a file that QImage fails to load is refused.
    if (m_treatAsImage && QImage(path).isNull())
        return tr("Image can not be opened");
    return QString();
}

void FileValidator::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    setFileErrorMessage(verdict());
    emit urlChanged();
}

void FileValidator::setFileErrorMessage(const QString &message)
{
    if (message == m_fileErrorMessage)
        return;
    // fileValidChanged fires only when validity flips; for example, going from "File doesn't
    // exist" to "Image can not be opened" emits only the message change.
    const bool wasValid = m_fileErrorMessage.isEmpty();
    m_fileErrorMessage = message;
    if (wasValid != message.isEmpty())
        emit fileValidChanged();
    emit fileErrorMessageChanged();
}

void FileValidator::setTreatAsImage(bool treatAsImage)
{
    if (treatAsImage == m_treatAsImage)
        return;
    m_treatAsImage = treatAsImage;
    // QML sets properties in no fixed order: the verdict must not depend on whether
    // the URL came first.
    setFileErrorMessage(verdict());
    emit treatAsImageChanged();
}
