#pragma once
// Names under which the values of a material record are handed to the viewport's
// materials (one shader parameter per key). Use these constants, never the
// literals. Declaration order, key text and the material field passed under it:
//
//   MATKEY_AMBIENT               "ka"                  ambientColor        colour
//   MATKEY_AMBIENT_TEXTURE       "ambientTex"          ambientTexture      texture
//   MATKEY_DIFFUSE               "kd"                  diffuseColor        colour
//   MATKEY_DIFFUSE_TEXTURE       "diffuseTexture"      diffuseTexture      texture
//   MATKEY_DISPLACEMENT_TEXTURE  "displacementTex"     displacementTexture texture
//   MATKEY_EMISSIVE              "emissive"            emissiveColor       colour
//   MATKEY_EMISSIVE_TEXTURE      "emissiveTex"         emissiveTexture     texture
//   MATKEY_HEIGHT_TEXTURE        "heightTex"           heightTexture       texture
//   MATKEY_TWOSIDED              "twosided"            twosided            bool
//   MATKEY_WIREFRAME             "wireframe"           wireframe           bool
//   MATKEY_NORMALS_TEXTURE       "normalsTex"          normalsTexture      texture
//   MATKEY_OPACITY               "opacity"             opacity             float
//   MATKEY_OPACITY_TEXTURE       "opacityTex"          opacityTexture      texture
//   MATKEY_REFLECTION_TEXTURE    "reflectionTex"       reflectionTexture   texture
//   MATKEY_REFLECTIVE            "reflective"          reflectiveColor     colour
//   MATKEY_REFLECTIVITY          "reflectivity"        reflective          float
//   MATKEY_REFRACTI              "refracti"            refracti            float
//   MATKEY_SHININESS             "shininess"           shininess           float
//   MATKEY_SHININESS_STRENGTH    "shininess_strength"  shininessStrength   float
//   MATKEY_SHININESS_TEXTURE     "shininessTex"        shininessTexture    texture
//   MATKEY_SPECULAR              "ks"                  specularColor       colour
//   MATKEY_SPECULAR_TEXTURE      "specularTexture"     specularTexture     texture
//   MATKEY_TRANSPARENT           "transparent"         transparentColor    colour
//
// Note the texts do not follow the field names: "reflective" carries the colour and
// "reflectivity" the float `reflective`.

#include <QString>
#include <QStringList>

namespace TVK_SCENE {

extern const QString MATKEY_AMBIENT;
extern const QString MATKEY_AMBIENT_TEXTURE;
extern const QString MATKEY_DIFFUSE;
extern const QString MATKEY_DIFFUSE_TEXTURE;
extern const QString MATKEY_DISPLACEMENT_TEXTURE;
extern const QString MATKEY_EMISSIVE;
extern const QString MATKEY_EMISSIVE_TEXTURE;
extern const QString MATKEY_HEIGHT_TEXTURE;
extern const QString MATKEY_TWOSIDED;
extern const QString MATKEY_WIREFRAME;
extern const QString MATKEY_NORMALS_TEXTURE;
extern const QString MATKEY_OPACITY;
extern const QString MATKEY_OPACITY_TEXTURE;
extern const QString MATKEY_REFLECTION_TEXTURE;
extern const QString MATKEY_REFLECTIVE;
extern const QString MATKEY_REFLECTIVITY;
extern const QString MATKEY_REFRACTI;
extern const QString MATKEY_SHININESS;
extern const QString MATKEY_SHININESS_STRENGTH;
extern const QString MATKEY_SHININESS_TEXTURE;
extern const QString MATKEY_SPECULAR;
extern const QString MATKEY_SPECULAR_TEXTURE;
extern const QString MATKEY_TRANSPARENT;

// All 23 keys in declaration order.
QStringList materialKeys();

} // namespace TVK_SCENE
