#pragma once
// The face list of a mesh record: one entry per face, the face's vertex indices
// into the record's vertices.
//
// Nearly every face is a triangle (the importers and the store make nothing
// else), and a list of its own per face costs several times the twelve bytes of
// its indices and a pointer to follow on every read. So the first three indices
// of every face sit in one flat array, three ints a face, which is also what the
// store, the viewport and the mesh kernel read. The rare face of another size
// keeps its size and its indices from the fourth on in a small side table; a face
// of fewer than three indices fills its unused slots of the flat array by
// repeating its last index (0 when it has none).
//
// Reading and writing look as they did with a list of lists: faces.size(),
// faces[j][k] (read, or write on a non-const list), faces[j].size(),
// faces.append(QVector<int>{a, b, c}), faces[j] = QVector<int>{...}, range-for.
// A face is handed out as a small view (ConstFace, or Face on a non-const list)
// that converts to QVector<int> where a list is wanted. Copies share their
// storage until one of them changes, as Qt's containers do.

#include <QMap>
#include <QVector>
#include <QtGlobal>

#include <initializer_list>
#include <iterator>

namespace TVK_SCENE {

class FaceList
{
    // A face of another size than three: its size and its indices from the fourth on.
    struct Odd
    {
        int size = 0;
        QVector<int> rest;
    };

public:
    // One face, read only. Valid until the list it came from changes.
    class ConstFace
    {
    public:
        ConstFace() = default;
        int size() const { return m_size; }
        int count() const { return m_size; }
        int length() const { return m_size; }
        bool isEmpty() const { return m_size == 0; }
        int at(int k) const { return k < 3 ? m_corners[k] : m_rest[k - 3]; }
        int operator[](int k) const { return at(k); }
        int first() const { return at(0); }
        int last() const { return at(m_size - 1); }
        int value(int k, int fallback = 0) const { return k >= 0 && k < m_size ? at(k) : fallback; }
        bool contains(int v) const { return indexOf(v) >= 0; }
        int indexOf(int v) const
        {
            for (int k = 0; k < m_size; ++k)
                if (at(k) == v)
                    return k;
            return -1;
        }
        // At least three indices, the first three naming vertices of a list of
        // `vertexCount`: the triangle the operations read from the face.
        bool isTriangleOf(int vertexCount) const
        {
            return m_size >= 3 && unsigned(m_corners[0]) < unsigned(vertexCount)
                   && unsigned(m_corners[1]) < unsigned(vertexCount) && unsigned(m_corners[2]) < unsigned(vertexCount);
        }
        QVector<int> toVector() const;
        operator QVector<int>() const { return toVector(); }

        class const_iterator
        {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = int;
            using difference_type = int;
            using pointer = const int *;
            using reference = int;
            const_iterator(const ConstFace *face, int k) : m_face(face), m_k(k) {}
            int operator*() const { return m_face->at(m_k); }
            const_iterator &operator++()
            {
                ++m_k;
                return *this;
            }
            bool operator==(const const_iterator &o) const { return m_k == o.m_k; }
            bool operator!=(const const_iterator &o) const { return m_k != o.m_k; }

        private:
            const ConstFace *m_face;
            int m_k;
        };
        const_iterator begin() const { return const_iterator(this, 0); }
        const_iterator end() const { return const_iterator(this, m_size); }
        const_iterator cbegin() const { return begin(); }
        const_iterator cend() const { return end(); }

        friend bool operator==(const ConstFace &a, const ConstFace &b);
        friend bool operator==(const ConstFace &a, const QVector<int> &b);
        friend bool operator==(const QVector<int> &a, const ConstFace &b) { return b == a; }
        friend bool operator!=(const ConstFace &a, const ConstFace &b) { return !(a == b); }
        friend bool operator!=(const ConstFace &a, const QVector<int> &b) { return !(a == b); }
        friend bool operator!=(const QVector<int> &a, const ConstFace &b) { return !(b == a); }

    protected:
        friend class FaceList;
        ConstFace(const int *corners, const int *rest, int size) : m_corners(corners), m_rest(rest), m_size(size) {}
        const int *m_corners = nullptr; // three slots in the flat array
        const int *m_rest = nullptr;    // indices from the fourth on, when there are any
        int m_size = 0;
    };

    // One face of a list that may change: its indices can be written in place
    // (face[k] = v) and the whole face replaced (face = QVector<int>{...}).
    class Face : public ConstFace
    {
    public:
        int &operator[](int k) const { return k < 3 ? corners()[k] : rest()[k - 3]; }
        Face &operator=(const QVector<int> &indices);
        Face &operator=(std::initializer_list<int> indices) { return *this = QVector<int>(indices); }
        Face &operator=(const ConstFace &other) { return *this = other.toVector(); }
        Face &operator=(const Face &other) { return *this = other.toVector(); }
        // Cuts the face to its first `n` indices, or lengthens it with zeros.
        void resize(int n);
        void append(int index);
        void push_back(int index) { append(index); }
        void removeLast() { resize(m_size - 1); }

