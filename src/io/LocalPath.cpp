#include "io/LocalPath.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString toLocalFilePath(const QString &urlOrPath)
{
    QString path = urlOrPath;
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        path = QUrl(urlOrPath).toLocalFile();
        // "file:///" alone names the root folder, not a file.
        if (path == QLatin1String("/"))
            path.clear();
    }
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
