#include "app/AppUpdate.h"

AppUpdate::AppUpdate(QObject *parent) : QObject(parent) {}
AppUpdate::~AppUpdate() = default;
void AppUpdate::setUnsavedWorkCheck(std::function<bool()> check) { m_unsavedWorkCheck = std::move(check); }
QString AppUpdate::serviceBaseUrl() { return QString(); }
QString AppUpdate::installationId() { return QString(); }
QString AppUpdate::machineId() { return QString(); }
QString AppUpdate::sizeText(qint64) { return QString(); }
void AppUpdate::normalizeSeparators(QString &) {}
bool AppUpdate::checkForUpdate() { return false; }
bool AppUpdate::updateApp() { return false; }
bool AppUpdate::installUpdate() { return false; }
void AppUpdate::cancelDownload() {}
void AppUpdate::downloadProgress(qlonglong, qlonglong) {}
void AppUpdate::downloadFinishedByError(const QString &, const QString &) {}
bool AppUpdate::copyUpdaterFiles() { return false; }
bool AppUpdate::unpackPackage(QString &) { return false; }
bool AppUpdate::startHelper() { return false; }
