#pragma once
// The few places where the program differs between Windows and the other platforms:
// executable names, the runtime that travels with the update helper, starting a program
// the way the desktop shell would, the platform name sent to the update service, and
// the memory a large operation may still claim.
// Header-only: it needs nothing but Qt.

#include <QProcess>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <optional>

namespace platform {

// "name" plus the platform's executable suffix.
inline QString executableName(const QString &name)
{
#ifdef Q_OS_WIN
    return name + QStringLiteral(".exe");
#else
    return name;
#endif
}

// Hands the allocator's free pages back to the system. glibc keeps freed memory,
// above all in the arenas of worker threads, and counts it as resident until asked.
inline void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Makes memory that the program frees returnable to the system, once at start-up.
// By default glibc raises its trim threshold to twice the largest block it has
// unmapped, up to the whole 64 MiB heap of a worker thread's arena: once a mesh
// buffer of a few MiB has been freed, memory freed at the top of such a heap is
// never shrunk away, and malloc_trim does not shorten those heaps from the top
// either. Every cycle of open, tools and close then left tens of MiB resident in
// one more arena. With the thresholds fixed at the allocator's own starting values
// (blocks from 128 KiB on are mapped on their own, a heap top beyond 128 KiB is
// given back as it is freed) a close hands everything back.
inline void keepFreedMemoryReturnable()
{
#ifdef __GLIBC__
    constexpr int kThreshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, kThreshold);
#endif
}

// The platform name as the update service knows it.
inline QString osName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QStringLiteral("unknown");
#endif
}

// Runtime files the helper needs beside it, relative to the installation's "updater"
// folder. Elsewhere the helper uses the system's Qt and needs nothing copied.
inline QStringList updaterRuntimeFiles()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("Qt5Core.dll"), QStringLiteral("Qt5Gui.dll"), QStringLiteral("Qt5Widgets.dll"),
            QStringLiteral("libgcc_s_seh-1.dll"), QStringLiteral("libstdc++-6.dll"),
            QStringLiteral("libwinpthread-1.dll")};
#else
    return {};
#endif
}

// Platform plugins of the helper, in the "platforms" sub-folder.
inline QStringList updaterPlatformPlugins()
{
#ifdef Q_OS_WIN
    return {QStringLiteral("qwindows.dll")};
#else
    return {};
#endif
}

// Starts a program as the shell's "open" would, without waiting for it.
inline bool openWithShell(const QString &program)
{
#ifdef Q_OS_WIN
    const QByteArray path = program.toUtf8();
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path.constData(), nullptr, nullptr,
                                                   SW_SHOWNORMAL)) > 32;
#else
    return QProcess::startDetached(program, {});
#endif
}

// Bytes of address space this process maps now: what counts against its
// address-space limit. 0 where the platform does not tell.
inline quint64 mappedBytes()
{
    quint64 mapped = 0;
#ifdef Q_OS_LINUX
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long pages = 0;
        if (std::fscanf(f, "%llu", &pages) == 1)
            mapped = quint64(pages) * quint64(sysconf(_SC_PAGESIZE));
        std::fclose(f);
    }
#endif
    return mapped;
}

// Bytes this process can still claim without driving the machine into swap or
// past its own address-space limit: the memory the system calls available,
// capped by the room left under the limit. Nothing when the platform tells neither.
inline std::optional<quint64> availableMemory()
{
    std::optional<quint64> available;
#if defined(Q_OS_WIN)
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status))
        available = qMin(quint64(status.ullAvailPhys), quint64(status.ullAvailVirtual));
#elif defined(Q_OS_LINUX)
    // Free memory alone misses the page cache the kernel gives back on demand.
    if (FILE *f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                available = quint64(kib) * 1024;
                break;
            }
        std::fclose(f);
    }
#endif
#if defined(Q_OS_UNIX) && defined(_SC_AVPHYS_PAGES)
    if (!available) {
        const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0)
            available = quint64(pages) * quint64(size);
    }
#endif
#ifdef Q_OS_UNIX
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const quint64 mapped = mappedBytes();
        const quint64 room = quint64(limit.rlim_cur) > mapped ? quint64(limit.rlim_cur) - mapped : 0;
        available = available ? qMin(*available, room) : room;
    }
#endif
    return available;
}

} // namespace platform
