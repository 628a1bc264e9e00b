#include "io/ReaderProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QDir>

#include "scene/Scene.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <spawn.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ReaderProcess {

namespace {

// Exit codes of the child besides 0.
constexpr int kExitOutOfMemory = 71;
constexpr int kExitException = 72;
constexpr int kExitWriteFailed = 73;
constexpr int kExitOtherBuild = 74;

// Frame types on the pipe: a progress report, the note that the reading library
// moved on, the note that memory ran out, the sizes of the meshes about to be
// converted, the points and normals already in the shared file, the end of a
// successful read (the result is then complete in the shared file), and a
// reader program's greeting.
constexpr char kProgress = 'P';
constexpr char kMoving = 'T';
constexpr char kOutOfMemory = 'M';
constexpr char kShape = 'S';
constexpr char kEarly = 'E';
constexpr char kDone = 'D';
constexpr char kHello = 'H';

// A reader program keeps the pages of its shared result file for the next read
// (writing into pages it already has is much cheaper), up to this size.
constexpr off_t kResultKept = off_t(128) << 20;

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
        const auto number = [&settings](const char *key, double &value) {
            value = settings.value(QLatin1String(key), value).toDouble();
        };
        number("reader/memoryShare", g_limits.memoryShare);
        number("reader/baseSeconds", g_limits.baseSeconds);
        number("reader/secondsPerMiB", g_limits.secondsPerMiB);
        number("reader/stallSeconds", g_limits.stallSeconds);
        number("reader/stallSecondsPerMiB", g_limits.stallSecondsPerMiB);
        number("reader/workSeconds", g_limits.workSeconds);
        number("reader/workSecondsPerMiB", g_limits.workSecondsPerMiB);
        number("reader/clockFactor", g_limits.clockFactor);
        g_limitsSettled = true;
    }
    if (qEnvironmentVariableIntValue("ORVANTILE_READ_IN_PROCESS") == 1)
        g_limits.separateProcess = false;
}

int g_childPipe = -1; // the child's end of the pipe, for the out-of-memory handler and progress notes

