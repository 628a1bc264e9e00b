#pragma once
// Concatenation of triangle meshes given as vertex and face matrices.

#include <Eigen/Core>

#include <vector>

namespace geom {

// V = the vertex matrices stacked in list order; F = the face matrices stacked,
// each offset by the number of vertices before its mesh. The two lists must have
// the same length (the shorter length is used otherwise). Linear in the output.
void concatenate(const std::vector<const Eigen::MatrixXd *> &vertexMatrices,
                 const std::vector<const Eigen::MatrixXi *> &faceMatrices, Eigen::MatrixXd &V,
                 Eigen::MatrixXi &F);

// The two-mesh form: A's vertices first, then B's; B's faces shifted by A's count.
void concatenate(const Eigen::MatrixXd &VA, const Eigen::MatrixXi &FA, const Eigen::MatrixXd &VB,
                 const Eigen::MatrixXi &FB, Eigen::MatrixXd &V, Eigen::MatrixXi &F);

} // namespace geom
