// One of the two translation units that include CGAL (heavy to compile).
#include "geometry/Boolean.h"

#include "geometry/EdgeGroups.h"
#include "geometry/UsedVertices.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/boost/graph/helpers.h>

#include <array>
#include <vector>

namespace geom {

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Turns an indexed triangle mesh into a CGAL surface mesh and accepts it only when it is a closed,
// non-degenerate, non-self-intersecting triangle mesh that bounds a volume.
bool toSurfaceMesh(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F, SurfaceMesh &mesh)
{
    if (F.rows() == 0 || V.cols() != 3 || !faceIndicesValid(F, V.rows()) || !V.allFinite())
        return false;
    // A vertex without faces has no halfedge, and the volume test and the
    // corefinement walk from every vertex into its faces (unchecked in a release
    // build): such vertices stay out of the surface mesh. They bound nothing, so
    // the solid is the same without them.
    int kept = 0;
    // index maps each input vertex to its slot among the kept points or to a negative value, and
    // kept counts the slots.
    const std::vector<int> index = usedVertexIndex(F, V.rows(), kept);
    std::vector<K::Point_3> points;
    points.reserve(size_t(kept));
    for (Eigen::Index i = 0; i < V.rows(); ++i)
        if (index[size_t(i)] >= 0)
            points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
    std::vector<std::array<std::size_t, 3>> polygons;
    polygons.reserve(size_t(F.rows()));
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        polygons.push_back({{std::size_t(index[size_t(F(f, 0))]), std::size_t(index[size_t(F(f, 1))]),
                             std::size_t(index[size_t(F(f, 2))])}});
    // Rejects soups that cannot form a polygon mesh, such as an edge shared by three faces or
    // faces of mixed orientation, before the mesh is built.
    if (!PMP::is_polygon_soup_a_polygon_mesh(polygons))
        return false;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    if (!CGAL::is_triangle_mesh(mesh) || !CGAL::is_closed(mesh))
        return false;
    for (auto f : faces(mesh))
        if (PMP::is_degenerate_triangle_face(f, mesh))
            return false;
    // does_bound_a_volume expects a closed mesh without self-intersections, so those tests come
    // first.
    if (PMP::does_self_intersect(mesh))
        return false;
    return PMP::does_bound_a_volume(mesh);
}

} // namespace

bool meshUnion(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
               const Eigen::MatrixXi &FB, Eigen::MatrixXd &V, Eigen::MatrixXi &F)
{
    // Exact-kernel construction and corefinement can throw; the catch turns any exception into
    // false.
    try {
        SurfaceMesh a, b, out;
        if (!toSurfaceMesh(VA, FA, a) || !toSurfaceMesh(VB, FB, b))
            return false;
        // With this flag a self-intersection found during corefinement throws instead of going on,
        // and the catch below returns false.
        if (!PMP::corefine_and_compute_union(a, b, out,
                                              PMP::parameters::throw_on_self_intersection(true)))
            return false;

        // Vertex handles index a storage that includes removed slots, so the table covers both
        // counts.
        std::vector<int> index(out.number_of_vertices() + out.number_of_removed_vertices(), -1);
        Eigen::MatrixXd outV(Eigen::Index(out.number_of_vertices()), 3);
        int n = 0;
        for (auto v : vertices(out)) {
            const K::Point_3 &p = out.point(v);
            outV.row(n) << CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z());
            index[size_t(v)] = n++;
        }
        outV.conservativeResize(n, 3);
        Eigen::MatrixXi outF(Eigen::Index(out.number_of_faces()), 3);
        Eigen::Index r = 0;
        for (auto f : faces(out)) {
            int c = 0;
            for (auto v : vertices_around_face(out.halfedge(f), out)) {
                if (c == 3)
                    return false; // corefinement yields triangles only
                outF(r, c++) = index[size_t(v)];
            }
            if (c != 3)
                return false;
            ++r;
        }
        outF.conservativeResize(r, 3);
        // Rounding exact coordinates to double can overflow to infinity; such a result is refused.
        if (!outV.allFinite())
            return false;
        // Output goes to V and F only after every check has passed, so a failed union leaves them
        // as they were.
        V.swap(outV);
        F.swap(outF);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace geom