// Moves all `size` bytes through `step` (a read, write or send of at most that
// many bytes), across interruptions and short counts. False at an end or error.
template <typename Data, typename Step> bool moveAll(Data *data, size_t size, const Step &step)
{
    while (size > 0) {
        const ssize_t n = step(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAll(int fd, const char *data, size_t size)
{
    return moveAll(data, size, [fd](const char *d, size_t n) { return ::write(fd, d, n); });
}

// Frames come from the reading thread and from the one writing early arrays.
QMutex g_frameLock;

void sendFrame(int fd, char type, const QByteArray &payload = QByteArray())
{
    QByteArray frame;
    const uint32_t length = uint32_t(payload.size() + 1);
    frame.reserve(int(length) + 4);
    frame.append(reinterpret_cast<const char *>(&length), 4);
    frame.append(type);
    frame.append(payload);
    QMutexLocker lock(&g_frameLock);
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

// An exception no thread caught: an allocation failure in one of the reader's
// worker threads (Qt's containers throw rather than call the new handler) is
// still an allocation failure, not a crash.
void childTerminate()
{
    if (const std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc &) {
            childOutOfMemory();
        } catch (...) {
        }
    }
    std::abort();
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

void setLimit(uint64_t memoryLimit)
{
    if (memoryLimit == 0)
        return;
    // The soft limit only: a reader program serves one read after another, each
    // with its own limit.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) != 0)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(memoryLimit) : qMin(rlim_t(memoryLimit), limit.rlim_max);
    ::setrlimit(RLIMIT_AS, &limit);
}

// Makes this process a reader: a fault ends it plainly (the program's crash
// handler and its report are for the program), an allocation failure is
// reported, and its log lines go straight to standard error.
void becomeReader(int pipeFd)
{
    g_childPipe = pipeFd;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        ::signal(sig, SIG_DFL);
    qInstallMessageHandler(childMessages);
    std::set_new_handler(childOutOfMemory);
    std::set_terminate(childTerminate);
}

// One read into `scene`; the records go to `resultFd` and the end is announced on
// the pipe. Ends the process on any failure.
void readOnce(int pipeFd, int resultFd, TVK_SCENE::Scene *scene, const ReadStep &read,
              SceneTransfer::LoaderState &state)
{
    // The points the reader has final before its last step are written into
    // the shared file on a thread of their own meanwhile; the record follows
    // them there.
    std::thread earlyWriter;
    SceneTransfer::EarlyArrays early;
    uint64_t earlyEnd = 0;
    try {
        const auto report = [pipeFd](float progress, const QString &text, const QString &description) {
            QByteArray payload;
            payload.append(reinterpret_cast<const char *>(&progress), sizeof(float));
            appendString(payload, text);
            appendString(payload, description);
            sendFrame(pipeFd, kProgress, payload);
        };
        const auto announce = [&, pipeFd, resultFd](const SceneTransfer::Shape &shape,
                                                    const std::vector<SceneTransfer::MeshSource> &arrays) {
            if (!SceneTransfer::worthPreparing(shape))
                return;
            sendFrame(pipeFd, kShape, SceneTransfer::encodeShape(shape));
            if (earlyWriter.joinable())
                return;
            early = SceneTransfer::planEarly(shape, arrays);
            if (early.empty())
                return;
            try {
                earlyWriter = std::thread([&, pipeFd, resultFd] {
                    if (SceneTransfer::writeEarly(resultFd, early, earlyEnd))
                        sendFrame(pipeFd, kEarly, SceneTransfer::encodeEarly(early));
                    else
                        early.clear();
                });
            } catch (const std::system_error &) { // all arrays go into the record
                early.clear();
            }
        };
        state = read(report, announce);
        if (earlyWriter.joinable())
            earlyWriter.join();
    } catch (const std::bad_alloc &) {
        childOutOfMemory();
    } catch (...) {
        _exit(kExitException);
    }
    if (early.empty())
        earlyEnd = 0;
    state.early = early;
    // Over what an earlier read left: its pages are used again.
    uint64_t length = 0;
    if (!SceneTransfer::write(resultFd, *scene, state, &length, earlyEnd))
        _exit(kExitWriteFailed);
    const uint64_t place[2] = {earlyEnd, length};
    sendFrame(pipeFd, kDone, QByteArray(reinterpret_cast<const char *>(place), sizeof(place)));
}

[[noreturn]] void runChild(int pipeFd, int resultFd, uint64_t memoryLimit, TVK_SCENE::Scene *scene,
                           const ReadStep &read)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    becomeReader(pipeFd);
    setLimit(memoryLimit);
    // Never destroyed: the memory of a forked reader ends with it.
    SceneTransfer::LoaderState state;
    readOnce(pipeFd, resultFd, scene, read, state);
    _exit(0);
}

// Where the reader program finds its ends: the progress pipe, the result file
// and the socket its requests come in on.
constexpr int kReaderPipeFd = 3;
constexpr int kReaderResultFd = 4;
constexpr int kReaderRequestFd = 5;
constexpr char kReaderMode[] = "--read-model";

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

// A running reader program. It serves one read after another, so that its
// memory is as warm as the program's own for the second and later reads; one
// that failed a read is ended and replaced.
struct Reader
{
    pid_t pid = -1;
    int pipeFd = -1;    // progress frames and the end of each read
    int resultFd = -1;  // the records of the last read
    int requestFd = -1; // requests; closing it ends the reader
    bool greeted = false; // it has said that it is of this build
    QString program;
};

QMutex g_readersLock;
std::vector<Reader> g_idleReaders;
constexpr size_t kIdleReadersKept = 1;
QString g_otherBuild; // a reader program found to be of another build: not started again

// Names the build of everything on both sides of the records: the caller's
// reading code, the record layout and this protocol.
QByteArray buildId(const QByteArray &stamp)
{
    const QByteArray all = stamp + '|' + SceneTransfer::buildStamp() + '|' + QByteArray(__DATE__ " " __TIME__) + '|'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Scene))) + '.'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Node))) + '.'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Mesh))) + '.'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Material)));
    return QCryptographicHash::hash(all, QCryptographicHash::Sha1).toHex().left(20);
}

