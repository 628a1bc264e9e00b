// A program that drives the real session code as the interface does (UIConnector,
// Projects, ProjectSession), for tests that need several programs at once or another
// user. Each command checks what it can see and prints one line per fault; the exit
// code is 0 when there was none.
//
//   create <model> <project>             new project from a model, saved as <project>
//   open <project>                       opens it and prints "workdir <folder>"
//   cycle <project> <rounds> <meshes>    <rounds> times: opens the project, checks that
//                                        it is what this program saved last (file bytes,
//                                        mesh count, marker), marks and saves it; prints
//                                        "saved <sha1>" of the last save
//   elsewhere <model> <project> <target> for a folder that cannot be written: imports
//                                        the model and opens the project from it, saves
//                                        both to <target>, checks the work folders
//   memory <folder> <rounds> <triangles> writes a noisy sphere of about <triangles> as a
//                                        PLY into <folder>, then <rounds> times: new
//                                        project from it, checks the root, Remove
//                                        Duplicate Vertices, Decimation, Close Project;
//                                        prints "resident <KiB>" before the first round
//                                        and after each close, "peak <KiB>" at the end
#include "app/AppObjects.h"
#include "app/Projects.h"
#include "app/ProjectSession.h"
#include "app/UIConnector.h"
#include "core/ProgressBar.h"
#include "fixtures/AppFixtures.h"
#include "meshgen/MeshGenerator.h"
#include "scene/Scene.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>
#include <cstring>

namespace {

int faults = 0;
QString lastMessage;

void fault(const QString &text)
{
    ++faults;
    std::printf("FAULT %s\n", qPrintable(text));
    std::fflush(stdout);
}

TVK_SCENE::Scene *scene(const AppObjects &app)
{
    ProjectSession *s = app.projects()->activeSession();
    return s ? s->scene() : nullptr;
}

bool open(const AppObjects &app, const QString &project)
{
    if (!app.uiConnector()->openProject(project) || !scene(app)) {
        fault(QStringLiteral("open %1: %2").arg(project, lastMessage));
        return false;
    }
    return true;
}

bool save(const AppObjects &app, const QString &target)
{
    if (!app.uiConnector()->saveProject(target) || lastMessage != QLatin1String("Project saved successfully.")) {
        fault(QStringLiteral("save %1: %2").arg(target, lastMessage));
        return false;
    }
    return true;
}

// The folder must be one this user can write, away from `readOnly`.
void checkWorkFolder(const AppObjects &app, const QString &readOnly)
{
    const TVK_SCENE::Scene *s = scene(app);
    if (!s)
        return;
    if (s->workDir.isEmpty() || s->workDir.startsWith(readOnly + QLatin1Char('/')))
        fault(QStringLiteral("work folder %1").arg(s->workDir));
    const QFileInfo thumbnails(s->thumbnailDir);
    if (!thumbnails.isDir() || !thumbnails.isWritable())
        fault(QStringLiteral("thumbnail folder %1 cannot be written").arg(s->thumbnailDir));
}

int cycle(const AppObjects &app, const QString &project, int rounds, int meshes)
{
    const QString tag = QFileInfo(project).fileName();
    QByteArray saved;
    QString marker;
    for (int round = 1; round <= rounds; ++round) {
        if (round > 1 && appfix::fileHash(project) != saved)
            fault(QStringLiteral("round %1: the file is not what this program saved").arg(round));
        if (!open(app, project))
            continue;
        TVK_SCENE::Scene *s = scene(app);
        if (s->meshes.size() != meshes)
            fault(QStringLiteral("round %1: %2 meshes loaded, %3 saved").arg(round).arg(s->meshes.size()).arg(meshes));
        if (s->materials.isEmpty()) {
            fault(QStringLiteral("round %1: no material").arg(round));
            continue;
        }
        if (round > 1 && s->materials[0].name != marker)
            fault(QStringLiteral("round %1: marker \"%2\", saved \"%3\"").arg(round).arg(s->materials[0].name, marker));
        marker = QStringLiteral("%1 round %2").arg(tag).arg(round);
        s->materials[0].name = marker;
        if (save(app, QString()))
            saved = appfix::fileHash(project);
    }
    std::printf("saved %s\n", saved.constData());
    return faults == 0 ? 0 : 1;
}

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when not found.
long statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

// What the program's event loop does between two user actions: the deletions and
// the work the last action posted.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

int memory(const AppObjects &app, const QString &folder, int rounds, size_t triangles)
{
    const QString model = folder + QStringLiteral("/sphere.ply");
    if (!meshgen::writePly(meshgen::noisySphere(triangles), model.toStdString())) {
        fault(QStringLiteral("cannot write %1").arg(model));
        return 1;
    }
    settle();
    std::printf("resident %ld\n", statusKiB("VmRSS:"));
    UIConnector *ui = app.uiConnector();
    for (int round = 1; round <= rounds; ++round) {
        if (!ui->newProject(model)) {
            fault(QStringLiteral("import %1: %2").arg(model, lastMessage));
            break;
        }
        if (!ui->checkNode(1) || !ui->soJoinIdenticalVertices() || !ui->soDecimation())
            fault(QStringLiteral("round %1: a tool failed: %2").arg(round).arg(lastMessage));
        if (!ui->closeProject())
            fault(QStringLiteral("round %1: close failed").arg(round));
        settle();
        std::printf("resident %ld\n", statusKiB("VmRSS:"));
    }
    std::printf("peak %ld\n", statusKiB("VmHWM:"));
    return faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const QStringList args = application.arguments().mid(1);
    if (args.isEmpty()) {
        std::printf("usage: see the head of SessionWorker.cpp\n");
        return 2;
    }
    // No thumbnail queue: the generator program is not part of these runs.
    AppObjects app(nullptr, false);
    QObject::connect(app.progressBar(), &ProgressBar::messageShow, [](const QString &text) { lastMessage = text; });

    const QString command = args.at(0);
    if (command == QLatin1String("create") && args.size() == 3) {
        if (!app.uiConnector()->newProject(args.at(1)))
            fault(QStringLiteral("import %1: %2").arg(args.at(1), lastMessage));
        else
            save(app, args.at(2));
    } else if (command == QLatin1String("open") && args.size() == 2) {
        if (open(app, args.at(1)))
            std::printf("workdir %s\n", qPrintable(scene(app)->workDir));
    } else if (command == QLatin1String("cycle") && args.size() == 4) {
        return cycle(app, args.at(1), args.at(2).toInt(), args.at(3).toInt());
    } else if (command == QLatin1String("memory") && args.size() == 4) {
        return memory(app, args.at(1), args.at(2).toInt(), size_t(args.at(3).toLongLong()));
    } else if (command == QLatin1String("elsewhere") && args.size() == 4) {
        const QString readOnly = QFileInfo(args.at(1)).absolutePath();
        if (!app.uiConnector()->newProject(args.at(1))) {
            fault(QStringLiteral("import %1: %2").arg(args.at(1), lastMessage));
        } else {
            checkWorkFolder(app, readOnly);
            save(app, args.at(3));
        }
        if (open(app, args.at(2))) {
            checkWorkFolder(app, readOnly);
            save(app, args.at(3));
        }
        if (open(app, args.at(3)) && scene(app)->meshes.isEmpty())
            fault(QStringLiteral("the saved project has no meshes"));
    } else {
        std::printf("unknown command\n");
        return 2;
    }
    std::fflush(stdout);
    return faults == 0 ? 0 : 1;
}
