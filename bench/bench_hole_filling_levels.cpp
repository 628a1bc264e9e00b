// Hole filling of a real model at a deep up-sampling level: Wuson.stl (3.7k
// triangles, an opening of about 96 edges) with identical vertices joined and a
// 20 % face budget, at the level given on the command line (default 4). Prints
// the time, the peak memory and the outcome.
#include "BenchUtil.h"
#include "Fingerprint.h"

#include "fixtures/HoleFixtures.h"
#include "optimizer/HoleFilling.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const unsigned level = argc > 1 ? unsigned(std::atoi(argv[1])) : 4u;
    const char *file = argc > 2 ? argv[2] : "/usr/share/assimp/models/STL/Wuson.stl";

    Assimp::Importer importer;
    const aiScene *scene = importer.ReadFile(file, aiProcess_Triangulate);
    if (!scene || scene->mNumMeshes == 0) {
        std::printf("cannot read %s\n", file);
        return 1;
    }
    const aiMesh *m = scene->mMeshes[0];
    Eigen::MatrixXd V(m->mNumVertices, 3);
    for (unsigned v = 0; v < m->mNumVertices; ++v)
        V.row(v) << m->mVertices[v].x, m->mVertices[v].y, m->mVertices[v].z;
    Eigen::MatrixXi F(m->mNumFaces, 3);
    for (unsigned f = 0; f < m->mNumFaces; ++f)
        for (int k = 0; k < 3; ++k)
            F(f, k) = int(m->mFaces[f].mIndices[k]);
    TVK_SCENE::Mesh mesh = holefix::meshFrom(V, F, 1, QStringLiteral("Wuson"));
    std::printf("%s: %d faces, level %u\n", file, int(F.rows()), level);

    HoleFilling worker(&mesh);
    worker.setParameters(true, level, true, 20);
    bench::Timer t;
    const bool ok = worker.process();
    bench::Fingerprint print;
    print.addMesh(mesh);
    std::printf("filled: %s, %u faces %s; %s\n", ok ? "yes" : "no", mesh.faceCount, print.text().c_str(),
                qPrintable(worker.errorMessages().join(QLatin1Char(' '))));
    char what[64];
    std::snprintf(what, sizeof what, "HoleFilling Wuson level %u", level);
    bench::report(what, t.seconds());
    return 0;
}
