// The material keys: exact texts, order and distinctness.

#include "scene/MaterialKeys.h"

#include <QSet>
#include <QtTest>

using namespace TVK_SCENE;

// Qt Test class. Each private slot runs as one test case, and QTEST_GUILESS_MAIN below supplies
// main() for it.
class TestMaterialKeys : public QObject
{
    Q_OBJECT

private slots:
    void keysInDeclarationOrder()
    {
        // The expected list fixes both the exact texts and their sequence, so reordering the keys
        // fails the test just as renaming one would.
        const QStringList expected = {"ka",          "ambientTex",  "kd",           "diffuseTexture",
                                      "displacementTex", "emissive", "emissiveTex", "heightTex",
                                      "twosided",    "wireframe",   "normalsTex",   "opacity",
                                      "opacityTex",  "reflectionTex", "reflective", "reflectivity",
                                      "refracti",    "shininess",   "shininess_strength", "shininessTex",
                                      "ks",          "specularTexture", "transparent"};
        QCOMPARE(materialKeys(), expected);
        // Building a set from the list and getting 23 shows that no two keys share a text, because
        // a duplicate would shrink the set.
        QCOMPARE(QSet<QString>(expected.begin(), expected.end()).size(), 23);
    }

    // Pins each named constant to its literal text, which catches a constant whose value changed
    // even while the ordered list still matches.
    void namesPairWithTheirFields()
    {
        // "reflective" names the colour, "reflectivity" the float reflectivity.
        QCOMPARE(MATKEY_REFLECTIVE, QStringLiteral("reflective"));
        QCOMPARE(MATKEY_REFLECTIVITY, QStringLiteral("reflectivity"));
        QCOMPARE(MATKEY_DIFFUSE, QStringLiteral("kd"));
        QCOMPARE(MATKEY_DIFFUSE_TEXTURE, QStringLiteral("diffuseTexture"));
        QCOMPARE(MATKEY_EMISSIVE, QStringLiteral("emissive"));
        QCOMPARE(MATKEY_EMISSIVE_TEXTURE, QStringLiteral("emissiveTex"));
        QCOMPARE(MATKEY_SHININESS_STRENGTH, QStringLiteral("shininess_strength"));
        QCOMPARE(MATKEY_SPECULAR, QStringLiteral("ks"));
        QCOMPARE(MATKEY_AMBIENT, QStringLiteral("ka"));
        QCOMPARE(MATKEY_TRANSPARENT, QStringLiteral("transparent"));
    }
};

QTEST_GUILESS_MAIN(TestMaterialKeys)
#include "test_MaterialKeys.moc"
