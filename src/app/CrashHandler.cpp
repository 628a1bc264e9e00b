#include "app/CrashHandler.h"

CrashHandler::CrashHandler(const QString &dumpFolder) : m_dumpFolder(dumpFolder) {}
CrashHandler::~CrashHandler() = default;
CrashHandler *initCrashHandler(const QString &appDir)
{
    crashStartTime = QDateTime::currentDateTime();
    crashHandlerPath = appDir + QStringLiteral("/OrvantileCrashHandler");
    return new CrashHandler(crashDumpFolder().absolutePath());
}
QDir crashDumpFolder() { return QDir::temp(); }
bool crashDumpCallback(const char *, const char *, void *, void *, void *, bool) { return false; }