void closeReader(Reader &r, bool reap)
{
    for (int fd : {r.pipeFd, r.resultFd, r.requestFd})
        if (fd >= 0)
            ::close(fd);
    if (reap && r.pid > 0) {
        int status = 0;
        while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    r = Reader();
}

// Starts the reader program with its ends as descriptors 3, 4 and 5. No fork of
// this process: its pages stay its own.
bool startReader(const QString &program, const QByteArray &stamp, Reader &r)
{
    int pipeFds[2] = {-1, -1};
    int requestFds[2] = {-1, -1};
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    r.pipeFd = pipeFds[0];
    r.resultFd = ::memfd_create("orvantile-model", MFD_CLOEXEC);
    if (r.resultFd < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, requestFds) != 0) {
        ::close(pipeFds[1]);
        closeReader(r, false);
        return false;
    }
    r.requestFd = requestFds[0];
    // Above the targets, so that placing one end cannot overwrite another.
    const int sources[3] = {::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10), ::fcntl(r.resultFd, F_DUPFD_CLOEXEC, 10),
                            ::fcntl(requestFds[1], F_DUPFD_CLOEXEC, 10)};
    ::close(pipeFds[1]);
    ::close(requestFds[1]);
    pid_t pid = -1;
    if (sources[0] >= 0 && sources[1] >= 0 && sources[2] >= 0) {
        std::vector<QByteArray> args{QFile::encodeName(program), QByteArray(kReaderMode), buildId(stamp)};
        std::vector<char *> argv;
        for (QByteArray &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sources[0], kReaderPipeFd);
        posix_spawn_file_actions_adddup2(&actions, sources[1], kReaderResultFd);
        posix_spawn_file_actions_adddup2(&actions, sources[2], kReaderRequestFd);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    for (int fd : sources)
        if (fd >= 0)
            ::close(fd);
    if (pid < 0) {
        closeReader(r, false);
        return false;
    }
    r.pid = pid;
    r.program = program;
    return true;
}

bool readAll(int fd, char *data, size_t size);

void noteOtherBuild(const QString &program)
{
    {
        QMutexLocker lock(&g_readersLock);
        if (g_otherBuild == program)
            return;
        g_otherBuild = program;
    }
    qWarning().noquote() << "ReaderProcess:" << program
                         << "is from another build of the program; models are read without it";
}

// Waits for a new reader's greeting, which it sends once started when it is of
// this build. One of another build ends at once instead: it is noted, so that
// later reads do not start it again, and the read goes on without it.
bool greet(const QString &program, Reader &r)
{
    if (r.greeted)
        return true;
    struct pollfd p;
    p.fd = r.pipeFd;
    p.events = POLLIN;
    p.revents = 0;
    int ready = -1;
    do {
        ready = ::poll(&p, 1, 60000);
    } while (ready < 0 && errno == EINTR);
    static const char hello[5] = {1, 0, 0, 0, kHello};
    char frame[5] = {0, 0, 0, 0, 0};
    if (ready > 0 && readAll(r.pipeFd, frame, sizeof(frame)) && std::memcmp(frame, hello, sizeof(frame)) == 0) {
        r.greeted = true;
        return true;
    }
    int status = 0;
    ::kill(r.pid, SIGKILL);
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.pid = -1;
    closeReader(r, false);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOtherBuild) {
        noteOtherBuild(program);
    } else {
        qWarning().noquote() << "ReaderProcess:" << program << "did not start; this model is read without it";
    }
    return false;
}

