#include "io/AssimpWriter.h"

#include "app/core/Globals.h"
#include "app/core/ProgressBar.h"
#include "io/ASSIMPConverter.h"
#include "scene/Scene.h"

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <QDebug>

#include <iostream>

namespace {
void showProgress(const QString &title, float progress, const QString &desc)
{
    if (progressBar)
        progressBar->showProgressBar(title, progress, desc, QString(), false);
}

void hideProgress()
{
    if (progressBar)
        progressBar->hideProgressBar();
}
} // namespace

bool writeWithAssimp(const QFileInfo &target, TVK_SCENE::Scene *scene, const AssimpWriterFormat &format)
{
    const QString path = target.filePath();
    showProgress(QStringLiteral("Creating output file ..."), 0.1f, path);
    qDebug().noquote().nospace() << format.pathLogPrefix << path;
    if (!scene) {
        hideProgress();
        qDebug().noquote() << "Error str: no scene to export";
        return false;
    }

    Assimp::Exporter exporter;
    showProgress(QStringLiteral("Converting scene ..."), 0.2f, QString());
    aiScene assimpScene;
    ASSIMPConverter converter;
    converter.convert(assimpScene, scene);

    showProgress(QString::fromLatin1(format.writingTitle), 0.7f, QString());
    const QByteArray utf8Path = path.toUtf8();
    const aiReturn result = exporter.Export(&assimpScene, format.formatId, utf8Path.constData(), 0u, nullptr);
    std::cout << "aiReturn: " << int(result) << std::endl;
    hideProgress();

    if (result != aiReturn_SUCCESS) {
        qDebug().noquote().nospace() << "Error str: " << exporter.GetErrorString();
        return false;
    }
    // Some writers report success for output they could not produce; a missing or
    // empty file is a failure, not an export.
    const QFileInfo written(path);
    if (!written.exists() || written.size() <= 0) {
        qDebug().noquote().nospace() << "Error str: " << "the file " << path << " was not written";
        return false;
    }
    return true;
}
