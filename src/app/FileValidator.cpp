#include "app/FileValidator.h"

#include <QFileInfo>
#include <QImage>

FileValidator::FileValidator(QObject *parent) : QObject(parent), m_fileErrorMessage(tr("Must specify a file")) {}

void FileValidator::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;

    QString message;
    const QString path = url.toLocalFile();
    if (url.isEmpty())
        message = tr("Must specify a file");
    else if (path.isEmpty() || !QFileInfo::exists(path))
        message = tr("File doesn't exist");
    else if (m_treatAsImage && QImage(path).isNull())
        message = tr("Image can not be opened");
    setFileErrorMessage(message);
    emit urlChanged();
}

void FileValidator::setFileErrorMessage(const QString &message)
{
    if (message == m_fileErrorMessage)
        return;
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
    emit treatAsImageChanged();
}