// An idle reader that is still alive, or a new one, greeted.
bool takeReader(const QString &program, const QByteArray &stamp, Reader &r)
{
    for (;;) {
        {
            QMutexLocker lock(&g_readersLock);
            if (g_otherBuild == program)
                return false;
            if (g_idleReaders.empty())
                break;
            r = g_idleReaders.back();
            g_idleReaders.pop_back();
        }
        int status = 0;
        if (::waitpid(r.pid, &status, WNOHANG) == 0) {
            if (r.program != program) { // the reader program to use was changed meanwhile
                ::kill(r.pid, SIGKILL);
                closeReader(r, true);
                continue;
            }
            if (greet(program, r))
                return true;
            continue;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOtherBuild)
            noteOtherBuild(program);
        r.pid = -1; // already reaped
        closeReader(r, false);
    }
    return startReader(program, stamp, r) && greet(program, r);
}

void keepReader(Reader &r)
{
    {
        QMutexLocker lock(&g_readersLock);
        if (g_idleReaders.size() < kIdleReadersKept) {
            g_idleReaders.push_back(r);
            r = Reader();
            return;
        }
    }
    // Idle, so nothing is lost; waiting for it to see its request end closed
    // could take as long as any child forked meanwhile holds a copy of it.
    ::kill(r.pid, SIGKILL);
    closeReader(r, true);
}

// A reader gone away must not end the program with SIGPIPE.
bool sendAll(int fd, const char *data, size_t size)
{
    return moveAll(data, size, [fd](const char *d, size_t n) { return ::send(fd, d, n, MSG_NOSIGNAL); });
}

bool readAll(int fd, char *data, size_t size)
{
    return moveAll(data, size, [fd](char *d, size_t n) { return ::read(fd, d, n); });
}

// Tells a read that moves on from one that reads in circles, by the allowances
// of ReaderLimits: the reader's CPU time since its last progress and since the
// start, each also bounded on the clock.
class ProgressWatch
{
public:
    ProgressWatch(pid_t pid, const ReaderLimits &l, double mib)
        : m_stallMs(allowanceMs(l.stallSeconds, l.stallSecondsPerMiB, mib))
        , m_workMs(allowanceMs(l.workSeconds, l.workSecondsPerMiB, mib))
        , m_clockFactor(qMax(1.0, l.clockFactor))
    {
        m_clock.start();
        m_hasCpuClock = ::clock_getcpuclockid(pid, &m_cpuClock) == 0;
        m_cpuStart = m_cpuMoved = used();
    }

    // The reader reported progress.
    void moved()
    {
        m_cpuMoved = used();
        m_wallMoved = m_clock.elapsed();
    }

    // Empty while the read may go on, otherwise why it is ended.
    QString verdict() const
    {
        const qint64 cpu = used();
        const qint64 wall = m_clock.elapsed();
        const auto seconds = [](qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); };
        if (cpu - m_cpuMoved > m_stallMs || double(wall - m_wallMoved) > double(m_stallMs) * m_clockFactor)
            return QStringLiteral("the reader made no progress for %1 s; the file may be damaged.")
                .arg(seconds(wall - m_wallMoved));
        if (cpu - m_cpuStart > m_workMs || double(wall) > double(m_workMs) * m_clockFactor)
            return QStringLiteral("the reader took %1 s, far longer than a file of this size needs; the file may be "
                                  "damaged.")
                .arg(seconds(wall));
        return QString();
    }

