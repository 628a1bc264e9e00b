// One read in a child: the choice of the child, the request to a reader program,
// and what the program takes from the child's result file once it is done.
#include "io/ReaderProcess.h"

#include "io/ReaderInternals.h"

#include "core/Platform.h"

#include <QDebug>
#include <QFileInfo>

#include "scene/Scene.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ReaderProcess {

using namespace detail;

namespace {

// The reader-filled part of `scene` as one record, for comparing scenes.
QByteArray recordOf(const TVK_SCENE::Scene &scene)
{
    QByteArray out;
    const int fd = ::memfd_create("orvantile-scene-check", MFD_CLOEXEC);
    if (fd < 0)
        return out;
    uint64_t size = 0;
    if (SceneTransfer::write(fd, scene, SceneTransfer::LoaderState(), &size)) {
        if (size > 0 && size < uint64_t(std::numeric_limits<int>::max())) {
            out.resize(int(size));
            if (::pread(fd, out.data(), size_t(size), 0) != ssize_t(size))
                out.clear();
        }
    }
    ::close(fd);
    return out;
}

// The reader program starts each read from a new scene, so it can stand in for
// a fork only when the target scene is still exactly that.
bool isNewScene(const TVK_SCENE::Scene &scene)
{
    if (!scene.meshes.isEmpty() || !scene.materials.isEmpty() || !scene.texturePaths.isEmpty())
        return false;
    const TVK_SCENE::Scene fresh;
    const QByteArray mine = recordOf(scene);
    return !mine.isEmpty() && mine == recordOf(fresh);
}

// Hands the read to a reader program, where one is there and takes the request;
// `child` is then that reader.
void askReader(const QStringList &request, const QByteArray &stamp, uint64_t budget, Reader &reader, Child &child)
{
    const QString program = readerProgram();
    if (program.isEmpty() || !QFileInfo(program).isExecutable() || !takeReader(program, stamp, reader))
        return;
    const QByteArray payload = encodeRequest(budget, request);
    if (sendAll(reader.requestFd, payload.constData(), size_t(payload.size()))) {
        child.pid = reader.pid;
        child.pipeFd = reader.pipeFd;
        child.resultFd = reader.resultFd;
        child.served = child.pid > 0;
    } else {
        ::kill(reader.pid, SIGKILL);
        closeReader(reader, true);
    }
}

// A reader program that finished its read goes on serving; every other
// child is ended by now, or ends right after its last frame.
void endChild(const Child &child, ChildRead &seen)
{
    if (!child.served)
        ::close(child.pipeFd);
    if (!seen.exited && !(child.served && seen.done)) {
        if (child.served)
            ::kill(child.pid, SIGKILL);
        while (::waitpid(child.pid, &seen.status, 0) < 0 && errno == EINTR) {
        }
    }
}

// The record the child left in its result file, read into `scene`. A reader
// program's file is emptied where it grew past what is worth keeping.
bool readRecord(const Child &child, const ChildRead &seen, TVK_SCENE::Scene &scene, SceneTransfer::LoaderState &state)
{
    struct stat info;
    bool parsed = false;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t base = seen.resultBase;
    const uint64_t length = seen.resultLength;
    if (::fstat(child.resultFd, &info) == 0 && length > 0 && base % page == 0 && base <= uint64_t(info.st_size)
        && length <= uint64_t(info.st_size) - base) {
        const size_t size = size_t(length);
        void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, child.resultFd, off_t(base));
        if (map != MAP_FAILED) {
            // Early arrays lie before the record only.
            const size_t earlySize = size_t(std::min<uint64_t>(seen.earlyMapSize, base));
            parsed = SceneTransfer::read(static_cast<const char *>(map), size, scene, state, seen.prepared.get(),
                                         earlySize > 0 ? seen.earlyMap : nullptr, earlySize);
            ::munmap(map, size);
        }
        if (child.served && info.st_size > kResultKept && ::ftruncate(child.resultFd, 0) != 0)
            qDebug() << "ReaderProcess: the reader's result file could not be emptied";
    }
    return parsed;
}

// Why a child that did not finish its read ended.
QString failure(const ChildRead &seen, uint64_t budget)
{
    const int status = seen.status;
    if (seen.outOfMemory || (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory))
        return QStringLiteral("the reader ran out of memory (limit %1).").arg(gigabytes(budget));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return QStringLiteral("the reader was ended (the system may have run out of memory).");
    if (WIFSIGNALED(status))
        return QStringLiteral("the reader crashed (%1).").arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
    return QStringLiteral("the reader stopped unexpectedly (exit code %1).")
        .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

Outcome takeOutcome(const Child &child, const ChildRead &seen, uint64_t budget, TVK_SCENE::Scene &scene,
                    SceneTransfer::LoaderState &state)
{
    const QString prefix = QStringLiteral("Error in loading file: ");
    state = SceneTransfer::LoaderState();
    if (!seen.endedBecause.isEmpty()) {
        state.error = prefix + seen.endedBecause;
        return Outcome::Failed;
    }
    if (seen.done && WIFEXITED(seen.status) && WEXITSTATUS(seen.status) == 0) {
        if (readRecord(child, seen, scene, state))
            return Outcome::Read;
        state.error = prefix + QStringLiteral("the reader's result could not be read.");
        return Outcome::Failed;
    }
    state.error = prefix + failure(seen, budget);
    return Outcome::Failed;
}

// A reader already reaped is gone for good: its id may by now belong to another
// process, so it is neither signalled, waited for nor kept.
void settle(Reader &reader, const Child &child, const ChildRead &seen, Outcome outcome)
{
    if (!child.served) {
        ::close(child.resultFd);
    } else if (seen.exited) {
        closeReader(reader, false);
    } else if (outcome == Outcome::Read) {
        keepReader(reader);
    } else {
        if (seen.done)
            ::kill(child.pid, SIGKILL);
        closeReader(reader, seen.done);
    }
}

} // namespace

Outcome run(const QString &filePath, TVK_SCENE::Scene *scene, const ReadStep &read, const Report &progress,
            SceneTransfer::LoaderState &state, const QStringList &request, const QByteArray &stamp)
{
    const ReaderLimits l = limits();
    if (!l.separateProcess || !scene)
        return Outcome::NotStarted;

    const double mib = double(qMax<qint64>(0, QFileInfo(filePath).size())) / double(1 << 20);
    const qint64 timeLimitMs = qint64((l.baseSeconds + l.secondsPerMiB * mib) * 1000.0);
    const uint64_t budget = uint64_t(double(physicalBytes()) * qBound(0.0, l.memoryShare, 1.0));
    const uint64_t memoryLimit = budget > 0 ? platform::mappedBytes() + budget : 0;

    // The reader program serves the read where it can; otherwise a fork does.
    Reader reader;
    Child child;
    if (!request.isEmpty() && isNewScene(*scene))
        askReader(request, stamp, budget, reader, child);
    if (!child.served && !forkReader(scene, read, memoryLimit, child))
        return Outcome::NotStarted;

    ChildRead seen;
    watchRead(child, l, mib, timeLimitMs, progress, seen);
    endChild(child, seen);
    const Outcome outcome = takeOutcome(child, seen, budget, *scene, state);
    // Before a reader program is kept: the next read writes over its file.
    seen.release();
    settle(reader, child, seen, outcome);
    return outcome;
}

} // namespace ReaderProcess
