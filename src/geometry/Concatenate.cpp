/*
 * Stacks several vertex and face matrices into one mesh, shifting each face block by the number of
 * vertices stacked before it; the two-mesh form forwards to the list form.
 */
#include "geometry/Concatenate.h"

#include <algorithm>

namespace geom {

void concatenate(const std::vector<const Eigen::MatrixXd *> &vertexMatrices,
                 const std::vector<const Eigen::MatrixXi *> &faceMatrices, Eigen::MatrixXd &V,
                 Eigen::MatrixXi &F)
{
    const size_t k = std::min(vertexMatrices.size(), faceMatrices.size());
    Eigen::Index nv = 0, nf = 0;
    for (size_t i = 0; i < k; ++i) {
        nv += vertexMatrices[i]->rows();
        nf += faceMatrices[i]->rows();
    }
    // Build into locals so an output may alias an input.
    Eigen::MatrixXd outV(nv, 3);
    Eigen::MatrixXi outF(nf, 3);
    Eigen::Index rv = 0, rf = 0;
    for (size_t i = 0; i < k; ++i) {
        const Eigen::MatrixXd &Vi = *vertexMatrices[i];
        const Eigen::MatrixXi &Fi = *faceMatrices[i];
        if (Vi.rows() > 0)
            outV.middleRows(rv, Vi.rows()) = Vi.leftCols(3);
        // Adds rv, the vertices placed so far: with A of 4 vertices, B's face (0, 1, 2) becomes
        // (4, 5, 6); only the first three columns of each input are read.
        if (Fi.rows() > 0)
            outF.middleRows(rf, Fi.rows()) = Fi.leftCols(3).array() + int(rv);
        rv += Vi.rows();
        rf += Fi.rows();
    }
    V.swap(outV);
    F.swap(outF);
}

void concatenate(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
                 const Eigen::MatrixXi &FB, Eigen::MatrixXd &V, Eigen::MatrixXi &F)
{
    concatenate({&VA, &VB}, {&FA, &FB}, V, F);
}

} // namespace geom