private:
    static qint64 allowanceMs(double seconds, double perMiB, double mib)
    {
        return qint64(qMax(0.0, seconds + perMiB * mib) * 1000.0);
    }

    // Milliseconds of CPU time the reader has used, all its threads together;
    // the clock's where that cannot be read. A reader that has ended keeps
    // its last value.
    qint64 used() const
    {
        if (!m_hasCpuClock)
            return m_clock.elapsed();
        struct timespec t;
        if (::clock_gettime(m_cpuClock, &t) == 0)
            m_cpuLast = qint64(t.tv_sec) * 1000 + qint64(t.tv_nsec) / 1000000;
        return m_cpuLast;
    }

    const qint64 m_stallMs;
    const qint64 m_workMs;
    const double m_clockFactor;
    QElapsedTimer m_clock;
    clockid_t m_cpuClock = 0;
    bool m_hasCpuClock = false;
    mutable qint64 m_cpuLast = 0;
    qint64 m_cpuStart = 0;
    qint64 m_cpuMoved = 0;
    qint64 m_wallMoved = 0;
};

} // namespace

void noteProgress()
{
    if (g_childPipe < 0)
        return;
    // Libraries may call back for every element they read: one note per tenth
    // of a second is all the program's watch needs.
    static std::atomic<qint64> last{std::numeric_limits<qint64>::min() / 2};
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    const qint64 now = qint64(t.tv_sec) * 1000 + qint64(t.tv_nsec) / 1000000;
    qint64 before = last.load(std::memory_order_relaxed);
    if (now - before < 100 || !last.compare_exchange_strong(before, now))
        return;
    // No allocation: this may run where memory is short.
    static const char frame[5] = {1, 0, 0, 0, kMoving};
    QMutexLocker lock(&g_frameLock);
    writeAll(g_childPipe, frame, sizeof(frame));
}

QString readerProgram()
{
    const QString named = qEnvironmentVariable("ORVANTILE_MODEL_READER");
    if (!named.isEmpty())
        return named;
    if (!QCoreApplication::instance())
        return QString();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("OrvantileModelReader"));
}

int serve(int argc, char **argv, const Serve &serveRequest, const QByteArray &stamp)
{
    if (argc != 3 || std::strcmp(argv[1], kReaderMode) != 0 || ::fcntl(kReaderPipeFd, F_GETFD) < 0
        || ::fcntl(kReaderResultFd, F_GETFD) < 0 || ::fcntl(kReaderRequestFd, F_GETFD) < 0) {
        std::fprintf(stderr, "This program reads model files for Orvantile and is started by it.\n");
        return 2;
    }
    if (buildId(stamp) != QByteArray(argv[2])) {
        std::fprintf(stderr, "This model reader is of another build than the program that started it.\n");
        return kExitOtherBuild;
    }
    for (int fd : {kReaderPipeFd, kReaderResultFd, kReaderRequestFd})
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    QCoreApplication app(argc, argv);
    becomeReader(kReaderPipeFd);
    sendFrame(kReaderPipeFd, kHello);
    // A read that never ends must not outlive the program. (The signal on the
    // parent's death would follow the thread that started this process, which
    // may end long before the program.)
    const pid_t parent = ::getppid();
    std::thread([parent] {
        while (::getppid() == parent)
            ::sleep(1);
        _exit(0);
    }).detach();
    // One request after another until the program closes its end (or is gone):
    // the memory budget, then the request's strings.
    for (;;) {
        uint32_t length = 0;
        if (!readAll(kReaderRequestFd, reinterpret_cast<char *>(&length), 4) || length < 12)
            return 0;
        QByteArray payload(int(length), Qt::Uninitialized);
        if (!readAll(kReaderRequestFd, payload.data(), length))
            return 0;
        uint64_t budget = 0;
        uint32_t count = 0;
        std::memcpy(&budget, payload.constData(), 8);
        std::memcpy(&count, payload.constData() + 8, 4);
        const char *p = payload.constData() + 12;
        const char *end = payload.constData() + payload.size();
        QStringList request;
        for (uint32_t i = 0; i < count; ++i) {
            QString item;
            if (!takeString(p, end, item))
                return 2;
            request << item;
        }
        setLimit(budget > 0 ? mappedBytes() + budget : 0);
        // Freed after the read's end is announced, while the program goes on.
        TVK_SCENE::Scene scene;
        SceneTransfer::LoaderState state;
        readOnce(kReaderPipeFd, kReaderResultFd, &scene,
                 [&](const Report &report, const Announce &announce) {
                     return serveRequest(request, &scene, report, announce);
                 },
                 state);
    }
}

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

