/*
 * Builds deterministic test meshes as flat float position and int index arrays: a noisy geodesic
 * sphere welded across its base faces, a noisy height-field grid, and a stepped grid with optional
 * normals. It also turns a welded mesh into an unwelded copy and writes meshes as binary PLY or
 * text OBJ. All noise comes from hashing integer keys, so the same arguments always yield the same
 * bytes. noisySphere takes its base corners and outward-wound faces from icosahedron, and both
 * writers go through the File wrapper, whose close reports whether anything written was lost.
 */
#include "meshgen/MeshGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace meshgen {

namespace {

// The same finaliser as the vertex hash of src/geometry, kept as a copy on purpose:
// the inputs must stay byte for byte what they are, whatever becomes of that hash.
uint64_t mix64(uint64_t x)
{
    // Shift-xor and multiply rounds with no state, so equal inputs always give equal outputs.
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Deterministic noise in [-1, 1].
double hashNoise(uint64_t key, uint64_t salt)
{
    // The key is multiplied by a fixed constant and the salt is added, so one key gives unrelated
    // values under different salts. h >> 11 keeps 53 bits, the divisor scales them to a fraction
    // below 1, and doubling and subtracting 1 centre the result on zero.
    const uint64_t h = mix64(key * 0x9E3779B97F4A7C15ULL + salt);
    return double(h >> 11) * (1.0 / 9007199254740992.0) * 2.0 - 1.0;
}

// Owns the FILE pointer opened for binary writing; the destructor closes it only if close was not
// called first.
struct File
{
    std::FILE *f;
    explicit File(const std::string &path) : f(std::fopen(path.c_str(), "wb")) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    // Flushes and closes; false when anything written was lost.
    bool close()
    {
        // Success needs a live handle, no error flag from earlier writes, and a successful fclose,
        // which flushes the buffered bytes.
        const bool ok = f && !std::ferror(f) && std::fclose(f) == 0;
        // Cleared so the destructor does not close the same handle a second time.
        f = nullptr;
        return ok;
    }
};

} // namespace

void icosahedron(double (&v)[12][3], int (&f)[20][3])
{
    // The golden ratio: the twelve points that are cyclic permutations of (±1, ±t, 0) are the
    // corners of a regular icosahedron.
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const double base[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    const int faces[20][3] = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                              {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                              {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (int i = 0; i < 12; ++i) {
        // Each corner is scaled to unit length, so all twelve lie on the unit sphere.
        const double l = std::sqrt(base[i][0] * base[i][0] + base[i][1] * base[i][1] + base[i][2] * base[i][2]);
        for (int c = 0; c < 3; ++c)
            v[i][c] = base[i][c] / l;
    }
    for (int i = 0; i < 20; ++i) {
        for (int c = 0; c < 3; ++c)
            f[i][c] = faces[i][c];
        const double *a = v[f[i][0]], *b = v[f[i][1]], *c = v[f[i][2]];
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        // The sum of the three corners is three times the centroid, so a negative dot product with
        // the cross product means the face points inward; swapping two corners turns it outward.
        if (n[0] * (a[0] + b[0] + c[0]) + n[1] * (a[1] + b[1] + c[1]) + n[2] * (a[2] + b[2] + c[2]) < 0)
            std::swap(f[i][1], f[i][2]);
    }
}

FlatMesh noisySphere(size_t approxTriangles)
{
    // Each base edge is cut into n segments, which gives 20 n² triangles. For 1,000,000 requested,
    // sqrt(50,000) ≈ 223.6 rounds to n = 224, which gives 1,003,520 triangles. The upper clamp
    // keeps every weight within the 16 bits it gets in the key.
    const int n = std::min(65535, std::max(1, int(std::lround(std::sqrt(double(approxTriangles) / 20.0)))));
    double v[12][3];
    int f[20][3];
    icosahedron(v, f);
    const double edge = 1.0515 / n;
    const double noiseAmp = 0.25 * edge;
    FlatMesh m;
    // A sphere subdivided this way has 10 n² + 2 distinct vertices after welding.
    const size_t nverts = 10ull * size_t(n) * size_t(n) + 2;
    m.positions.reserve(nverts * 3);
    m.indices.reserve(20ull * size_t(n) * size_t(n) * 3);
    // A lattice point is keyed by its (corner, weight) pairs in a canonical order, so
    // points on shared edges and corners get one vertex with bit-identical position.
    std::unordered_map<uint64_t, int> ids;
    ids.reserve(nverts * 2);
    // Maps a lattice position (i, j) of the current face to its global vertex id; it is
    // overwritten for each face.
    std::vector<int> local(size_t(n + 1) * size_t(n + 1));
    for (auto &face : f) {
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j <= n - i; ++j) {
                // Barycentric weights that always sum to n. i moves towards the face's second
                // corner and j towards its third.
                const int w[3] = {n - i - j, i, j};
                std::pair<int, int> p[3];
                int k = 0;
                for (int q = 0; q < 3; ++q)
                    if (w[q] > 0)
                        p[k++] = {face[q], w[q]};
                // Sorting by corner index makes the neighbouring faces that share an edge or
                // corner build the same pairs in the same order.
                std::sort(p, p + k);
                uint64_t key = 0;
                for (int q = 0; q < k; ++q)
                    key = (key << 20) | (uint64_t(p[q].first) << 16) | uint64_t(p[q].second);
                key = (key << 2) | uint64_t(k);
                auto it = ids.find(key);
                int id;
                if (it == ids.end()) {
                    double x = 0, y = 0, z = 0;
                    // Summing the sorted pairs means every face reaching this point adds the same
                    // terms in the same order, so the float result is identical.
                    for (int q = 0; q < k; ++q) {
                        x += p[q].second * v[p[q].first][0];
                        y += p[q].second * v[p[q].first][1];
                        z += p[q].second * v[p[q].first][2];
                    }
                    const double l = std::sqrt(x * x + y * y + z * z);
                    x /= l;
                    y /= l;
                    z /= l;
                    // The point is projected onto the unit sphere, then pushed out by a smooth
                    // bump of amplitude 0.05 and by per-vertex noise of a quarter edge, keyed on
                    // the lattice key.
                    const double r = 1.0 + 0.05 * std::sin(3 * x + 1) * std::sin(4 * y + 2) * std::sin(5 * z + 3)
                                   + noiseAmp * hashNoise(key, 1);
                    id = int(m.positions.size() / 3);
                    m.positions.insert(m.positions.end(), {float(x * r), float(y * r), float(z * r)});
                    ids.emplace(key, id);
                } else {
                    id = it->second;
                }
                local[size_t(i) * size_t(n + 1) + size_t(j)] = id;
            }
        auto L = [&](int i, int j) { return local[size_t(i) * size_t(n + 1) + size_t(j)]; };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n - i; ++j) {
                m.indices.insert(m.indices.end(), {L(i, j), L(i + 1, j), L(i, j + 1)});
                // Each row of the face has n − i upward triangles and one fewer downward triangle,
                // so each face gives n² triangles. They keep the outward order of the face's
                // corners.
                if (j < n - 1 - i)
                    m.indices.insert(m.indices.end(), {L(i + 1, j), L(i + 1, j + 1), L(i, j + 1)});
            }
    }
    return m;
}

// Gives each index its own copy of the vertex position, so the soup has as many vertices as
// indices and index i points at vertex i.
FlatMesh unwelded(const FlatMesh &mesh)
{
    FlatMesh soup;
    soup.positions.resize(mesh.indices.size() * 3);
    soup.indices.resize(mesh.indices.size());
    for (size_t i = 0; i < mesh.indices.size(); ++i) {
        const size_t v = size_t(mesh.indices[i]);
        for (int c = 0; c < 3; ++c)
            soup.positions[i * 3 + size_t(c)] = mesh.positions[v * 3 + size_t(c)];
        soup.indices[i] = int(i);
    }
    return soup;
}

FlatMesh noisyGrid(size_t approxTriangles)
{
    // Columns are about sqrt(T/2) and rows fill the rest. For 1,000,000 this gives w = h = 707,
    // which is 999,698 triangles.
    const size_t w = std::max<size_t>(1, size_t(std::llround(std::sqrt(double(approxTriangles) / 2.0))));
    const size_t h = std::max<size_t>(1, size_t(std::llround(double(approxTriangles) / (2.0 * double(w)))));
    FlatMesh m;
    m.positions.reserve((w + 1) * (h + 1) * 3);
    // x spans [0, 1] and y spans [0, h/w]. The noise is 0.3 of a cell, keyed on the vertex index
    // with its own salt.
    const double cell = 1.0 / double(w);
    for (size_t y = 0; y <= h; ++y)
        for (size_t x = 0; x <= w; ++x) {
            const double fx = double(x) * cell, fy = double(y) * cell;
            const double z = 0.05 * std::sin(6.0 * fx + 0.3) * std::cos(5.0 * fy + 0.7)
                           + 0.3 * cell * hashNoise(y * (w + 1) + x, 7);
            m.positions.insert(m.positions.end(), {float(fx), float(fy), float(z)});
        }
    m.indices.reserve(w * h * 6);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // a is the lower left, b the lower right, c the upper left and d the upper right; the
            // quad is split along the a–d diagonal.
            const int a = int(y * (w + 1) + x), b = a + 1, c = a + int(w + 1), d = c + 1;
            m.indices.insert(m.indices.end(), {a, b, d, a, d, c});
        }
    return m;
}

// Integer x and y coordinates, with z taking one of five levels 0.0 to 0.4 according to (7x + 13y)
// mod 5. The optional normals are (0, x mod 3 − 1, 1) and are not normalised.
FlatMesh steppedGrid(int n, bool normals)
{
    FlatMesh m;
    const size_t side = size_t(n) + 1;
    m.positions.reserve(side * side * 3);
    if (normals)
        m.normals.reserve(side * side * 3);
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            m.positions.insert(m.positions.end(), {float(x), float(y), float(((x * 7 + y * 13) % 5) * 0.1)});
            if (normals)
                m.normals.insert(m.normals.end(), {0.f, float(x % 3) - 1.f, 1.f});
        }
    m.indices.reserve(size_t(n) * size_t(n) * 6);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Here c is the diagonal (upper right) corner and d the upper left, so the triangles
            // are (a, b, c) and (a, c, d).
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
            m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
        }
    return m;
}

