/*
 * Installs crash handling. On Unix, handlers for fatal signals write a dump into a folder private
 * to the user and then start a separate reporter program, passing the report fields as its
 * arguments. Every string the handler needs is copied ahead of time into a Prepared block on the
 * GUI thread. That block is rebuilt when a 250 ms timer sees the global report fields change, or
 * at once through crashReportChanged; the handler reads it only through an atomic pointer. One
 * thread reports, then the default action is restored and the signal raised again.
 */
#include "app/CrashHandler.h"

#include "core/Platform.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <string>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

// The process environment, passed unchanged to the reporter by execve.
extern char **environ;
#endif

namespace {

// Everything the crashed process needs, prepared while it is healthy: the signal handler
// only reads these strings and never allocates.
struct Prepared
{
    // Empty means dumps are disabled: the handler then writes nothing and goes straight to the
    // default action.
    std::string dumpFolder;
    std::string reporter;
    std::string startTime;
    std::string appName;
    std::string appVersion;
    std::string appFilePath;
    std::string userName;
    std::string userEmail;
    std::string comment;
    std::string extra;
    std::string build;
    std::string sceneInfo;
    std::string logHead; // "[execute crash handler] <reporter>\n"
    std::string logTail; // the quoted arguments after the dump file, closing the list
};

// Swapped whole by prepareReport; the handler loads it once and uses that block throughout.
std::atomic<Prepared *> g_prepared{nullptr};
// The block replaced last stays alive one more generation: a crash on another thread
// may still be reading it while the GUI thread swaps in a new one.
Prepared *g_retired = nullptr;
// Empty when the folder could not be made private or is no folder; each prepared block copies it.
QString g_dumpFolderPath;

// The field values the prepared block was made from (GUI thread only). Comparing
// whether the live fields still share their data with these is O(1).
struct Seen
{
    // An in-place change or a new assignment to a live field ends its sharing with these copies,
    // so even an equal new text causes one rebuild.
    QString handlerPath, build, sceneInfo, userName, userEmail, comment, extra;
    QDateTime startTime;
};
Seen g_seen;

bool fieldsChanged()
{
    return !crashHandlerPath.isSharedWith(g_seen.handlerPath) || !crashReportBuild.isSharedWith(g_seen.build) ||
           !crashReportSceneInfo.isSharedWith(g_seen.sceneInfo) ||
           !crashReportUserName.isSharedWith(g_seen.userName) ||
           !crashReportUserEmail.isSharedWith(g_seen.userEmail) ||
           !crashReportComment.isSharedWith(g_seen.comment) || !crashReportExtra.isSharedWith(g_seen.extra) ||
           crashStartTime != g_seen.startTime;
}

// Local 8-bit encoding, because the strings become file paths and exec arguments.
std::string local8(const QString &s)
{
    return s.toLocal8Bit().toStdString();
}

std::string quoted(const std::string &s)
{
    return "\"" + s + "\"";
}

void prepareReport()
{
    // g_seen is set first so that the timer takes exactly these values as prepared.
    g_seen = {crashHandlerPath,     crashReportBuild,   crashReportSceneInfo, crashReportUserName,
              crashReportUserEmail, crashReportComment, crashReportExtra,     crashStartTime};
    auto *p = new Prepared;
    p->dumpFolder = local8(g_dumpFolderPath);
    p->reporter = local8(crashHandlerPath);
    // Seconds since the epoch, or 0 when the start time was never set.
    p->startTime = std::to_string(crashStartTime.isValid() ? crashStartTime.toSecsSinceEpoch() : 0);
    p->appName = local8(QCoreApplication::applicationName());
    p->appVersion = local8(QCoreApplication::applicationVersion());
    p->appFilePath = local8(QCoreApplication::applicationFilePath());
    p->userName = local8(crashReportUserName);
    p->userEmail = local8(crashReportUserEmail);
    p->comment = local8(crashReportComment);
    p->extra = local8(crashReportExtra);
    p->build = local8(crashReportBuild);
    p->sceneInfo = local8(crashReportSceneInfo);
    p->logHead = "[execute crash handler] " + p->reporter + "\n";
    // Same order as the reporter's arguments after the dump file, so the handler can print the
    // whole call by writing head, dump path and tail.
    for (const std::string *s : {&p->startTime, &p->appName, &p->appVersion, &p->userName, &p->userEmail,
                                 &p->appFilePath, &p->comment, &p->extra, &p->build, &p->sceneInfo})
        p->logTail += ", " + quoted(*s);
    p->logTail += ")\n";

    // Only the block two generations old is freed; the one that exchange returns becomes the new
    // retired block.
    delete g_retired;
    g_retired = g_prepared.exchange(p);
}

#ifdef Q_OS_UNIX

// --- async-signal-safe helpers: no allocation, no locks, no stdio ---

size_t textLength(const char *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

void writeAll(int fd, const char *data, size_t size)
{
    // Retries after an interrupted or partial write; any other failure drops the rest, since
    // nothing can be reported from here.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void writeText(int fd, const char *s)
{
    writeAll(fd, s, textLength(s));
}

// Appends s to buf (capacity cap, always terminated); returns the new length.
size_t append(char *buf, size_t len, size_t cap, const char *s)
{
    // Text that does not fit is cut; cap must be at least 1 and len below cap, as the terminator
    // always goes at buf[len].
    while (*s && len + 1 < cap)
        buf[len++] = *s++;
    buf[len] = '\0';
    return len;
}

size_t appendNumber(char *buf, size_t len, size_t cap, unsigned long long v, unsigned base = 10)
{
    char digits[32];
    int n = 0;
    // Digits come least significant first and are reversed into out; e.g. 255 in base 16 gives
    // "ff", and zero still gives "0".
    do {
        const unsigned d = unsigned(v % base);
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v && n < 31);
    char out[33];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return append(buf, len, cap, out);
}

void writeField(int fd, const char *name, unsigned long long value, unsigned base = 10)
{
    // A line longer than 95 characters is cut by append.
    char line[96];
    size_t len = append(line, 0, sizeof line, name);
    len = append(line, len, sizeof line, base == 16 ? ": 0x" : ": ");
    len = appendNumber(line, len, sizeof line, value, base);
    len = append(line, len, sizeof line, "\n");
    writeAll(fd, line, len);
}

// The fatal signals handled; g_previous keeps each one's earlier action in the same order for
// restoreSignalHandlers.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);
struct sigaction g_previous[kSignalCount];
// Kernel thread id of the reporting thread, 0 while none is.
std::atomic<long> g_handlingThread{0};
// Filled inside the handler, hence static buffers rather than allocation.
char g_dumpId[96];
char g_dumpFile[4096 + 128];
char *g_altStack = nullptr;
// Room the handler has when the crashed thread's own stack has overflowed.
constexpr size_t kAltStackSize = 256 * 1024;

// Reads the interrupted stack pointer on x86-64 and AArch64; elsewhere 0, and the dump then has no
// stack section.
unsigned long stackPointer(const void *context)
{
    if (!context)
        return 0;
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return static_cast<unsigned long>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<unsigned long>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

// Our own dump: a text header, the raw machine context, the top of the crashed
// thread's stack and the memory map, enough to symbolise the stack afterwards.
bool writeDump(const char *path, int sig, const siginfo_t *info, const void *context)
{
    // O_EXCL and O_NOFOLLOW refuse an existing file or link at the path, so the dump is a new file
    // with mode 0600.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    writeText(fd, "Orvantile crash dump 1\n");
    writeField(fd, "signal", unsigned(sig));
    writeField(fd, "code", info ? unsigned(info->si_code) : 0u);
    writeField(fd, "address", info ? reinterpret_cast<unsigned long>(info->si_addr) : 0ul, 16);
    writeField(fd, "pid", unsigned(::getpid()));
    writeField(fd, "thread", static_cast<unsigned long long>(::syscall(SYS_gettid)));
    if (context) {
        // The byte count comes before the raw context so a reader can skip it.
        writeField(fd, "context-bytes", sizeof(ucontext_t));
        writeAll(fd, static_cast<const char *>(context), sizeof(ucontext_t));
        writeText(fd, "\n");
    }
    // write() reports an unmapped address as EFAULT instead of faulting, so the stack
    // can be copied page by page until its end without knowing where that is.
    const unsigned long sp = stackPointer(context);
    if (sp) {
        writeField(fd, "stack-start", sp, 16);
        const long page = 4096;
        unsigned long at = sp;
        // At most 16 pages: the rest of sp's page plus 15 more; e.g. sp 0x7ffc1234 gives end
        // 0x7ffc1000 + 0x10000 = 0x7ffd1000.
        unsigned long end = (sp & ~static_cast<unsigned long>(page - 1)) + 16 * page;
        while (at < end) {
            // Each write stops at a page boundary, so an unmapped page ends the copy without
            // losing the pages before it.
            const unsigned long chunkEnd = (at & ~static_cast<unsigned long>(page - 1)) + page;
            const ssize_t n = ::write(fd, reinterpret_cast<const void *>(at), chunkEnd - at);
            if (n <= 0)
                break;
            at += static_cast<unsigned long>(n);
        }
        writeText(fd, "\n");
        // Where copying stopped: stack-end minus stack-start is the number of stack bytes in the
        // dump.
        writeField(fd, "stack-end", at, 16);
    }
    writeText(fd, "maps:\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(maps, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            writeAll(fd, buf, size_t(n));
        }
        ::close(maps);
    }
    // A failed close counts as a failed dump, and the reporter is then not started.
    return ::close(fd) == 0;
}

void crashSignalHandler(int sig, siginfo_t *info, void *context)
{
    // Thread ids, not a flag, tell a crash inside the handler from a crash on another thread.
    const long self = static_cast<long>(::syscall(SYS_gettid));
    long expected = 0;
    if (!g_handlingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            // Crashed inside the handler itself: give up to the default action.
            ::signal(sig, SIG_DFL);
            ::raise(sig);
            return;
        }
        // Another thread is reporting; the process ends when it is done.
        for (;;)
            ::pause();
    }

    const Prepared *p = g_prepared.load();
    bool written = false;
    // Without a block or a dump folder nothing is written and no reporter starts.
    if (p && !p->dumpFolder.empty()) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The id is pid, seconds and nanoseconds: pid 4242 at 1000 s and 5 ns gives "4242-1000-5"
        // and the file "<folder>/4242-1000-5.dmp".
        size_t len = appendNumber(g_dumpId, 0, sizeof g_dumpId, static_cast<unsigned long long>(::getpid()));
        len = append(g_dumpId, len, sizeof g_dumpId, "-");
        len = appendNumber(g_dumpId, len, sizeof g_dumpId, static_cast<unsigned long long>(now.tv_sec));
        len = append(g_dumpId, len, sizeof g_dumpId, "-");
        appendNumber(g_dumpId, len, sizeof g_dumpId, static_cast<unsigned long long>(now.tv_nsec));
        len = append(g_dumpFile, 0, sizeof g_dumpFile, p->dumpFolder.c_str());
        len = append(g_dumpFile, len, sizeof g_dumpFile, "/");
        len = append(g_dumpFile, len, sizeof g_dumpFile, g_dumpId);
        append(g_dumpFile, len, sizeof g_dumpFile, ".dmp");
        written = writeDump(g_dumpFile, sig, info, context);
        // The callback learns the outcome and starts the reporter only when the dump was written.
        crashDumpCallback(p->dumpFolder.c_str(), g_dumpId, context, info, nullptr, written);
    }

    // Hand the signal to the default action, which ends the process as the crash would have.
    struct sigaction dfl {};
    // The default action is set for this signal alone, so raising it again ends the process as the
    // crash itself would have.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

bool installSignalHandlers()
{
    // Made once and kept for the life of the process, also after the handlers are restored.
    if (!g_altStack) {
        g_altStack = new char[kAltStackSize];
        stack_t ss {};
        ss.ss_sp = g_altStack;
        ss.ss_size = kAltStackSize;
        ss.ss_flags = 0;
        ::sigaltstack(&ss, nullptr); // lets a stack overflow of the GUI thread still be reported
    }
    struct sigaction action {};
    action.sa_sigaction = crashSignalHandler;
    // SA_SIGINFO supplies the fault address and machine context; SA_ONSTACK runs the handler on
    // the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int i = 0; i < kSignalCount; ++i)
        ok = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0 && ok;
    return ok;
}

void restoreSignalHandlers()
{
    // Puts back each signal's earlier action; run only when installation succeeded.
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
}

// The dump folder must be ours alone: a folder of that name made by someone else (or a
// link) in the shared temporary folder would let them read or redirect our dumps.
bool makePrivateFolder(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    // An existing entry is accepted here and checked next.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow links, so a link fails S_ISDIR; a folder owned by another user fails
    // the uid test.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Our own folder with wider modes is narrowed to 0700 rather than refused.
    return (st.st_mode & 0777) == 0700 || ::chmod(p.constData(), 0700) == 0;
}

#endif // Q_OS_UNIX

} // namespace

CrashHandler::CrashHandler(const QString &dumpFolder) : m_dumpFolder(dumpFolder)
{
#ifdef Q_OS_UNIX
    // The temporary folder itself is accepted as it is; crashDumpFolder returns it when the
    // application has no names.
    const bool usable = !dumpFolder.isEmpty() && (dumpFolder == QDir::tempPath() || makePrivateFolder(dumpFolder));
#else
    const bool usable = !dumpFolder.isEmpty() && QFileInfo(dumpFolder).isDir();
#endif
    // An unusable folder leaves dumpFolder empty in the block, and no signal handlers are
    // installed.
    g_dumpFolderPath = usable ? dumpFolder : QString();
    prepareReport();
    // Lets code that changes a report field rebuild at once instead of waiting for the timer.
    crashReportChanged = prepareReport;
    // Without an application instance there is no timer, and only crashReportChanged rebuilds the
    // block.
    if (QCoreApplication::instance()) {
        m_refresh = new QTimer;
        m_refresh->setInterval(250);
        QObject::connect(m_refresh, &QTimer::timeout, [] {
            if (fieldsChanged())
                prepareReport();
        });
        m_refresh->start();
    }
#ifdef Q_OS_UNIX
    if (usable)
        m_active = installSignalHandlers();
#endif
}

CrashHandler::~CrashHandler()
{
    delete m_refresh;
#ifdef Q_OS_UNIX
    if (m_active)
        restoreSignalHandlers();
#endif
    // Clears the hook only while it is still prepareReport, leaving a hook set elsewhere in place.
    if (crashReportChanged == prepareReport)
        crashReportChanged = nullptr;
}

QDir crashDumpFolder()
{
    QDir dir(QDir::tempPath());
    const QString organisation = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QString name;
    // "Org.App" when both names are set, else whichever one is; with neither, the temporary folder
    // itself.
    if (!organisation.isEmpty() && !application.isEmpty())
        name = organisation + QLatin1Char('.') + application;
    else
        name = organisation.isEmpty() ? application : organisation;
    if (name.isEmpty())
        return dir;
    const QString path = dir.absoluteFilePath(name);
#ifdef Q_OS_UNIX
    // The path is returned even when not private; the constructor checks again and then disables
    // dumps.
    if (!makePrivateFolder(path))
        qWarning() << "crash handler: the dump folder is not private to this user, no dumps will be written:"
                   << path;
#else
    dir.mkdir(name);
#endif
    return QDir(path);
}

CrashHandler *initCrashHandler(const QString &appDir)
{
    const QDir folder = crashDumpFolder();
    crashStartTime = QDateTime::currentDateTime();
    crashHandlerPath = appDir + QLatin1Char('/') + platform::executableName(QStringLiteral("OrvantileCrashHandler"));
    return new CrashHandler(folder.absolutePath());
}

bool crashDumpCallback(const char *dumpPath, const char *minidumpId, void *context, void *exinfo,
                       void *assertion, bool succeeded)
{
    (void)context;
    (void)exinfo;
    (void)assertion;
    // Nothing is reported for a dump that was not written.
    if (!succeeded)
        return false;
#ifdef Q_OS_UNIX
    const Prepared *p = g_prepared.load();
    if (!p || p->reporter.empty() || !dumpPath || !minidumpId)
        return false;
    // Static because this runs inside the signal handler and must not allocate; it also keeps the
    // path alive for the child's arguments.
    static char dumpFile[4096 + 128];
    size_t len = append(dumpFile, 0, sizeof dumpFile, dumpPath);
    len = append(dumpFile, len, sizeof dumpFile, "/");
    len = append(dumpFile, len, sizeof dumpFile, minidumpId);
    append(dumpFile, len, sizeof dumpFile, ".dmp");

    // Mirrors the reporter call: head, the quoted dump path, then the other quoted arguments and
    // the closing parenthesis.
    writeText(STDERR_FILENO, p->logHead.c_str());
    writeText(STDERR_FILENO, "(\"");
    writeText(STDERR_FILENO, dumpFile);
    writeText(STDERR_FILENO, "\"");
    writeText(STDERR_FILENO, p->logTail.c_str());

    // The order matches logTail's, with the dump file right after the program path.
    const char *argv[] = {p->reporter.c_str(),    dumpFile,           p->startTime.c_str(),
                          p->appName.c_str(),     p->appVersion.c_str(), p->userName.c_str(),
                          p->userEmail.c_str(),   p->appFilePath.c_str(), p->comment.c_str(),
                          p->extra.c_str(),       p->build.c_str(),   p->sceneInfo.c_str(),
                          nullptr};
    // A raw fork: the C library's fork runs registered fork handlers, which may take locks
    // that the crashed thread was holding.
    const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid < 0)
        return false;
    // The child clears the signal mask it inherited from the handler; if execve fails it exits
    // with 127.
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], const_cast<char *const *>(argv), environ);
        ::_exit(127);
    }
    int status = 0;
    // The crashed process waits for the reporter to finish before the handler raises the signal
    // again; an interrupted wait is retried.
    while (::waitpid(pid_t(pid), &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // True only when the reporter exits with status 0; the signal handler ignores the result.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    (void)dumpPath;
    (void)minidumpId;
    // No reporter is started on other platforms.
    return false;
#endif
}
