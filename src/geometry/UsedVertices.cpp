/*
 * Finds the used vertices by marking every face corner, then numbers the marked ones in index
 * order. dropUnusedVertices uses that map to compact V and rewrite F.
 */
#include "geometry/UsedVertices.h"

namespace geom {

std::vector<int> usedVertexIndex(const Eigen::MatrixXi &F, Eigen::Index vertexCount, int &kept)
{
    std::vector<int> index(size_t(vertexCount), -1);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            index[size_t(F(f, k))] = 0;
    kept = 0;
    for (int &i : index)
        if (i == 0)
            i = kept++;
    return index;
}

void dropUnusedVertices(Eigen::MatrixXd &V, Eigen::MatrixXi &F)
{
    int kept = 0;
    const std::vector<int> index = usedVertexIndex(F, V.rows(), kept);
    // When every vertex is used, V and F are left untouched.
    if (kept == V.rows())
        return;
    Eigen::MatrixXd U(kept, 3);
    for (Eigen::Index v = 0; v < V.rows(); ++v)
        if (index[size_t(v)] >= 0)
            U.row(index[size_t(v)]) = V.row(v);
    for (Eigen::Index f = 0; f < F.rows(); ++f)
        for (int k = 0; k < 3; ++k)
            F(f, k) = index[size_t(F(f, k))];
    V.swap(U);
}

} // namespace geom
