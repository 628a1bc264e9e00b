#include "io/ReaderProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ReaderProcess {

namespace {

// Exit codes of the child besides 0.
constexpr int kExitOutOfMemory = 71;
constexpr int kExitException = 72;
constexpr int kExitWriteFailed = 73;

// Frame types on the pipe: a progress report, the note that memory ran out, and
// the end of a successful read (the result is then complete in the shared file).
constexpr char kProgress = 'P';
constexpr char kOutOfMemory = 'M';
constexpr char kDone = 'D';

QMutex g_limitsLock;
ReaderLimits g_limits;
bool g_limitsSettled = false; // set explicitly, or read from the settings once

// The program's settings ("reader/..." keys) and the environment, read on first
// use, once the application has named itself.
void settleLimits()
{
    if (g_limitsSettled)
        return;
    if (QCoreApplication::instance() && !QCoreApplication::organizationName().isEmpty()) {
        const QSettings settings;
        g_limits.separateProcess = settings.value(QStringLiteral("reader/separateProcess"), true).toBool();
        g_limits.memoryShare = settings.value(QStringLiteral("reader/memoryShare"), g_limits.memoryShare).toDouble();
        g_limits.baseSeconds = settings.value(QStringLiteral("reader/baseSeconds"), g_limits.baseSeconds).toDouble();
        g_limits.secondsPerMiB =
            settings.value(QStringLiteral("reader/secondsPerMiB"), g_limits.secondsPerMiB).toDouble();
        g_limitsSettled = true;
    }
    if (qEnvironmentVariableIntValue("ORVANTILE_READ_IN_PROCESS") == 1)
        g_limits.separateProcess = false;
}

int g_childPipe = -1; // the child's end of the pipe, for the out-of-memory handler

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void sendFrame(int fd, char type, const QByteArray &payload = QByteArray())
{
    QByteArray frame;
    const uint32_t length = uint32_t(payload.size() + 1);
    frame.reserve(int(length) + 4);
    frame.append(reinterpret_cast<const char *>(&length), 4);
    frame.append(type);
    frame.append(payload);
    writeAll(fd, frame.constData(), size_t(frame.size()));
}

void appendString(QByteArray &out, const QString &s)
{
    const uint32_t n = uint32_t(s.size());
    out.append(reinterpret_cast<const char *>(&n), 4);
    out.append(reinterpret_cast<const char *>(s.constData()), int(n * sizeof(QChar)));
}

bool takeString(const char *&p, const char *end, QString &s)
{
    uint32_t n = 0;
    if (end - p < 4)
        return false;
    std::memcpy(&n, p, 4);
    p += 4;
    if (size_t(end - p) < size_t(n) * sizeof(QChar))
        return false;
    s = QString(reinterpret_cast<const QChar *>(p), int(n));
    p += size_t(n) * sizeof(QChar);
    return true;
}

// Allocation failure in the child: nothing can be done there but to say so.
void childOutOfMemory()
{
    static const char frame[] = {2, 0, 0, 0, kOutOfMemory, 0};
    if (g_childPipe >= 0)
        writeAll(g_childPipe, frame, 6);
    _exit(kExitOutOfMemory);
}

// The child writes its log lines straight to standard error: the program's own
// handler may depend on state of threads that do not exist in the child.
void childMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    const QByteArray text = message.toUtf8() + '\n';
    writeAll(2, text.constData(), size_t(text.size()));
}

uint64_t mappedBytes()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long long pages = 0;
    const int got = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    return got == 1 ? pages * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

uint64_t physicalBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

QString gigabytes(uint64_t bytes)
{
    return QString::number(double(bytes) / double(uint64_t(1) << 30), 'f', 1) + QStringLiteral(" GB");
}

[[noreturn]] void runChild(int pipeFd, int resultFd, uint64_t memoryLimit, TVK_SCENE::Scene *scene,
                           const ReadStep &read)
{
    g_childPipe = pipeFd;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A fault in the reader ends the child plainly: the program's crash handler
    // (and its report) is for the program.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        ::signal(sig, SIG_DFL);
    qInstallMessageHandler(childMessages);
    std::set_new_handler(childOutOfMemory);
    if (memoryLimit > 0) {
        struct rlimit limit;
        limit.rlim_cur = memoryLimit;
        limit.rlim_max = memoryLimit;
        ::setrlimit(RLIMIT_AS, &limit);
    }
    SceneTransfer::LoaderState state;
    try {
        state = read([pipeFd](float progress, const QString &text, const QString &description) {
            QByteArray payload;
            payload.append(reinterpret_cast<const char *>(&progress), sizeof(float));
            appendString(payload, text);
            appendString(payload, description);
            sendFrame(pipeFd, kProgress, payload);
        });
    } catch (const std::bad_alloc &) {
        childOutOfMemory();
    } catch (...) {
        _exit(kExitException);
    }
    if (!SceneTransfer::write(resultFd, *scene, state))
        _exit(kExitWriteFailed);
    sendFrame(pipeFd, kDone);
    _exit(0);
}

} // namespace

ReaderLimits limits()
{
    QMutexLocker lock(&g_limitsLock);
    settleLimits();
    return g_limits;
}

