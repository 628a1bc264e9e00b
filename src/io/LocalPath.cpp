#include "io/LocalPath.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

QString toLocalFilePath(const QString &urlOrPath)
{
    QString path = urlOrPath;
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        QUrl url(urlOrPath);
        // "localhost" is this machine: "file://localhost/home/u/x.fbx" is "/home/u/x.fbx".
        if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
            url.setHost(QString());
        path = url.toLocalFile();
        // "file:///" alone names the root folder, not a file.
        if (path == QLatin1String("/"))
            path.clear();
#ifndef Q_OS_WIN
        // Another machine's share ("file://host/share/x.fbx" gives "//host/share/x.fbx")
        // is no local file here; cleaning the path would turn it into "/host/share/x.fbx",
        // a different file of this machine.
        if (path.startsWith(QLatin1String("//")))
            path.clear();
#endif
    }
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
