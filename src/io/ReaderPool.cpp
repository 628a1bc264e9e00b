// The reader programs: starting one, making sure it is of this build, keeping
// one that served a read for the next, and the spare started ahead of a read.
#include "io/ReaderInternals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <spawn.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ReaderProcess {

namespace detail {

namespace {

QMutex g_readersLock;
std::vector<Reader> g_idleReaders;
constexpr size_t kIdleReadersKept = 1;
QString g_otherBuild; // a reader program found to be of another build: not started again

// Starts `program` as a reader with `sources` (pipe, result file, request
// socket) as its descriptors 3, 4 and 5, its signals as a new program has them.
pid_t spawnReader(const QString &program, const QByteArray &stamp, const int sources[3])
{
    pid_t pid = -1;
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
    return pid;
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
    if (sources[0] >= 0 && sources[1] >= 0 && sources[2] >= 0)
        pid = spawnReader(program, stamp, sources);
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

} // namespace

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

} // namespace detail

using namespace detail;

QString readerProgram()
{
    const QString named = qEnvironmentVariable("ORVANTILE_MODEL_READER");
    if (!named.isEmpty())
        return named;
    if (!QCoreApplication::instance())
        return QString();
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("OrvantileModelReader"));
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

} // namespace ReaderProcess
