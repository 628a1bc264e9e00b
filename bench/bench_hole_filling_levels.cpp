// Hole filling of a real model at a deep up-sampling level: the first mesh of
// Wuson.stl (3.7k triangles) or of the file given, with identical vertices joined
// and a 20 % face budget, at the level given on the command line (default 4).
// Prints the time, the peak memory, the outcome and a fingerprint of the result.
#include "BenchUtil.h"
#include "Fingerprint.h"

#include "fixtures/ModelMeshes.h"
#include "optimizer/HoleFilling.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    const unsigned level = argc > 1 ? unsigned(std::atoi(argv[1])) : 4u;
    const char *file = argc > 2 ? argv[2] : "/usr/share/assimp/models/STL/Wuson.stl";

    const QVector<TVK_SCENE::Mesh> meshes = holefix::readModelMeshes(QString::fromLocal8Bit(file));
    if (meshes.isEmpty()) {
        std::printf("cannot read %s\n", file);
        return 1;
    }
    TVK_SCENE::Mesh mesh = meshes.first();
    std::printf("%s: %u faces, level %u\n", file, mesh.faceCount, level);

    HoleFilling worker(&mesh);
    worker.setParameters(true, level, true, 20);
    bench::Timer t;
    const bool ok = worker.process();
    bench::Fingerprint print;
    print.addMesh(mesh);
    std::printf("filled: %s, %u faces %s; %s\n", ok ? "yes" : "no", mesh.faceCount, print.text().c_str(),
                qPrintable(worker.errorMessages().join(QLatin1Char(' '))));
    char what[64];
    std::snprintf(what, sizeof what, "HoleFilling level %u", level);
    bench::report(what, t.seconds());
    return 0;
}
