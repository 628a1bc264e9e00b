#pragma once
// Crash handler set-up. On a crash of the main program a dump is written into a private
// folder and the outside crash reporter "OrvantileCrashHandler" (next to the program) is
// started with the dump and the crash-report fields of core/Globals.h, then waited for.
//
// On Linux the handler is our own: signal handlers for the fatal signals that do only
// async-signal-safe work (every string is prepared beforehand), write the dump with
// open/write and start the reporter with fork and execve.

#include <QDir>
#include <QString>

#include "core/Globals.h"

class QTimer;

// The installed handler; deleting it restores the previous signal dispositions.
class CrashHandler
{
public:
    explicit CrashHandler(const QString &dumpFolder);
    ~CrashHandler();
    CrashHandler(const CrashHandler &) = delete;
    CrashHandler &operator=(const CrashHandler &) = delete;

    // Whether the dump folder is usable (exists, is ours, mode 0700) and the handlers are set.
    bool isActive() const { return m_active; }
    QString dumpFolder() const { return m_dumpFolder; }

private:
    QString m_dumpFolder;
    bool m_active = false;
    // Picks up report fields that were assigned directly instead of through their setters.
    QTimer *m_refresh = nullptr;
};

// Installs the handler on crashDumpFolder(), records the start time and the reporter's
// path (appDir + "/OrvantileCrashHandler", ".exe" on Windows). The caller owns the result.
CrashHandler *initCrashHandler(const QString &appDir);

// The temporary folder's "<organisation>.<application>" sub-folder, created (mode 0700).
QDir crashDumpFolder();

// Runs in the crashed process: with a written dump, starts the reporter with its eleven
// arguments and waits for it. True only when the reporter ran and ended with code 0.
bool crashDumpCallback(const char *dumpPath, const char *minidumpId, void *context, void *exinfo,
                       void *assertion, bool succeeded);
