/*
 * Writes FDatasmithMesh data to this program's binary mesh files and reads them back. The header
 * is built in memory, and the vertex and face blocks are streamed in fixed-size chunks. The
 * exporter validates face indices before opening the file, deletes a file that failed halfway, and
 * returns a mesh element that points at the written path. ReadMeshFile loads the whole file and
 * walks it with a bounds-checked Reader cursor. It fills the mesh's private vectors directly
 * through the friend declaration.
 */
#include "io/datasmith/DatasmithMesh.h"

#include "io/datasmith/DatasmithElements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// The reader compares all 8 bytes, including the trailing zero, and rejects any file whose version
// differs from kVersion.
const char kMagic[8] = {'O', 'R', 'V', 'U', 'D', 'S', 'M', '\0'};
const uint32_t kVersion = 1;

void appendU32(QByteArray &out, uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// Writes `count` 4-byte values in little-endian order, a chunk at a time so a
// large mesh needs no second full-size buffer.
template<typename T>
bool writeArray(QIODevice &out, const T *values, size_t count)
{
    static_assert(sizeof(T) == 4, "4-byte values only");
    // The chunk is 65536 values, so the buffer is at most 256 KiB. Example: 150000 values are
    // written as 65536, 65536 and 18928. A count of 0 gives an empty buffer, skips the loop and
    // returns true.
    constexpr size_t chunk = 1 << 16;
    QByteArray buffer(int(std::min(count, chunk) * 4), Qt::Uninitialized);
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, chunk);
        qToLittleEndian<T>(values + done, qsizetype(n), buffer.data());
        // A short write from a full disk or failed device stops the export with false.
        if (out.write(buffer.constData(), qint64(n * 4)) != qint64(n * 4))
            return false;
        done += n;
    }
    return true;
}

bool writeBlock(QIODevice &out, const FDatasmithMesh &mesh)
{
    // The counts come first, in the same order Reader::block reads them.
    QByteArray counts;
    appendU32(counts, uint32_t(mesh.GetVerticesCount()));
    appendU32(counts, uint32_t(mesh.GetFacesCount()));
    return out.write(counts) == counts.size() && writeArray(out, mesh.Positions().data(), mesh.Positions().size())
        && writeArray(out, mesh.Faces().data(), mesh.Faces().size());
}

// The cursor only ever moves forward over one byte array. It stores a reference to that array, so
// the array must outlive the reader, as the local array in ReadMeshFile does.
class Reader
{
public:
    explicit Reader(const QByteArray &data) : m_data(data) {}
    bool u32(uint32_t &value)
    {
        if (remaining() < 4)
            return false;
        value = qFromLittleEndian<uint32_t>(m_data.constData() + m_pos);
        m_pos += 4;
        return true;
    }
    bool bytes(char *target, qint64 count)
    {
        // Every read checks the remaining length first, so a truncated file gives false rather
        // than a read past the end.
        if (count < 0 || remaining() < count)
            return false;
        std::memcpy(target, m_data.constData() + m_pos, size_t(count));
        m_pos += count;
        return true;
    }
    bool block(std::vector<float> &positions, std::vector<int32_t> &faceData)
    {
        uint32_t vertices = 0, faces = 0;
        if (!u32(vertices) || !u32(faces))
            return false;
        // Check the sizes against the file before allocating anything.
        if (qint64(vertices) * 12 + qint64(faces) * 16 > remaining())
            return false;
        positions.assign(size_t(vertices) * 3, 0.f);
        faceData.assign(size_t(faces) * 4, 0);
        // The sizes were already checked, so these bulk conversions stay inside the array.
        qFromLittleEndian<float>(m_data.constData() + m_pos, qsizetype(positions.size()), positions.data());
        m_pos += qint64(positions.size()) * 4;
        qFromLittleEndian<int32_t>(m_data.constData() + m_pos, qsizetype(faceData.size()), faceData.data());
        m_pos += qint64(faceData.size()) * 4;
        return true;
    }
    qint64 remaining() const { return qint64(m_data.size()) - m_pos; }

private:
    const QByteArray &m_data;
    qint64 m_pos = 0;
};

} // namespace

void FDatasmithMesh::SetFacesCount(int32_t count)
{
    // A negative count empties the list. Example: 3 faces become 12 zeros.
    m_faces.assign(size_t(count > 0 ? count : 0) * 4, 0);
}

bool FDatasmithMesh::SetFace(int32_t index, int32_t v0, int32_t v1, int32_t v2, int32_t materialId)
{
    // Only indices below the current face count are accepted, so SetFacesCount must come first.
    if (index < 0 || index >= GetFacesCount())
        return false;
    int32_t *face = m_faces.data() + size_t(index) * 4;
    face[0] = v0;
    face[1] = v1;
    face[2] = v2;
    face[3] = materialId;
    return true;
}

void FDatasmithMesh::SetVerticesCount(int32_t count)
{
    m_positions.assign(size_t(count > 0 ? count : 0) * 3, 0.f);
}

bool FDatasmithMesh::SetVertex(int32_t index, float x, float y, float z)
{
    if (index < 0 || index >= GetVerticesCount())
        return false;
    float *p = m_positions.data() + size_t(index) * 3;
    p[0] = x;
    p[1] = y;
    p[2] = z;
    return true;
}

