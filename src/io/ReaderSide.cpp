// The reader's side of a read, in a fork of the program and in the reader
// program alike: how it fails, how it reads and hands its records over, and the
// reader program's loop of requests.
#include "io/ReaderInternals.h"

#include "core/Platform.h"

#include <QCoreApplication>
#include <QDebug>

#include "scene/Scene.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ReaderProcess {

namespace detail {

namespace {

int g_childPipe = -1; // the child's end of the pipe, for the out-of-memory handler and progress notes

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

// A read that never ends must not outlive the program. (The signal on the
// parent's death would follow the thread that started this process, which
// may end long before the program.)
void endWithParent()
{
    const pid_t parent = ::getppid();
    std::thread([parent] {
        while (::getppid() == parent)
            ::sleep(1);
        _exit(0);
    }).detach();
}

// assimp's readers recurse once per level of a model's node tree (its COLLADA
// reader with several frames per level), and a model thousands of levels deep
// outgrows the usual 8 MiB of stack. The main thread's stack grows on demand up
// to the soft limit in force when it grows, so raising the limit here is enough;
// the kernel keeps at least 128 MiB free below the stack for that growth.
void roomForDeepModels()
{
    constexpr rlim_t kStack = rlim_t(96) << 20;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kStack)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kStack : std::min(kStack, limit.rlim_max);
    ::setrlimit(RLIMIT_STACK, &limit);
}

} // namespace

// A fault ends a reader plainly (the program's crash handler and its report are
// for the program), an allocation failure is reported, and its log lines go
// straight to standard error.
void becomeReader(int pipeFd)
{
    g_childPipe = pipeFd;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        ::signal(sig, SIG_DFL);
    qInstallMessageHandler(childMessages);
    std::set_new_handler(childOutOfMemory);
    std::set_terminate(childTerminate);
}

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

} // namespace detail

using namespace detail;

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
    sendMadeFrame(g_childPipe, frame, sizeof(frame));
}

namespace {

// No allocation, as for the progress notes. Values that make no sense are
// taken as none.
void sendSeconds(char type, double seconds)
{
    if (g_childPipe < 0)
        return;
    if (!(seconds > 0.0))
        seconds = 0.0;
    char frame[4 + 1 + sizeof(double)];
    const uint32_t length = 1 + sizeof(double);
    std::memcpy(frame, &length, 4);
    frame[4] = type;
    std::memcpy(frame + 5, &seconds, sizeof(double));
    sendMadeFrame(g_childPipe, frame, sizeof(frame));
}

} // namespace

void allowQuiet(double seconds)
{
    sendSeconds(kQuiet, seconds);
}

void allowLonger(double seconds)
{
    if (seconds > 0.0)
        sendSeconds(kLonger, seconds);
}

namespace {

// The reader waits between reads for as long as the program runs, and gives back
// what the last read freed once no request has come for this long. Until then the
// freed memory serves the next read: pages that the system hands out afresh cost a
// fault and a clearing each on first touch, and a read touches many (an OBJ read
// alone fills a 16 MiB buffer of assimp's), which made every read after an
// immediate give-back markedly slower. The allocator keeps its own adaptive
// thresholds for the same reason: fixed low ones map every large block anew.
constexpr int kKeepFreedMs = 2000;

// True when something arrives on `fd` (a request, or the program's end) within `ms`.
bool arrivesWithin(int fd, int ms)
{
    struct pollfd wait = {fd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&wait, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

} // namespace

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
    roomForDeepModels();
    QCoreApplication app(argc, argv);
    becomeReader(kReaderPipeFd);
    sendFrame(kReaderPipeFd, kHello);
    endWithParent();
    // One request after another until the program closes its end (or is gone).
    for (;;) {
        if (!arrivesWithin(kReaderRequestFd, kKeepFreedMs))
            platform::returnFreedMemory();
        uint64_t budget = 0;
        QStringList request;
        const RequestEnd taken = takeRequest(kReaderRequestFd, budget, request);
        if (taken == RequestEnd::Closed)
            return 0;
        if (taken == RequestEnd::Malformed)
            return 2;
        setLimit(budget > 0 ? platform::mappedBytes() + budget : 0);
        {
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
}

} // namespace ReaderProcess
