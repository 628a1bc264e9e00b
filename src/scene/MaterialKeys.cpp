/*
 * Defines the 23 key strings declared in the header, one QString each, and materialKeys(), which
 * gathers them into one list. The strings are the names the viewport's materials receive their
 * values under, so changing a text here changes the name every material sees.
 */
#include "scene/MaterialKeys.h"

namespace TVK_SCENE {

// Each key is a namespace-scope QString with a constructor that runs when this unit's statics are
// initialized, so code running during static initialization in another unit cannot count on the
// keys being built yet.
const QString MATKEY_AMBIENT = QStringLiteral("ka");
const QString MATKEY_AMBIENT_TEXTURE = QStringLiteral("ambientTex");
const QString MATKEY_DIFFUSE = QStringLiteral("kd");
const QString MATKEY_DIFFUSE_TEXTURE = QStringLiteral("diffuseTexture");
const QString MATKEY_DISPLACEMENT_TEXTURE = QStringLiteral("displacementTex");
const QString MATKEY_EMISSIVE = QStringLiteral("emissive");
const QString MATKEY_EMISSIVE_TEXTURE = QStringLiteral("emissiveTex");
const QString MATKEY_HEIGHT_TEXTURE = QStringLiteral("heightTex");
const QString MATKEY_TWOSIDED = QStringLiteral("twosided");
const QString MATKEY_WIREFRAME = QStringLiteral("wireframe");
const QString MATKEY_NORMALS_TEXTURE = QStringLiteral("normalsTex");
const QString MATKEY_OPACITY = QStringLiteral("opacity");
const QString MATKEY_OPACITY_TEXTURE = QStringLiteral("opacityTex");
const QString MATKEY_REFLECTION_TEXTURE = QStringLiteral("reflectionTex");
const QString MATKEY_REFLECTIVE = QStringLiteral("reflective");
const QString MATKEY_REFLECTIVITY = QStringLiteral("reflectivity");
const QString MATKEY_REFRACTI = QStringLiteral("refracti");
const QString MATKEY_SHININESS = QStringLiteral("shininess");
const QString MATKEY_SHININESS_STRENGTH = QStringLiteral("shininess_strength");
const QString MATKEY_SHININESS_TEXTURE = QStringLiteral("shininessTex");
const QString MATKEY_SPECULAR = QStringLiteral("ks");
const QString MATKEY_SPECULAR_TEXTURE = QStringLiteral("specularTexture");
const QString MATKEY_TRANSPARENT = QStringLiteral("transparent");

QStringList materialKeys()
{
    // Listed in the header's declaration order, so a caller walking the result meets the keys in
    // the same order as the header's table; a new key must be added here as well as declared.
    return {MATKEY_AMBIENT,           MATKEY_AMBIENT_TEXTURE,    MATKEY_DIFFUSE,
            MATKEY_DIFFUSE_TEXTURE,   MATKEY_DISPLACEMENT_TEXTURE, MATKEY_EMISSIVE,
            MATKEY_EMISSIVE_TEXTURE,  MATKEY_HEIGHT_TEXTURE,     MATKEY_TWOSIDED,
            MATKEY_WIREFRAME,         MATKEY_NORMALS_TEXTURE,    MATKEY_OPACITY,
            MATKEY_OPACITY_TEXTURE,   MATKEY_REFLECTION_TEXTURE, MATKEY_REFLECTIVE,
            MATKEY_REFLECTIVITY,      MATKEY_REFRACTI,           MATKEY_SHININESS,
            MATKEY_SHININESS_STRENGTH, MATKEY_SHININESS_TEXTURE, MATKEY_SPECULAR,
            MATKEY_SPECULAR_TEXTURE,  MATKEY_TRANSPARENT};
}

} // namespace TVK_SCENE
