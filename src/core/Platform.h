#pragma once
// The few places where the program differs between Windows and the other platforms:
// executable names, the runtime that travels with the update helper, starting a program
// the way the desktop shell would, and the platform name sent to the update service.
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

} // namespace platform