void startSpare(const QByteArray &stamp)
{
    if (!limits().separateProcess)
        return;
    const QString program = readerProgram();
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        return;
    {
        QMutexLocker lock(&g_readersLock);
        if (g_otherBuild == program)
            return;
        for (const Reader &idle : g_idleReaders)
            if (idle.program == program)
                return;
    }
    Reader r;
    if (startReader(program, stamp, r))
        keepReader(r);
}

Outcome run(const QString &filePath, TVK_SCENE::Scene *scene, const ReadStep &read, const Report &progress,
            SceneTransfer::LoaderState &state, const QStringList &request, const QByteArray &stamp)
{
    const ReaderLimits l = limits();
    if (!l.separateProcess || !scene)
        return Outcome::NotStarted;

    const double mib = double(qMax<qint64>(0, QFileInfo(filePath).size())) / double(1 << 20);
    const qint64 timeLimitMs = qint64((l.baseSeconds + l.secondsPerMiB * mib) * 1000.0);
    const uint64_t budget = uint64_t(double(physicalBytes()) * qBound(0.0, l.memoryShare, 1.0));
    const uint64_t memoryLimit = budget > 0 ? mappedBytes() + budget : 0;

    // The reader program serves the read where it can; otherwise a fork does.
    Reader reader;
    pid_t pid = -1;
    int pipeFd = -1;
    int resultFd = -1;
    if (!request.isEmpty() && isNewScene(*scene)) {
        const QString program = readerProgram();
        if (!program.isEmpty() && QFileInfo(program).isExecutable()
            && takeReader(program, stamp, reader)) {
            QByteArray payload;
            const uint32_t count = uint32_t(request.size());
            payload.append(reinterpret_cast<const char *>(&budget), 8);
            payload.append(reinterpret_cast<const char *>(&count), 4);
            for (const QString &item : request)
                appendString(payload, item);
            const uint32_t length = uint32_t(payload.size());
            payload.prepend(reinterpret_cast<const char *>(&length), 4);
            if (sendAll(reader.requestFd, payload.constData(), size_t(payload.size()))) {
                pid = reader.pid;
                pipeFd = reader.pipeFd;
                resultFd = reader.resultFd;
            } else {
                ::kill(reader.pid, SIGKILL);
                closeReader(reader, true);
            }
        }
    }
    const bool served = pid > 0;
    if (!served) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return Outcome::NotStarted;
        resultFd = ::memfd_create("orvantile-model", MFD_CLOEXEC);
        if (resultFd < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return Outcome::NotStarted;
        }
        // Buffered output would otherwise be written twice, once by each process.
        std::fflush(nullptr);
        pid = ::fork();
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
        pipeFd = fds[0];
    }

    QElapsedTimer clock;
    clock.start();
    ProgressWatch watch(pid, l, mib);
    // Room for the meshes, made while the child converts and writes them.
    std::unique_ptr<SceneTransfer::Prepared> prepared;
    // The early part of the result file, mapped once the child has written it.
    const char *earlyMap = nullptr;
    size_t earlyMapSize = 0;
    QByteArray pending;
    bool done = false;
    uint64_t resultBase = 0;   // where the record starts in the result file
    uint64_t resultLength = 0; // and its length
    bool outOfMemory = false;
    QString endedBecause; // set when this side ended the child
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
            if (frame[0] == kProgress || frame[0] == kMoving || frame[0] == kShape || frame[0] == kEarly)
                watch.moved();
            if (frame[0] == kDone && length == 1 + 2 * sizeof(uint64_t)) {
                done = true;
                std::memcpy(&resultBase, frame + 1, sizeof(resultBase));
                std::memcpy(&resultLength, frame + 1 + sizeof(resultBase), sizeof(resultLength));
            } else if (frame[0] == kEarly && !earlyMap) {
                SceneTransfer::EarlyArrays arrays;
                uint64_t extent = 0;
                if (SceneTransfer::decodeEarly(frame + 1, length - 1, arrays)) {
                    for (const SceneTransfer::EarlyArray &e : arrays)
                        extent = std::max(extent, e.offset + uint64_t(e.count) * sizeof(QVector3D));
                }
                struct stat info;
                if (extent > 0 && ::fstat(resultFd, &info) == 0 && extent <= uint64_t(info.st_size)) {
                    void *map = ::mmap(nullptr, size_t(extent), PROT_READ, MAP_SHARED, resultFd, 0);
                    if (map != MAP_FAILED) {
                        earlyMap = static_cast<const char *>(map);
                        earlyMapSize = size_t(extent);
                        if (prepared)
                            prepared->copyEarly(earlyMap, earlyMapSize, arrays);
                    }
                }
            } else if (frame[0] == kShape && !prepared) {
                SceneTransfer::Shape shape;
                if (SceneTransfer::decodeShape(frame + 1, length - 1, shape))
                    prepared.reset(new SceneTransfer::Prepared(shape));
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
        if (left <= 0)
            endedBecause = QStringLiteral("the reader took too long (limit %1 s).").arg(timeLimitMs / 1000);
        else
            endedBecause = watch.verdict();
        if (!endedBecause.isEmpty()) {
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd p;
        p.fd = pipeFd;
        p.events = POLLIN;
        p.revents = 0;
        const int ready = ::poll(&p, 1, int(qMin<qint64>(left, 100)));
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
            if (done)
                break;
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
    if (!served)
        ::close(pipeFd);
    // A reader program that finished its read goes on serving; every other
    // child is ended by now, or ends right after its last frame.
    if (!exited && !(served && done)) {
        if (served)
            ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    const QString prefix = QStringLiteral("Error in loading file: ");
    Outcome outcome = Outcome::Failed;
    state = SceneTransfer::LoaderState();
    if (!endedBecause.isEmpty()) {
        state.error = prefix + endedBecause;
    } else if (done && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        struct stat info;
        bool parsed = false;
        const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
        if (::fstat(resultFd, &info) == 0 && resultLength > 0 && resultBase % page == 0
            && resultBase <= uint64_t(info.st_size) && resultLength <= uint64_t(info.st_size) - resultBase) {
            const size_t size = size_t(resultLength);
            void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, resultFd, off_t(resultBase));
            if (map != MAP_FAILED) {
                // Early arrays lie before the record only.
                const size_t earlySize = size_t(std::min<uint64_t>(earlyMapSize, resultBase));
                parsed = SceneTransfer::read(static_cast<const char *>(map), size, *scene, state, prepared.get(),
                                             earlySize > 0 ? earlyMap : nullptr, earlySize);
                ::munmap(map, size);
            }
            if (served && info.st_size > kResultKept && ::ftruncate(resultFd, 0) != 0)
                qDebug() << "ReaderProcess: the reader's result file could not be emptied";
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
    // The copying threads use the early part of the file until they end.
    prepared.reset();
    if (earlyMap)
        ::munmap(const_cast<char *>(earlyMap), earlyMapSize);
    // A reader already reaped above is gone for good: its id may by now belong to
    // another process, so it is neither signalled, waited for nor kept.
    if (!served) {
        ::close(resultFd);
    } else if (exited) {
        closeReader(reader, false);
    } else if (outcome == Outcome::Read) {
        keepReader(reader);
    } else {
        if (done)
            ::kill(pid, SIGKILL);
        closeReader(reader, done);
    }
    return outcome;
}

} // namespace ReaderProcess

