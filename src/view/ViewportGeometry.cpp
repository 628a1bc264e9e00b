/*
 * Defines the material name constants and two helpers that wrap a byte array in a new Qt3D buffer
 * and attach an attribute reading it from offset zero to the given geometry.
 */
#include "view/ViewportGeometry.h"

#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>
#include <Qt3DRender/QGeometry>

namespace MaterialNames {
const QString highlight = QStringLiteral("highlight");
const QString normal = QStringLiteral("normal");
const QString quality = QStringLiteral("quality");
const QString original = QStringLiteral("original");
const QString wireframe = QStringLiteral("wireframe");
const QString phong = QStringLiteral("phong");
} // namespace MaterialNames

namespace ViewportGeometry {

using Qt3DRender::QAttribute;

// Buffers carry no type of their own any more: the attribute using them decides.
Qt3DRender::QAttribute *addFloatAttribute(Qt3DRender::QGeometry *geometry, const QString &name, const QByteArray &bytes,
                                          int components, int stride, int count, Qt3DCore::QNode *bufferParent,
                                          Qt3DCore::QNode *attributeParent)
{
    // Each call makes its own buffer, so two attributes never share one; bufferParent decides
    // which node owns it.
    auto *buffer = new Qt3DRender::QBuffer(bufferParent);
    buffer->setData(bytes);
    auto *attribute = new QAttribute(attributeParent);
    attribute->setName(name);
    attribute->setAttributeType(QAttribute::VertexAttribute);
    attribute->setVertexBaseType(QAttribute::Float);
    attribute->setVertexSize(uint(components));
    attribute->setByteOffset(0);
    attribute->setByteStride(uint(stride));
    // count is the number of vertices read, not of bytes; the stride comes from the caller.
    attribute->setCount(uint(count));
    attribute->setBuffer(buffer);
    geometry->addAttribute(attribute);
    return attribute;
}

Qt3DRender::QAttribute *addIndexAttribute(Qt3DRender::QGeometry *geometry, const QByteArray &bytes, int count,
                                          Qt3DCore::QNode *bufferParent, Qt3DCore::QNode *attributeParent)
{
    auto *buffer = new Qt3DRender::QBuffer(bufferParent);
    buffer->setData(bytes);
    auto *attribute = new QAttribute(attributeParent);
    attribute->setAttributeType(QAttribute::IndexAttribute);
    // Unsigned 32-bit values, one per index, with a stride of zero, matching the packed uint32
    // triples MeshBuffers writes; count is the number of indices, three per triangle.
    attribute->setVertexBaseType(QAttribute::UnsignedInt);
    attribute->setVertexSize(1);
    attribute->setByteOffset(0);
    attribute->setByteStride(0);
    attribute->setCount(uint(count));
    attribute->setBuffer(buffer);
    geometry->addAttribute(attribute);
    return attribute;
}

} // namespace ViewportGeometry
