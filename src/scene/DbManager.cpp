#include "scene/DbManager.h"

#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "scene/DbManagerInternals.h"

#include <QSqlError>
#include <QSqlQuery>

namespace DbDetail {

void appendError(QString *error, const QString &text)
{
    if (error)
        error->append(text);
}

void showProgress(const QString &title, float progress, const QString &desc)
{
    if (progressBar)
        progressBar->showProgressBar(title, progress, desc, QString(), false);
}

QString driverText(const QSqlQuery &q) { return q.lastError().text(); }

} // namespace DbDetail

using namespace DbDetail;

// ---------------------------------------------------------------------------
// The connection

DbManager::DbManager(QObject *parent) : QObject(parent) {}

DbManager::~DbManager()
{
    closeDatabase();
}

bool DbManager::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

bool DbManager::openDatabase(const QString &fileName, QString *error)
{
    closeDatabase();

    // One project database at a time: every statement runs on Qt's default
    // connection, which is registered anew for each open. Our own handle is dropped
    // first so re-registering does not report it as still in use.
    m_db = QSqlDatabase();
    const QString defaultName = QLatin1String(QSqlDatabase::defaultConnection);
    if (QSqlDatabase::contains(defaultName))
        QSqlDatabase::removeDatabase(defaultName);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    m_db.setDatabaseName(fileName);
    if (!m_db.open()) {
        appendError(error, QStringLiteral("Error: connection with database fail."));
        return false;
    }
    m_statements.reset(new Statements(m_db));

    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA synchronous = OFF"))) {
        appendError(error, driverText(q));
        return false;
    }
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = MEMORY"))) {
        appendError(error, driverText(q));
        return false;
    }
    return true;
}

bool DbManager::closeDatabase()
{
    // Prepared statements hold the connection; they go before it is closed. The
    // connection stays registered until the next open replaces it.
    m_statements.reset();
    if (m_db.isValid() && m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    return true;
}
