// The limits every read runs under: the program's settings, and the measures of
// memory they are taken against.
#include "io/ReaderInternals.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSettings>

#include <sys/resource.h>
#include <unistd.h>

namespace ReaderProcess {

namespace {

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

namespace detail {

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

} // namespace detail
} // namespace ReaderProcess
