#pragma once
// Shared set-up of the shell tests: the process-wide objects without a QML
// engine, spies on the messages and panel signals, and a model file of cubes.

#include "app/AppObjects.h"
#include "app/HistoryManager.h"
#include "app/ProjectSession.h"
#include "app/Projects.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/AppFixtures.h"
#include "scene/Scene.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

struct AppHarness
{
    QTemporaryDir dir;
    std::unique_ptr<AppObjects> objects{new AppObjects()};
    QSignalSpy messages{progressBar, &ProgressBar::messageShow};
    QSignalSpy shows{progressBar, &ProgressBar::show};

    QString path(const QString &name) const { return dir.filePath(name); }

    // A model of `count` unit cubes side by side.
    QString cubes(int count, const QString &name = QStringLiteral("cubes.obj")) const
    {
        QVector<QVector3D> offsets;
        for (int i = 0; i < count; ++i)
            offsets.append(QVector3D(2.f * i, 0.f, 0.f));
        const QString file = path(name);
        appfix::writeCubesObj(file, offsets);
        return file;
    }

    ProjectSession *session() const { return objects->projects()->activeSession(); }
    TVK_SCENE::Scene *scene() const { return session() ? session()->scene() : nullptr; }

    QString lastMessage() const { return messages.isEmpty() ? QString() : messages.last().at(0).toString(); }
    int lastType() const { return messages.isEmpty() ? 0 : messages.last().at(1).toInt(); }
    QString lastButton() const { return messages.isEmpty() ? QString() : messages.last().at(2).toString(); }

    QStringList historyNames() const
    {
        QStringList names;
        for (const HistoryItem &item : historyManager->items())
            names << item.name;
        return names;
    }
};