// Writes a header, then the vertex records, then faces of 13 bytes each: a count byte of 3
// followed by three 4-byte indices. It returns false if the file cannot be opened or a write is
// lost.
bool writePly(const FlatMesh &mesh, const std::string &path)
{
    File file(path);
    if (!file.f)
        return false;
    const bool normals = !mesh.normals.empty();
    std::fprintf(file.f,
                 "ply\nformat binary_little_endian 1.0\nelement vertex %zu\n"
                 "property float x\nproperty float y\nproperty float z\n%s"
                 "element face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                 mesh.vertexCount(), normals ? "property float nx\nproperty float ny\nproperty float nz\n" : "",
                 mesh.triangleCount());
    // The file format is little-endian, as are the machines the benchmarks run on.
    if (normals) {
        // With normals each vertex record holds six floats, which are interleaved first so the
        // records go out in a single write.
        std::vector<float> interleaved(mesh.positions.size() * 2);
        for (size_t v = 0; v < mesh.vertexCount(); ++v) {
            std::copy_n(&mesh.positions[v * 3], 3, &interleaved[v * 6]);
            std::copy_n(&mesh.normals[v * 3], 3, &interleaved[v * 6 + 3]);
        }
        std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), file.f);
    } else {
        std::fwrite(mesh.positions.data(), sizeof(float), mesh.positions.size(), file.f);
    }
    std::vector<unsigned char> block;
    // Faces are built in a reused buffer of 65,536 records, about 832 KiB, instead of one
    // allocation for the whole index list.
    const size_t perBlock = 65536;
    block.resize(perBlock * 13);
    for (size_t t = 0; t < mesh.triangleCount(); t += perBlock) {
        const size_t count = std::min(perBlock, mesh.triangleCount() - t);
        for (size_t k = 0; k < count; ++k) {
            block[k * 13] = 3;
            // Copies the three int indices as raw bytes, which matches the int32 layout of the
            // header on little-endian machines.
            std::copy_n(reinterpret_cast<const unsigned char *>(&mesh.indices[(t + k) * 3]), 12, &block[k * 13 + 1]);
        }
        std::fwrite(block.data(), 13, count, file.f);
    }
    return file.close();
}

