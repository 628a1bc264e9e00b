#include "io/ReadFile.h"

#include "io/LocalPath.h"
#include "io/ModelLoader.h"
#include "scene/DbManager.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cmath>

ReadFile::ReadFile(QObject *parent) : QObject(parent) {}

ReadFile::~ReadFile()
{
    qDebug() << "ReadFile::~ReadFile() called!";
}

void ReadFile::relayLoadStatus(float progress, QString text, QString description)
{
    emit loadStatus(progress * 0.73f + 0.07f, text, description);
}

QString ReadFile::fileSizeText(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    qint64 count = bytes;
    qint64 remainder = 0;
    int unit = 0;
    while (count >= 1024 && unit < 3) {
        remainder = count % 1024;
        count >>= 10;
        ++unit;
    }
    double value = double(count) + double(remainder) / 1024.0;
    value = std::floor(value * 100.0 + 0.5) / 100.0;
    QString text;
    QTextStream stream(&text);
    stream << value << ' ' << units[unit];
    stream.flush();
    return text;
}

bool ReadFile::prepare(QString &path, TVK_SCENE::Scene *scene, QString &error)
{
    qDebug().noquote() << "File path: " + path;
    emit loadStatus(0.f, QStringLiteral("Initializing ..."), QString());

    path = toLocalFilePath(path);
    if (path.isEmpty()) {
        error.append(QStringLiteral("Error: file path is empty."));
        return false;
    }
    if (!scene) {
        error.append(QStringLiteral("Error: no scene to load into."));
        return false;
    }

    emit loadStatus(0.02f, QStringLiteral("Preparing temporary dir ..."), path);
    const QFileInfo info(path);
    QString folder = info.dir().path();
    if (!folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    const QString workDir = folder + QLatin1Char('.') + info.baseName();
    QDir dir(workDir);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));
    scene->workDir = workDir;
    const QString thumbnailDir = workDir + QDir::separator() + QStringLiteral("thumbnails");
    QDir thumbnails(thumbnailDir);
    if (!thumbnails.exists())
        thumbnails.mkpath(QStringLiteral("."));
    scene->thumbnailDir = thumbnailDir;

    emit loadStatus(0.05f, QStringLiteral("Loading file info ..."), path);
    scene->fileName = info.fileName();
    scene->fileSize = info.size();
    scene->fileSizeText = fileSizeText(scene->fileSize);
    return true;
}

bool ReadFile::loadModel(QString path, TVK_SCENE::Scene *scene, QString &error)
{
    if (!prepare(path, scene, error))
        return false;

    emit loadStatus(0.07f, QStringLiteral("Loading model ..."), QString());
    auto *loader = new ModelLoader(this);
    connect(loader, &ModelLoader::loadStatus, this, &ReadFile::relayLoadStatus);
    if (!loader->Load(path, scene, error, true, false, false, true)) {
        qDebug().noquote() << "Error in loading model (" + error + ")";
        return false;
    }
    qDebug() << "MODEL LOADED!";
    emit loadStatus(0.8f, QStringLiteral("calculating bounding boxes ..."), QString());
    TVK_SCENE::NodeManager::boundingBox(&scene->root);
    qDebug() << "Bounding box calculated!";
    emit loadStatus(1.f, QStringLiteral("Scene loaded"), QString());
    return true;
}

bool ReadFile::loadProject(QString path, TVK_SCENE::Scene *scene, QString &error)
{
    if (!prepare(path, scene, error))
        return false;

    scene->filePath = path;
    emit loadStatus(0.07f, QStringLiteral("Loading project data ..."), QString());

    QFile file(path);
    qDebug().noquote() << "FILE NAME: " + file.fileName();
    if (!file.open(QIODevice::ReadOnly)) {
        error.append(QStringLiteral("Error in opening project file!"));
        return false;
    }

    const QString databasePath = scene->workDir + QDir::separator() + QStringLiteral("scene.db");
    QFile database(databasePath);
    if (!database.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error.append(QStringLiteral("Error in opening temporary file to write!"));
        return false;
    }
    // Unpacked in a bounded stream straight into the file. A file that is not a valid
    // container leaves the database empty, and the database step reports the failure.
    QString reason;
    const DbManager::Extract extracted = DbManager::extractProjectData(file, database, &reason);
    file.close();
    database.close();
    if (extracted == DbManager::Extract::WriteFailed) {
        error.append(QStringLiteral("Error in writing temporary file!"));
        return false;
    }
    if (extracted == DbManager::Extract::Invalid)
        qWarning().noquote() << "ReadFile::loadProject - not a valid project file: " + reason;

    emit loadStatus(0.6f, QStringLiteral("Loading scene data ..."), QString());
    auto *db = new DbManager(this);
    QString *errorText = &error;
    if (!db->openDatabase(databasePath, errorText) || !db->loadSceneFromDb(scene, errorText)) {
        db->closeDatabase(); // release the file; it stays in the work folder
        return false;
    }
    if (!db->closeDatabase()) {
        error.append(QStringLiteral("error in closing scene db connection."));
        return false;
    }
    if (!QFile::remove(databasePath)) {
        error.append(QStringLiteral("error in removing temporary scene files."));
        return false;
    }
    emit loadStatus(1.f, QStringLiteral("Scene loaded"), QString());
    return true;
}