void setLimits(const ReaderLimits &limits)
{
    QMutexLocker lock(&g_limitsLock);
    g_limits = limits;
    g_limitsSettled = true;
}

Outcome run(const QString &filePath, TVK_SCENE::Scene *scene, const ReadStep &read, const Report &progress,
            SceneTransfer::LoaderState &state)
{
    const ReaderLimits l = limits();
    if (!l.separateProcess || !scene)
        return Outcome::NotStarted;

    const double mib = double(qMax<qint64>(0, QFileInfo(filePath).size())) / double(1 << 20);
    const qint64 timeLimitMs = qint64((l.baseSeconds + l.secondsPerMiB * mib) * 1000.0);
    const uint64_t budget = uint64_t(double(physicalBytes()) * qBound(0.0, l.memoryShare, 1.0));
    const uint64_t memoryLimit = budget > 0 ? mappedBytes() + budget : 0;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Outcome::NotStarted;
    const int resultFd = ::memfd_create("orvantile-model", MFD_CLOEXEC);
    if (resultFd < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return Outcome::NotStarted;
    }
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(resultFd);
        qDebug() << "ReaderProcess: no child process, reading in this process";
        return Outcome::NotStarted;
    }
    if (pid == 0) {
        ::close(fds[0]);
        runChild(fds[1], resultFd, memoryLimit, scene, read);
    }
    ::close(fds[1]);
    const int pipeFd = fds[0];

    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    bool done = false;
    bool outOfMemory = false;
    bool timedOut = false;
    bool exited = false;
    int status = 0;
    char chunk[1 << 16];

    // Hands every complete frame received so far on.
    auto takeFrames = [&] {
        int used = 0;
        while (pending.size() - used >= 4) {
            uint32_t length = 0;
            std::memcpy(&length, pending.constData() + used, 4);
            if (length == 0 || qint64(pending.size() - used - 4) < qint64(length))
                break;
            const char *frame = pending.constData() + used + 4;
            const char *end = frame + length;
            used += 4 + int(length);
            if (frame[0] == kDone) {
                done = true;
            } else if (frame[0] == kOutOfMemory) {
                outOfMemory = true;
            } else if (frame[0] == kProgress && length >= 1 + sizeof(float)) {
                float value = 0.f;
                std::memcpy(&value, frame + 1, sizeof(float));
                const char *q = frame + 1 + sizeof(float);
                QString text, description;
                if (takeString(q, end, text) && takeString(q, end, description))
                    progress(value, text, description);
            }
        }
        pending.remove(0, used);
    };

    for (;;) {
        const qint64 left = timeLimitMs - clock.elapsed();
        if (left <= 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd p;
        p.fd = pipeFd;
        p.events = POLLIN;
        p.revents = 0;
        const int ready = ::poll(&p, 1, int(qMin<qint64>(left, 200)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            const ssize_t n = ::read(pipeFd, chunk, sizeof(chunk));
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                break; // every writer is gone: the child has ended
            pending.append(chunk, int(n));
            takeFrames();
            continue;
        }
        // A quiet pipe: a copy of its writing end may live on in a child another
        // thread started meanwhile, so the end of our child is asked for directly.
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            exited = true;
            ::fcntl(pipeFd, F_SETFL, ::fcntl(pipeFd, F_GETFL) | O_NONBLOCK);
            for (;;) {
                const ssize_t n = ::read(pipeFd, chunk, sizeof(chunk));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                pending.append(chunk, int(n));
            }
            takeFrames();
            break;
        }
    }
    ::close(pipeFd);
    if (!exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    const QString prefix = QStringLiteral("Error in loading file: ");
    Outcome outcome = Outcome::Failed;
    state = SceneTransfer::LoaderState();
    if (timedOut) {
        state.error = prefix + QStringLiteral("the reader took too long (limit %1 s).").arg(timeLimitMs / 1000);
    } else if (done && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        struct stat info;
        bool parsed = false;
        if (::fstat(resultFd, &info) == 0 && info.st_size > 0) {
            void *map = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, resultFd, 0);
            if (map != MAP_FAILED) {
                parsed = SceneTransfer::read(static_cast<const char *>(map), size_t(info.st_size), *scene, state);
                ::munmap(map, size_t(info.st_size));
            }
        }
        if (parsed)
            outcome = Outcome::Read;
        else
            state.error = prefix + QStringLiteral("the reader's result could not be read.");
    } else if (outOfMemory || (WIFEXITED(status) && WEXITSTATUS(status) == kExitOutOfMemory)) {
        state.error = prefix + QStringLiteral("the reader ran out of memory (limit %1).").arg(gigabytes(budget));
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        state.error = prefix + QStringLiteral("the reader was ended (the system may have run out of memory).");
    } else if (WIFSIGNALED(status)) {
        state.error = prefix + QStringLiteral("the reader crashed (%1).")
                                   .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
    } else {
        state.error = prefix + QStringLiteral("the reader stopped unexpectedly (exit code %1).")
                                   .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    ::close(resultFd);
    return outcome;
}

} // namespace ReaderProcess