// Writes the layout's head text, then vertices with 7 significant digits, then faces with 1-based
// indices, then the tail.
bool writeObj(const FlatMesh &mesh, const std::string &path, const ObjLayout &layout)
{
    File file(path);
    if (!file.f)
        return false;
    std::fputs(layout.head.c_str(), file.f);
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
        std::fprintf(file.f, "v %.7g %.7g %.7g\n", double(mesh.positions[v * 3]), double(mesh.positions[v * 3 + 1]),
                     double(mesh.positions[v * 3 + 2]));
    const int *f = mesh.indices.data();
    if (layout.quads) {
        // Pairs consecutive triangles into one quad made of the first triangle's corners plus the
        // second triangle's third corner. The grid order (a, b, d, a, d, c) becomes the quad a b d
        // c. With an odd count, the last triangle is not written.
        for (size_t t = 0; t + 1 < mesh.triangleCount(); t += 2)
            std::fprintf(file.f, "f %d %d %d %d\n", f[t * 3] + 1, f[t * 3 + 1] + 1, f[t * 3 + 2] + 1,
                         f[t * 3 + 5] + 1);
    } else {
        for (size_t t = 0; t < mesh.triangleCount(); ++t)
            std::fprintf(file.f, "f %d %d %d\n", f[t * 3] + 1, f[t * 3 + 1] + 1, f[t * 3 + 2] + 1);
    }
    std::fputs(layout.tail.c_str(), file.f);
    return file.close();
}

} // namespace meshgen
