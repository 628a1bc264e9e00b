// The program's watch over a running read: it takes the child's frames as they
// come, and ends a child that runs out of time or stops moving.
#include "io/ReaderInternals.h"

#include <QElapsedTimer>
#include <QVector3D>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ReaderProcess {
namespace detail {

namespace {

// Tells a read that moves on from one that reads in circles, by the allowances
// of ReaderLimits: the reader's CPU time since its last progress and since the
// start, each also bounded on the clock. A reader that knows the work of a
// quiet step, or of the whole read, may ask for more of either.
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

    // The step that begins now may go without progress this long (0: the
    // usual allowance).
    void quiet(double seconds)
    {
        m_quietMs = milliseconds(seconds);
        moved();
    }

    // The whole read may work this much longer.
    void longer(double seconds) { m_workMs = qMin(kMostMs, m_workMs + milliseconds(seconds)); }

    // Empty while the read may go on, otherwise why it is ended.
    QString verdict() const
    {
        const qint64 cpu = used();
        const qint64 wall = m_clock.elapsed();
        const auto seconds = [](qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); };
        const qint64 stallMs = qMax(m_stallMs, m_quietMs);
        if (cpu - m_cpuMoved > stallMs || double(wall - m_wallMoved) > double(stallMs) * m_clockFactor)
            return QStringLiteral("the reader made no progress for %1 s; the file may be damaged.")
                .arg(seconds(wall - m_wallMoved));
        if (cpu - m_cpuStart > m_workMs || double(wall) > double(m_workMs) * m_clockFactor)
            return QStringLiteral("the reader took %1 s, far longer than a file of this size needs; the file may be "
                                  "damaged.")
                .arg(seconds(wall));
        return QString();
    }

private:
    // Beyond any time limit on the clock, so sums cannot overflow.
    static constexpr qint64 kMostMs = qint64(1) << 50;

    static qint64 milliseconds(double seconds)
    {
        return seconds > 0.0 ? qint64(qMin(seconds * 1000.0, double(kMostMs))) : 0;
    }

    static qint64 allowanceMs(double seconds, double perMiB, double mib)
    {
        return milliseconds(seconds + perMiB * mib);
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
    qint64 m_workMs;
    qint64 m_quietMs = 0;
    const double m_clockFactor;
    QElapsedTimer m_clock;
    clockid_t m_cpuClock = 0;
    bool m_hasCpuClock = false;
    mutable qint64 m_cpuLast = 0;
    qint64 m_cpuStart = 0;
    qint64 m_cpuMoved = 0;
    qint64 m_wallMoved = 0;
};

// Takes the frames off the child's pipe and hands each on: into `seen`, to the
// progress watch, and the reports to the caller.
class FrameTaker
{
public:
    FrameTaker(const Child &child, const ReaderLimits &l, double mib, const Report &progress, ChildRead &seen)
        : m_child(child), m_watch(child.pid, l, mib), m_progress(progress), m_seen(seen)
    {
    }

    QString verdict() const { return m_watch.verdict(); }

