// One of the two translation units that include CGAL (heavy to compile).
#include "geometry/Intersection.h"

#include "geometry/EdgeGroups.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <stdexcept>
#include <vector>

namespace geom {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using Triangle = K::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<K, Iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

// The index check is skipped when F has no rows, but V must still be finite.
void checkInput(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    if (F.rows() > 0 && (V.cols() != 3 || !faceIndicesValid(F, V.rows())))
        throw std::invalid_argument("face index outside the vertex list");
    if (!V.allFinite())
        throw std::invalid_argument("vertex coordinate is not finite");
}

// Degenerate faces are dropped, so positions in the result need not match face indices.
std::vector<Triangle> triangles(const Eigen::MatrixXd &V, const Eigen::MatrixXi &F)
{
    std::vector<Triangle> out;
    out.reserve(size_t(F.rows()));
    for (Eigen::Index f = 0; f < F.rows(); ++f) {
        Point p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = Point(V(F(f, c), 0), V(F(f, c), 1), V(F(f, c), 2));
        Triangle t(p[0], p[1], p[2]);
        if (!t.is_degenerate())
            out.push_back(t);
    }
    return out;
}

} // namespace

bool meshesIntersect(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
                     const Eigen::MatrixXi &FB)
{
    checkInput(VA, FA);
    checkInput(VB, FB);
    if (FA.rows() == 0 || FB.rows() == 0)
        return false;
    // Cheap rejection of far-apart meshes before any tree is built.
    const Eigen::RowVector3d loA = VA.colwise().minCoeff(), hiA = VA.colwise().maxCoeff();
    const Eigen::RowVector3d loB = VB.colwise().minCoeff(), hiB = VB.colwise().maxCoeff();
    if ((loA.array() > hiB.array()).any() || (loB.array() > hiA.array()).any())
        return false;

    // The tree goes over the larger mesh; the smaller one is streamed against it.
    const bool treeOnA = FA.rows() > FB.rows();
    const std::vector<Triangle> treeTris = treeOnA ? triangles(VA, FA) : triangles(VB, FB);
    const std::vector<Triangle> queryTris = treeOnA ? triangles(VB, FB) : triangles(VA, FA);
    // If every face of one side is degenerate, nothing can intersect.
    if (treeTris.empty() || queryTris.empty())
        return false;

    Tree tree(treeTris.begin(), treeTris.end());
    tree.build();
    // A query triangle whose box misses the whole tree's box is passed over without walking the
    // tree.
    const CGAL::Bbox_3 treeBox = tree.bbox();
    for (const Triangle &t : queryTris) {
        if (!CGAL::do_overlap(t.bbox(), treeBox))
            continue;
        // The first query triangle that meets any tree triangle ends the search.
        if (tree.do_intersect(t))
            return true;
    }
    return false;
}

} // namespace geom
