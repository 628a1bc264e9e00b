// genmesh: writes a benchmark input mesh to a file, so that other tools can be
// measured on the same mesh as our benchmarks.
//
//   genmesh sphere N OUT.ply|OUT.obj   noisy welded sphere of about N triangles
//   genmesh soup   N OUT.ply|OUT.obj   the same sphere, every triangle on vertices of its own
//   genmesh grid   N OUT.ply|OUT.obj   noisy open height field of about N triangles
#include "meshgen/MeshGenerator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool endsWith(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: genmesh sphere|soup|grid TRIANGLES OUT.ply|OUT.obj\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return usage();
    const std::string kind = argv[1];
    char *end = nullptr;
    errno = 0;
    const unsigned long long triangles = std::strtoull(argv[2], &end, 10);
    const std::string out = argv[3];
    if (errno != 0 || end == argv[2] || *end != '\0' || triangles == 0 || argv[2][0] == '-')
        return usage();
    const bool ply = endsWith(out, ".ply");
    if (!ply && !endsWith(out, ".obj"))
        return usage();

    meshgen::FlatMesh mesh;
    if (kind == "sphere")
        mesh = meshgen::noisySphere(triangles);
    else if (kind == "soup")
        mesh = meshgen::unwelded(meshgen::noisySphere(triangles));
    else if (kind == "grid")
        mesh = meshgen::noisyGrid(triangles);
    else
        return usage();

    if (!(ply ? meshgen::writePly(mesh, out) : meshgen::writeObj(mesh, out))) {
        std::fprintf(stderr, "genmesh: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "%s: %zu vertices, %zu triangles\n", out.c_str(), mesh.vertexCount(), mesh.triangleCount());
    return 0;
}