    // Reads what the pipe holds. False once the read is over: every writer is
    // gone (the child has ended), or the child is done.
    bool readSome()
    {
        const ssize_t n = ::read(m_child.pipeFd, m_chunk, sizeof(m_chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0)
            return false;
        m_pending.append(m_chunk, int(n));
        takeFrames();
        return !m_seen.done;
    }

    // A quiet pipe: a copy of its writing end may live on in a child another
    // thread started meanwhile, so the end of our child is asked for directly.
    // True once it has ended, with its last frames taken.
    bool childEnded()
    {
        const pid_t w = ::waitpid(m_child.pid, &m_seen.status, WNOHANG);
        if (w != m_child.pid)
            return false;
        m_seen.exited = true;
        const int pipeFd = m_child.pipeFd;
        ::fcntl(pipeFd, F_SETFL, ::fcntl(pipeFd, F_GETFL) | O_NONBLOCK);
        for (;;) {
            const ssize_t n = ::read(pipeFd, m_chunk, sizeof(m_chunk));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            m_pending.append(m_chunk, int(n));
        }
        takeFrames();
        return true;
    }

private:
    // Hands every complete frame received so far on.
    void takeFrames()
    {
        int used = 0;
        while (m_pending.size() - used >= 4) {
            uint32_t length = 0;
            std::memcpy(&length, m_pending.constData() + used, 4);
            if (length == 0 || qint64(m_pending.size() - used - 4) < qint64(length))
                break;
            const char *frame = m_pending.constData() + used + 4;
            used += 4 + int(length);
            take(frame, length);
        }
        m_pending.remove(0, used);
    }

    void take(const char *frame, uint32_t length)
    {
        if (frame[0] == kProgress || frame[0] == kMoving || frame[0] == kShape || frame[0] == kEarly)
            m_watch.moved();
        if ((frame[0] == kQuiet || frame[0] == kLonger) && length == 1 + sizeof(double)) {
            double seconds = 0.0;
            std::memcpy(&seconds, frame + 1, sizeof(double));
            if (frame[0] == kQuiet)
                m_watch.quiet(seconds);
            else
                m_watch.longer(seconds);
        } else if (frame[0] == kDone && length == 1 + 2 * sizeof(uint64_t)) {
            m_seen.done = true;
            std::memcpy(&m_seen.resultBase, frame + 1, sizeof(m_seen.resultBase));
            std::memcpy(&m_seen.resultLength, frame + 1 + sizeof(m_seen.resultBase), sizeof(m_seen.resultLength));
        } else if (frame[0] == kEarly && !m_seen.earlyMap) {
            mapEarly(frame, length);
        } else if (frame[0] == kShape && !m_seen.prepared) {
            SceneTransfer::Shape shape;
            if (SceneTransfer::decodeShape(frame + 1, length - 1, shape))
                m_seen.prepared.reset(new SceneTransfer::Prepared(shape));
        } else if (frame[0] == kOutOfMemory) {
            m_seen.outOfMemory = true;
        } else if (frame[0] == kProgress && length >= 1 + sizeof(float)) {
            float value = 0.f;
            std::memcpy(&value, frame + 1, sizeof(float));
            const char *q = frame + 1 + sizeof(float);
            const char *end = frame + length;
            QString text, description;
            if (takeString(q, end, text) && takeString(q, end, description))
                m_progress(value, text, description);
        }
    }

    // The points and normals the child has already written: mapped, and copied
    // into the room made for them if that is there.
    void mapEarly(const char *frame, uint32_t length)
    {
        SceneTransfer::EarlyArrays arrays;
        uint64_t extent = 0;
        if (SceneTransfer::decodeEarly(frame + 1, length - 1, arrays)) {
            for (const SceneTransfer::EarlyArray &e : arrays)
                extent = std::max(extent, e.offset + uint64_t(e.count) * sizeof(QVector3D));
        }
        struct stat info;
        if (extent > 0 && ::fstat(m_child.resultFd, &info) == 0 && extent <= uint64_t(info.st_size)) {
            void *map = ::mmap(nullptr, size_t(extent), PROT_READ, MAP_SHARED, m_child.resultFd, 0);
            if (map != MAP_FAILED) {
                m_seen.earlyMap = static_cast<const char *>(map);
                m_seen.earlyMapSize = size_t(extent);
                if (m_seen.prepared)
                    m_seen.prepared->copyEarly(m_seen.earlyMap, m_seen.earlyMapSize, arrays);
            }
        }
    }

    const Child &m_child;
    ProgressWatch m_watch;
    const Report &m_progress;
    ChildRead &m_seen;
    QByteArray m_pending;
    char m_chunk[1 << 16];
};

} // namespace

void ChildRead::release()
{
    prepared.reset();
    if (earlyMap)
        ::munmap(const_cast<char *>(earlyMap), earlyMapSize);
    earlyMap = nullptr;
    earlyMapSize = 0;
}

void watchRead(const Child &child, const ReaderLimits &l, double mib, qint64 timeLimitMs, const Report &progress,
               ChildRead &seen)
{
    QElapsedTimer clock;
    clock.start();
    FrameTaker frames(child, l, mib, progress, seen);
    for (;;) {
        const qint64 left = timeLimitMs - clock.elapsed();
        if (left <= 0)
            seen.endedBecause = QStringLiteral("the reader took too long (limit %1 s).").arg(timeLimitMs / 1000);
        else
            seen.endedBecause = frames.verdict();
        if (!seen.endedBecause.isEmpty()) {
            ::kill(child.pid, SIGKILL);
            break;
        }
        struct pollfd p;
        p.fd = child.pipeFd;
        p.events = POLLIN;
        p.revents = 0;
        const int ready = ::poll(&p, 1, int(qMin<qint64>(left, 100)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            if (!frames.readSome())
                break;
            continue;
        }
        if (frames.childEnded())
            break;
    }
}

} // namespace detail
} // namespace ReaderProcess