    private:
        friend class FaceList;
        Face(int *corners, int *rest, int size, FaceList *list, int index)
            : ConstFace(corners, rest, size), m_list(list), m_index(index)
        {
        }
        void rebind(const Face &o)
        {
            m_corners = o.m_corners;
            m_rest = o.m_rest;
            m_size = o.m_size;
            m_list = o.m_list;
            m_index = o.m_index;
        }
        int *corners() const { return const_cast<int *>(m_corners); }
        int *rest() const { return const_cast<int *>(m_rest); }
        FaceList *m_list = nullptr;
        int m_index = 0;
    };

    FaceList() = default;
    FaceList(const FaceList &) = default;
    FaceList(FaceList &&) noexcept = default;
    FaceList &operator=(const FaceList &) = default;
    FaceList &operator=(FaceList &&) noexcept = default;
    FaceList(const QVector<QVector<int>> &faces);
    FaceList(std::initializer_list<QVector<int>> faces);
    FaceList &operator=(std::initializer_list<QVector<int>> faces) { return *this = FaceList(faces); }

    // `corners` holds three indices per face (a trailing partial face is dropped).
    static FaceList fromTriangles(QVector<int> corners);

    int size() const { return m_corners.size() / 3; }
    int count() const { return size(); }
    int length() const { return size(); }
    bool isEmpty() const { return m_corners.isEmpty(); }
    bool empty() const { return isEmpty(); }

    ConstFace at(int j) const
    {
        const int *c = m_corners.constData() + 3 * qsizetype(j);
        if (Q_LIKELY(m_odd.isEmpty()))
            return ConstFace(c, nullptr, 3);
        return oddAt(j, c);
    }
    ConstFace operator[](int j) const { return at(j); }
    Face operator[](int j)
    {
        int *c = m_corners.data() + 3 * qsizetype(j);
        if (Q_LIKELY(m_odd.isEmpty()))
            return Face(c, nullptr, 3, this, j);
        return oddRef(j, c);
    }
    ConstFace first() const { return at(0); }
    ConstFace last() const { return at(size() - 1); }
    Face first() { return (*this)[0]; }
    Face last() { return (*this)[size() - 1]; }
    ConstFace constFirst() const { return at(0); }
    ConstFace constLast() const { return at(size() - 1); }

    void append(const QVector<int> &face) { appendIndices(face.constData(), face.size()); }
    void append(std::initializer_list<int> face) { appendIndices(face.begin(), int(face.size())); }
    void append(const ConstFace &face);
    void append(const FaceList &other);
    void push_back(const QVector<int> &face) { append(face); }
    void push_back(std::initializer_list<int> face) { append(face); }
    FaceList &operator<<(const QVector<int> &face)
    {
        append(face);
        return *this;
    }
    FaceList &operator+=(const QVector<int> &face)
    {
        append(face);
        return *this;
    }
    FaceList &operator+=(const FaceList &other)
    {
        append(other);
        return *this;
    }
    void appendTriangle(int a, int b, int c)
    {
        if (m_corners.capacity() < m_corners.size() + 3)
            m_corners.reserve(grownCapacity(m_corners.size() + 3));
        m_corners.append(a);
        m_corners.append(b);
        m_corners.append(c);
    }

    void insert(int j, const QVector<int> &face);
    void replace(int j, const QVector<int> &face) { (*this)[j] = face; }
    void remove(int j) { remove(j, 1); }
    void remove(int j, int n);
    void removeAt(int j) { remove(j, 1); }
    void removeFirst() { remove(0, 1); }
    void removeLast() { remove(size() - 1, 1); }
    void pop_back() { removeLast(); }
    QVector<int> takeAt(int j);
    QVector<int> takeLast() { return takeAt(size() - 1); }

    // Faces added by growing are empty (no index), as in a list of lists.
    void resize(int n);
    void reserve(int faces) { m_corners.reserve(3 * faces); }
    int capacity() const { return m_corners.capacity() / 3; }
    void squeeze() { m_corners.squeeze(); }
    void clear()
    {
        m_corners.clear();
        m_odd.clear();
    }
    void detach()
    {
        m_corners.detach();
        m_odd.detach();
    }
    bool isDetached() const { return m_corners.isDetached(); }
    bool isSharedWith(const FaceList &other) const { return m_corners.isSharedWith(other.m_corners); }

