/*
 * Holds a list of polygon faces as a flat array of three slots per face plus a sparse map for
 * faces that are not triangles. Each face's first three indices live in m_corners, and a short
 * face repeats its last index. m_odd, keyed by face index, records the real size of each
 * non-triangle and its indices past the third. Face and ConstFace are views over one face's slots
 * and overflow, and writes through Face go back through setFace. Inserting, removing and
 * compacting faces re-key m_odd so its keys keep matching face positions.
 */
#include "scene/FaceList.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace TVK_SCENE {

namespace {
// The three flat slots of a face of `n` indices: its first three, a short face
// repeating its last index (0 when it has none).
inline void fillSlots(int *slots, const int *indices, int n)
{
    // Example: indices 5, 8 give slots 5, 8, 8, and n = 0 gives 0, 0, 0.
    for (int k = 0; k < 3; ++k)
        slots[k] = k < n ? indices[k] : (n > 0 ? indices[n - 1] : 0);
}
} // namespace

QVector<int> FaceList::ConstFace::toVector() const
{
    // Reads each index through at, so indices past the third come from the face's overflow.
    QVector<int> out(m_size);
    int *p = out.data();
    for (int k = 0; k < m_size; ++k)
        p[k] = at(k);
    return out;
}

namespace {
template <typename Indices> bool sameIndices(const FaceList::ConstFace &a, const Indices &b)
{
    // Only real indices are compared, so two short faces are not told apart by their repeated
    // slots.
    if (a.size() != b.size())
        return false;
    for (int k = 0; k < a.size(); ++k)
        if (a.at(k) != b.at(k))
            return false;
    return true;
}
} // namespace

bool operator==(const FaceList::ConstFace &a, const FaceList::ConstFace &b)
{
    return sameIndices(a, b);
}

bool operator==(const FaceList::ConstFace &a, const QVector<int> &b)
{
    return sameIndices(a, b);
}

FaceList::Face &FaceList::Face::operator=(const QVector<int> &indices)
{
    m_list->setFace(m_index, indices.constData(), indices.size());
    // setFace can replace the overflow vector this view points into, so the view is re-bound to
    // the face's new storage.
    rebind((*m_list)[m_index]);
    return *this;
}

void FaceList::Face::resize(int n)
{
    if (n == m_size)
        return;
    // Growing pads with zeros and shrinking drops the tail: [1, 2, 3] resized to 5 becomes [1, 2,
    // 3, 0, 0], and resized to 2 becomes [1, 2], with slots 1, 2, 2.
    QVector<int> v = toVector();
    v.resize(n);
    *this = v;
}

void FaceList::Face::append(int index)
{
    // Rewrites the whole face, so each call costs the face's length.
    QVector<int> v = toVector();
    v.append(index);
    *this = v;
}

FaceList::FaceList(const QVector<QVector<int>> &faces)
{
    m_corners.reserve(3 * faces.size());
    for (const QVector<int> &f : faces)
        append(f);
}

FaceList::FaceList(std::initializer_list<QVector<int>> faces)
{
    m_corners.reserve(3 * int(faces.size()));
    for (const QVector<int> &f : faces)
        append(f);
}

FaceList FaceList::fromTriangles(QVector<int> corners)
{
    FaceList out;
    out.setTriangles(std::move(corners));
    return out;
}

void FaceList::setTriangles(QVector<int> corners)
{
    // One or two trailing ints that make no full triangle are dropped: 7 ints become 6, which is
    // two faces.
    if (corners.size() % 3)
        corners.resize(corners.size() - corners.size() % 3);
    m_corners = std::move(corners);
    // Every face is now a triangle, so no overflow entry may remain.
    m_odd.clear();
}

FaceList::ConstFace FaceList::oddAt(int j, const int *corners) const
{
    const auto it = m_odd.constFind(j);
    if (it == m_odd.constEnd())
        return ConstFace(corners, nullptr, 3);
    return ConstFace(corners, it->rest.constData(), it->size);
}

FaceList::Face FaceList::oddRef(int j, int *corners)
{
    const auto it = m_odd.find(j);
    if (it == m_odd.end())
        return Face(corners, nullptr, 3, this, j);
    return Face(corners, it->rest.data(), it->size, this, j);
}

int FaceList::grownCapacity(int needed)
{
    // Appending face by face grows by half again, as Qt's containers do, so a
    // list built without a reserve wastes at most a third of its room.
    const qint64 grown = qMax<qint64>(needed, qint64(needed) + needed / 2);
    // needed = 1000 gives 1500. The sum is done in qint64, so it cannot overflow before the cap.
    return int(qMin<qint64>(grown, INT_MAX / 2));
}

void FaceList::appendIndices(const int *indices, int n)
{
    if (n == 3) {
        appendTriangle(indices[0], indices[1], indices[2]);
        return;
    }
    int slots[3];
    fillSlots(slots, indices, n);
    // Taken before appending, so j is the index of the new face.
    const int j = size();
    appendTriangle(slots[0], slots[1], slots[2]);
    Odd odd;
    odd.size = n;
    // Indices 1 to 5 give slots 1, 2, 3 and rest 4, 5; a short face keeps an empty rest.
    if (n > 3)
        odd.rest = QVector<int>(indices + 3, indices + n);
    m_odd.insert(j, odd);
}

void FaceList::append(const ConstFace &face)
{
    if (face.size() == 3) {
        appendTriangle(face.at(0), face.at(1), face.at(2));
        return;
    }
    const QVector<int> v = face.toVector();
    appendIndices(v.constData(), v.size());
}

void FaceList::append(const FaceList &other)
{
    if (other.isEmpty())
        return;
    if (isEmpty()) {
        *this = other;
        return;
    }
    // Overflow keys move by the number of faces already here: with 4 faces, other's entry at 1
    // lands at 5.
    const int offset = size();
    m_corners.append(other.m_corners);
    for (auto it = other.m_odd.constBegin(); it != other.m_odd.constEnd(); ++it)
        m_odd.insert(it.key() + offset, it.value());
}

void FaceList::setFace(int j, const int *indices, int n)
{
    fillSlots(m_corners.data() + 3 * qsizetype(j), indices, n);
    if (n == 3) {
        // A face that becomes a triangle loses its overflow entry; the emptiness test skips the
        // lookup in all-triangle lists.
        if (!m_odd.isEmpty())
            m_odd.remove(j);
        return;
    }
    Odd odd;
    odd.size = n;
    if (n > 3)
        odd.rest = QVector<int>(indices + 3, indices + n);
    m_odd.insert(j, odd);
}

void FaceList::insert(int j, const QVector<int> &face)
{
    // Opens three zero slots at j, and every overflow key at or after j moves up by one before the
    // face is written there.
    m_corners.insert(3 * j, 3, 0);
    if (!m_odd.isEmpty()) {
        QMap<int, Odd> shifted;
        for (auto it = m_odd.constBegin(); it != m_odd.constEnd(); ++it)
            shifted.insert(it.key() >= j ? it.key() + 1 : it.key(), it.value());
        m_odd = std::move(shifted);
    }
    setFace(j, face.constData(), face.size());
}

void FaceList::remove(int j, int n)
{
    if (n <= 0)
        return;
    m_corners.remove(3 * j, 3 * n);
    if (!m_odd.isEmpty()) {
        QMap<int, Odd> shifted;
        for (auto it = m_odd.constBegin(); it != m_odd.constEnd(); ++it) {
            // Entries of removed faces are dropped and later ones move down by n: with j = 2 and n
            // = 3, key 3 is dropped and key 6 becomes 3.
            if (it.key() < j)
                shifted.insert(it.key(), it.value());
            else if (it.key() >= j + n)
                shifted.insert(it.key() - n, it.value());
        }
        m_odd = std::move(shifted);
    }
}

QVector<int> FaceList::takeAt(int j)
{
    // The face is copied out before the removal shifts the storage.
    QVector<int> face = at(j).toVector();
    remove(j, 1);
    return face;
}

void FaceList::resize(int n)
{
    const int old = size();
    if (n < old) {
        remove(n, old - n);
        return;
    }
    m_corners.resize(3 * n); // new slots are zero: an empty face repeats nothing
    // Each new face gets a default overflow entry, so it is not read as the zero triangle its
    // slots hold.
    for (int j = old; j < n; ++j)
        m_odd.insert(j, Odd());
}

QMap<int, int> FaceList::oddFaces() const
{
    QMap<int, int> out;
    for (auto it = m_odd.constBegin(); it != m_odd.constEnd(); ++it)
        out.insert(it.key(), it->size);
    return out;
}

QVector<int> FaceList::cornersWithShortFacesZeroed() const
{
    QVector<int> out = m_corners;
    for (auto it = m_odd.constBegin(); it != m_odd.constEnd(); ++it) {
        // Long faces keep their first three indices; only faces with fewer than three indices get
        // 0, 0, 0 in place of their repeated slots.
        if (it->size >= 3)
            continue;
        int *c = out.data() + 3 * qsizetype(it.key());
        c[0] = c[1] = c[2] = 0;
    }
    return out;
}

void FaceList::truncateLongFaces()
{
    for (auto it = m_odd.begin(); it != m_odd.end();) {
        // Dropping the entry turns the face into the triangle of its first three indices.
        if (it->size > 3)
            it = m_odd.erase(it);
        else
            ++it;
    }
}

void FaceList::removeMarked(const unsigned char *drop)
{
    // drop holds one byte per face, nonzero to remove it. Kept faces are compacted forward in
    // place, and because out never passes j no unread face is overwritten.
    const int n = size();
    int out = 0;
    int *c = m_corners.data();
    QMap<int, Odd> kept;
    for (int j = 0; j < n; ++j) {
        if (drop[j])
            continue;
        if (out != j) {
            c[3 * out] = c[3 * j];
            c[3 * out + 1] = c[3 * j + 1];
            c[3 * out + 2] = c[3 * j + 2];
        }
        if (!m_odd.isEmpty()) {
            const auto it = m_odd.constFind(j);
            if (it != m_odd.constEnd())
                kept.insert(out, it.value());
        }
        ++out;
    }
    m_corners.resize(3 * out);
    m_odd = std::move(kept);
}

qint64 FaceList::heapBytes() const
{
    // Counts capacity rather than size, plus a flat 48 bytes for each overflow entry.
    qint64 bytes = qint64(m_corners.capacity()) * qint64(sizeof(int));
    for (const Odd &odd : m_odd)
        bytes += 48 + qint64(odd.rest.capacity()) * qint64(sizeof(int));
    return bytes;
}

QVector<QVector<int>> FaceList::toVector() const
{
    QVector<QVector<int>> out;
    out.reserve(size());
    for (int j = 0; j < size(); ++j)
        out.append(at(j).toVector());
    return out;
}

namespace {
template <typename Faces> bool sameFaces(const FaceList &a, const Faces &b)
{
    if (a.size() != b.size())
        return false;
    for (int j = 0; j < a.size(); ++j)
        if (!(a.at(j) == b.at(j)))
            return false;
    return true;
}
} // namespace

bool operator==(const FaceList &a, const FaceList &b)
{
    // With no overflow on either side, the slot arrays hold the whole faces, so one array
    // comparison decides.
    if (a.m_odd.isEmpty() && b.m_odd.isEmpty())
        return a.m_corners == b.m_corners;
    return sameFaces(a, b); // the unused slots of a short face are not part of it
}

bool operator==(const FaceList &a, const QVector<QVector<int>> &b)
{
    return sameFaces(a, b);
}

} // namespace TVK_SCENE
