#pragma once
// Small pieces shared by the viewport entities: the material names an entity
// reports and reads, and the attribute set-up of raw vertex and index buffers.

#include <QByteArray>
#include <QString>

namespace Qt3DCore {
class QNode;
}
namespace Qt3DRender {
class QAttribute;
class QGeometry;
} // namespace Qt3DRender

namespace MaterialNames {
// Names of a sub-entity's current material.
extern const QString highlight;
extern const QString normal;
extern const QString quality;
extern const QString original;
extern const QString wireframe;
// The viewport's name for the plain material ("normal" on the sub-entity).
extern const QString phong;
} // namespace MaterialNames

namespace ViewportGeometry {

// A float vertex attribute of `components` per vertex over a new buffer holding
// `bytes`, added to `geometry`. The buffer gets `bufferParent`, the attribute
// `attributeParent`; a null attribute parent lets the geometry adopt it.
Qt3DRender::QAttribute *addFloatAttribute(Qt3DRender::QGeometry *geometry, const QString &name, const QByteArray &bytes,
                                          int components, int stride, int count, Qt3DCore::QNode *bufferParent,
                                          Qt3DCore::QNode *attributeParent = nullptr);

// An unsigned 32-bit index attribute over a new buffer holding `bytes`.
Qt3DRender::QAttribute *addIndexAttribute(Qt3DRender::QGeometry *geometry, const QByteArray &bytes, int count,
                                          Qt3DCore::QNode *bufferParent, Qt3DCore::QNode *attributeParent = nullptr);

} // namespace ViewportGeometry
