#pragma once
// Shared by the thumbnail provider and queue tests: a scene whose thumbnail folder
// is a temporary folder, stand-in generator programs and description decoding.

#include "scene/Scene.h"
#include "scene/SceneRecords.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVector3D>
#include <QtEndian>

#include <cstring>

namespace ThumbnailTestSupport {

inline QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QByteArray unpack(const QJsonValue &value)
{
    return qUncompress(QByteArray::fromBase64(value.toString().toLatin1()));
}

inline QVector<QVector3D> unpackVectors(const QJsonValue &value)
{
    const QByteArray raw = unpack(value);
    QVector<QVector3D> out;
    for (int i = 0; i + 12 <= raw.size(); i += 12) {
        float xyz[3];
        for (int k = 0; k < 3; ++k) {
            const quint32 bits = qFromLittleEndian<quint32>(raw.constData() + i + k * 4);
            std::memcpy(&xyz[k], &bits, 4);
        }
        out << QVector3D(xyz[0], xyz[1], xyz[2]);
    }
    return out;
}

inline QVector<quint32> unpackIndices(const QJsonValue &value)
{
    const QByteArray raw = unpack(value);
    QVector<quint32> out;
    for (int i = 0; i + 4 <= raw.size(); i += 4)
        out << qFromLittleEndian<quint32>(raw.constData() + i);
    return out;
}

// A stand-in generator: a shell script running `body` (which sees the description
// path as $1).
inline QString script(const QTemporaryDir &dir, const QString &name, const QByteArray &body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace ThumbnailTestSupport
