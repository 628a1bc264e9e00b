#pragma once
// The deep chain of the large-scene benchmark as a COLLADA file, so that it is
// read by the importer like a user's model: `meshes` cubes, 16 leaves per group,
// the groups nested in one chain (each group holding its 16 leaves and the next
// group, so 17 children), every group moved a little. Each leaf shows a cube of
// its own; the cubes repeat every 16 leaves, so duplicates abound.
#include "fixtures/OptimizerFixtures.h"

#include <QFile>
#include <QString>
#include <QTextStream>

#include <algorithm>

namespace bench {

inline bool writeChainFile(const QString &path, int meshes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&f);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
           "<asset><unit name=\"meter\" meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n"
           "<library_geometries>\n";
    for (int i = 0; i < meshes; ++i) {
        const optfix::Geometry g = optfix::cube(QVector3D(2.f * (i % 16), 0.f, 0.f));
        out << "<geometry id=\"g" << i << "\" name=\"cube" << i << "\"><mesh>"
            << "<source id=\"g" << i << "p\"><float_array id=\"g" << i << "a\" count=\"" << g.vertices.size() * 3
            << "\">";
        for (const QVector3D &v : g.vertices)
            out << v.x() << ' ' << v.y() << ' ' << v.z() << ' ';
        out << "</float_array><technique_common><accessor source=\"#g" << i << "a\" count=\"" << g.vertices.size()
            << "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/>"
               "<param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
            << "<vertices id=\"g" << i << "v\"><input semantic=\"POSITION\" source=\"#g" << i << "p\"/></vertices>"
            << "<triangles count=\"" << g.faces.size() << "\"><input semantic=\"VERTEX\" source=\"#g" << i
            << "v\" offset=\"0\"/><p>";
        for (const QVector<int> &face : g.faces)
            out << face[0] << ' ' << face[1] << ' ' << face[2] << ' ';
        out << "</p></triangles></mesh></geometry>\n";
    }
    out << "</library_geometries>\n<library_visual_scenes><visual_scene id=\"chain\">\n";
    int groups = 0;
    for (int next = 0; next < meshes; next += 16) {
        ++groups;
        out << "<node name=\"group " << groups << "\"><translate>0 0 2</translate>\n";
        for (int k = next; k < std::min(next + 16, meshes); ++k)
            out << "<node name=\"part " << k << "\"><instance_geometry url=\"#g" << k << "\"/></node>\n";
    }
    for (int i = 0; i < groups; ++i)
        out << "</node>";
    out << "\n</visual_scene></library_visual_scenes>\n"
           "<scene><instance_visual_scene url=\"#chain\"/></scene>\n</COLLADA>\n";
    out.flush();
    return f.error() == QFile::NoError;
}

} // namespace bench