    // The flat form. triangleCorners() holds the first three indices of every
    // face (three ints a face); when allTriangles() is false some faces have
    // another size, and oddFaces() tells which (face index -> size).
    bool allTriangles() const { return m_odd.isEmpty(); }
    const QVector<int> &triangleCorners() const { return m_corners; }
    const int *triangleData() const { return m_corners.constData(); }
    int *triangleData() { return m_corners.data(); }
    QMap<int, int> oddFaces() const;
    // triangleCorners() with every face of fewer than three indices given as
    // (0, 0, 0), the triangles the measures and normals work on; shares the flat
    // array (no copy) when there is no such face.
    QVector<int> cornersWithShortFacesZeroed() const;
    // Every face cut (or, when short, filled as stored) to a triangle of its first three indices.
    void makeTriangles() { m_odd.clear(); }
    // Every face of more than three indices cut to its first three.
    void truncateLongFaces();
    // Drops the faces whose `drop` entry is non-zero (one entry per face); the others keep their order.
    void removeMarked(const unsigned char *drop);
    // Replaces the list by the triangles of `corners` (three ints a face).
    void setTriangles(QVector<int> corners);
    // Bytes the list holds on the heap (its own storage, shared or not).
    qint64 heapBytes() const;

    QVector<QVector<int>> toVector() const;
    operator QVector<QVector<int>>() const { return toVector(); }

    // Iteration hands out one face view at a time; `auto &face` and `const auto &face`
    // both work in a range-for.
    class const_iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ConstFace;
        using difference_type = int;
        using pointer = const ConstFace *;
        using reference = const ConstFace &;
        const_iterator() = default;
        const_iterator(const FaceList *list, int j) : m_list(list), m_j(j) {}
        const ConstFace &operator*() const
        {
            m_face = m_list->at(m_j);
            return m_face;
        }
        const ConstFace *operator->() const { return &**this; }
        const_iterator &operator++()
        {
            ++m_j;
            return *this;
        }
        const_iterator &operator--()
        {
            --m_j;
            return *this;
        }
        const_iterator operator+(int n) const { return const_iterator(m_list, m_j + n); }
        const_iterator operator-(int n) const { return const_iterator(m_list, m_j - n); }
        int operator-(const const_iterator &o) const { return m_j - o.m_j; }
        bool operator==(const const_iterator &o) const { return m_j == o.m_j; }
        bool operator!=(const const_iterator &o) const { return m_j != o.m_j; }
        bool operator<(const const_iterator &o) const { return m_j < o.m_j; }
        int index() const { return m_j; }

    private:
        const FaceList *m_list = nullptr;
        int m_j = 0;
        mutable ConstFace m_face;
    };
    class iterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Face;
        using difference_type = int;
        using pointer = Face *;
        using reference = Face &;
        iterator(FaceList *list, int j) : m_list(list), m_j(j), m_face(nullptr, nullptr, 0, list, j) {}
        Face &operator*() const
        {
            m_face.rebind((*m_list)[m_j]);
            return m_face;
        }
        Face *operator->() const { return &**this; }
        iterator &operator++()
        {
            ++m_j;
            return *this;
        }
        iterator &operator--()
        {
            --m_j;
            return *this;
        }
        iterator operator+(int n) const { return iterator(m_list, m_j + n); }
        iterator operator-(int n) const { return iterator(m_list, m_j - n); }
        int operator-(const iterator &o) const { return m_j - o.m_j; }
        bool operator==(const iterator &o) const { return m_j == o.m_j; }
        bool operator!=(const iterator &o) const { return m_j != o.m_j; }
        bool operator<(const iterator &o) const { return m_j < o.m_j; }
        int index() const { return m_j; }

    private:
        FaceList *m_list;
        int m_j;
        mutable Face m_face;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_iterator constBegin() const { return begin(); }
    const_iterator constEnd() const { return end(); }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size()); }
    iterator erase(iterator first, iterator last)
    {
        remove(first.index(), last.index() - first.index());
        return iterator(this, first.index());
    }
    iterator erase(iterator at)
    {
        remove(at.index(), 1);
        return iterator(this, at.index());
    }

    friend bool operator==(const FaceList &a, const FaceList &b);
    friend bool operator==(const FaceList &a, const QVector<QVector<int>> &b);
    friend bool operator==(const QVector<QVector<int>> &a, const FaceList &b) { return b == a; }
    friend bool operator!=(const FaceList &a, const FaceList &b) { return !(a == b); }
    friend bool operator!=(const FaceList &a, const QVector<QVector<int>> &b) { return !(a == b); }
    friend bool operator!=(const QVector<QVector<int>> &a, const FaceList &b) { return !(b == a); }

private:
    friend class Face;
    ConstFace oddAt(int j, const int *corners) const;
    Face oddRef(int j, int *corners);
    void appendIndices(const int *indices, int n);
    void setFace(int j, const int *indices, int n);
    static int grownCapacity(int needed);

    QVector<int> m_corners; // three ints a face
    QMap<int, Odd> m_odd;   // faces whose size is not three, by index
};

} // namespace TVK_SCENE

Q_DECLARE_TYPEINFO(TVK_SCENE::FaceList, Q_MOVABLE_TYPE);