bool FDatasmithMesh::IsValid() const
{
    const int32_t vertexCount = GetVerticesCount();
    const int32_t *face = m_faces.data();
    // Only the three vertex slots of each 4-int face are checked; the material slot is not.
    // Example: with 3 vertices, face (0,1,3) fails because 3 >= 3. A mesh without faces is valid.
    for (size_t i = 0, n = m_faces.size(); i < n; i += 4) {
        for (int k = 0; k < 3; ++k) {
            if (face[i + size_t(k)] < 0 || face[i + size_t(k)] >= vertexCount)
                return false;
        }
    }
    return true;
}

std::shared_ptr<IDatasmithMeshElement> FDatasmithMeshExporter::ExportToUObject(const FString &folder,
                                                                               const FString &fileName,
                                                                               const FDatasmithMesh &mesh,
                                                                               const FDatasmithMesh *collisionMesh,
                                                                               EDSExportLightmapUV lightmapUV)
{
    // The error is cleared first, so GetLastError describes only this call.
    m_lastError = FString();
    QString path = folder.ToQString();
    // With an empty folder the path is just the file name. Example: "a/b" and "m.udsmesh" give
    // "a/b/m.udsmesh".
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    path.append(fileName.ToQString());

    if (fileName.IsEmpty()) {
        m_lastError = FString::FromQString(QStringLiteral("no file name given for mesh ") + mesh.GetName().ToQString());
        return nullptr;
    }
    // A collision mesh that is the render mesh itself is not checked twice.
    if (!mesh.IsValid() || (collisionMesh && collisionMesh != &mesh && !collisionMesh->IsValid())) {
        m_lastError = FString::FromQString(QStringLiteral("mesh ") + mesh.GetName().ToQString()
                                           + QStringLiteral(" has faces that refer to missing vertices"));
        return nullptr;
    }

    const bool separateCollision = collisionMesh && collisionMesh != &mesh;
    const QByteArray name = mesh.GetName().ToQString().toUtf8();
    QByteArray header;
    header.append(kMagic, 8);
    appendU32(header, kVersion);
    appendU32(header, uint32_t(lightmapUV));
    appendU32(header, !collisionMesh ? 0u : separateCollision ? 2u : 1u);
    // The length is in UTF-8 bytes, not characters, matching the reader's byte count.
    appendU32(header, uint32_t(name.size()));
    header.append(name);

    // A plain file, not a save-and-rename: syncing each of tens of thousands of
    // mesh files to disk would dominate the export. A half-written file is
    // removed, and the scene file that refers to it is then not written.
    QFile file(path);
    // The steps short-circuit, so a failed open or write skips the remaining writes.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(header) == header.size()
        && writeBlock(file, mesh) && (!separateCollision || writeBlock(file, *collisionMesh));
    // Closing flushes buffered data, and write errors that appear only then are caught through
    // error().
    if (file.isOpen()) {
        file.close();
        written = written && file.error() == QFileDevice::NoError;
    }
    if (!written) {
        m_lastError = FString::FromQString(QStringLiteral("cannot write mesh file ") + path + QStringLiteral(": ")
                                           + file.errorString());
        // Only a regular file at the path is removed, so nothing else is ever deleted.
        if (QFileInfo(path).isFile())
            QFile::remove(path);
        return nullptr;
    }

    auto element = FDatasmithSceneFactory::CreateMesh(mesh.GetName());
    // The stored path is cleaned, and the scene exporter matches these paths against the assets
    // folder listing.
    element->SetFile(FString::FromQString(QDir::cleanPath(path)));
    return element;
}

bool FDatasmithMeshExporter::ReadMeshFile(const QString &path, FDatasmithMesh &mesh, FDatasmithMesh *collision,
                                          EDSExportLightmapUV *lightmapUV, QString *error)
{
    auto fail = [error, &path](const QString &why) {
        if (error)
            *error = path + QStringLiteral(": ") + why;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // The whole file is read into memory, and the Reader works on this array.
    const QByteArray data = file.readAll();
    Reader reader(data);

    char magic[8];
    uint32_t version = 0, option = 0, collisionMode = 0, nameLength = 0;
    if (!reader.bytes(magic, 8) || std::memcmp(magic, kMagic, 8) != 0)
        return fail(QStringLiteral("not a mesh file of this program"));
    if (!reader.u32(version) || version != kVersion)
        return fail(QStringLiteral("unsupported mesh file version"));
    // A collision mode above 2 is refused under the same message as a short header.
    if (!reader.u32(option) || !reader.u32(collisionMode) || collisionMode > 2 || !reader.u32(nameLength))
        return fail(QStringLiteral("truncated header"));
    // The name length is checked against the data before the buffer is allocated.
    if (qint64(nameLength) > reader.remaining())
        return fail(QStringLiteral("truncated name"));
    QByteArray name(int(nameLength), '\0');
    // The return value can be ignored because the previous check guaranteed enough bytes.
    reader.bytes(name.data(), nameLength);
    mesh.SetName(FString::FromQString(QString::fromUtf8(name)));
    // When this fails, the mesh already carries the new name, but its vertices and faces are
    // unchanged.
    if (!reader.block(mesh.m_positions, mesh.m_faces))
        return fail(QStringLiteral("truncated mesh data"));
    FDatasmithMesh separate;
    if (collisionMode == 2 && !reader.block(separate.m_positions, separate.m_faces))
        return fail(QStringLiteral("truncated collision mesh data"));
    if (collision)
        *collision = collisionMode == 2 ? separate : collisionMode == 1 ? mesh : FDatasmithMesh();
    if (lightmapUV)
        *lightmapUV = EDSExportLightmapUV(option);
    return true;
}
