#pragma once
// What the files of DbManager share: the connection (DbManager.cpp), the BLOB
// converters (DbBlobCodecs.cpp), the schema (DbSchema.cpp), storing a scene
// (DbStore.cpp), loading one (DbLoad.cpp) and the project file container
// (DbProjectFile.cpp). Nothing outside these files uses it.

#include "geometry/Parallel.h"
#include "scene/DbManager.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVector3D>
#include <QtEndian>

#include <cstddef>
#include <cstring>
#include <limits>

namespace DbDetail {

// Largest BLOB the store writes; QByteArray and SQLite both stop short of 2 GiB.
constexpr qint64 kMaxBlobBytes = std::numeric_limits<int>::max() - 64;

void appendError(QString *error, const QString &text);

void showProgress(const QString &title, float progress, const QString &desc = QString());

inline void putU32(char *&p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
    p += 4;
}

inline void putFloat(char *&p, float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    putU32(p, bits);
}

inline quint32 getU32(const char *p) { return qFromBigEndian<quint32>(p); }

inline float getFloat(const char *p)
{
    const quint32 bits = getU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void putVector(char *&p, const QVector3D &v)
{
    putFloat(p, v.x());
    putFloat(p, v.y());
    putFloat(p, v.z());
}

inline QVector3D getVector(const char *p) { return QVector3D(getFloat(p), getFloat(p + 4), getFloat(p + 8)); }

// Large geometry BLOBs are converted on several threads; below this many elements
// (vectors or faces) per thread a thread costs more than it saves.
constexpr size_t kCodecChunk = size_t(1) << 16;

// Calls body(begin, end) over [0, count) in chunks, on several threads when the range
// is large. Every element is converted on its own, so the result is the same for any
// split.
template <typename Body>
void forCodecChunks(size_t count, Body &&body)
{
    // Most meshes are small: those go straight through, without asking how many
    // cores are free (which reads system files).
    if (count < 2 * kCodecChunk) {
        body(size_t(0), count);
        return;
    }
    geom::Parallel::forChunks(count, geom::Parallel::chunkCount(count, kCodecChunk),
                              [&](int, size_t begin, size_t end) { body(begin, end); });
}

QString driverText(const QSqlQuery &q);

// The name of the first table the loader must not read, or an empty string (see
// DbSchema.cpp).
QString unreadableTable(const QSqlDatabase &db);

} // namespace DbDetail

// ---------------------------------------------------------------------------
// Prepared statements, created once per connection and reused for every row.

struct DbManager::Statements
{
    explicit Statements(const QSqlDatabase &db) : db(db) {}

    struct Stmt
    {
        QSqlQuery query;
        bool prepared = false;
        bool ok = false;
    };

    // The statement, prepared on first use; null when preparing failed (the query then
    // carries the driver's error).
    QSqlQuery *get(Stmt &s, const char *sql)
    {
        if (!s.prepared) {
            s.query = QSqlQuery(db);
            s.query.setForwardOnly(true);
            s.ok = s.query.prepare(QLatin1String(sql));
            s.prepared = true;
        }
        return s.ok ? &s.query : nullptr;
    }

    QSqlDatabase db;
    Stmt nodeExists, nodeInsert, nodeUpdate, nodeMeshDelete, nodeMeshInsert;
    Stmt meshExists, meshInsert, meshUpdate;
    Stmt materialExists, materialInsert, materialUpdate;
    Stmt ddDelete, ddInsert;
    Stmt materialLoad, ddLoad;
};
