// Every viewport shader compiles and links in the context it is written for, and
// exposes the inputs and uniforms Qt3D feeds it by name.

#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QSurfaceFormat>
#include <QTest>

namespace {

// Shaders are read from the :/shaders/ resource prefix. A file that cannot be opened yields an
// empty array, which the tests below reject with the file's name.
QByteArray source(const QString &name)
{
    QFile file(QStringLiteral(":/shaders/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class TestShaders : public QObject
{
    Q_OBJECT

    bool makeContext(QOpenGLContext &context, QOffscreenSurface &surface, const QSurfaceFormat &format)
    {
        // The format is only a request; create() may give a different version or profile.
        context.setFormat(format);
        if (!context.create())
            return false;
        // The surface takes the format the context actually got, not the requested one, so the two
        // match when made current.
        surface.setFormat(context.format());
        surface.create();
        // Compiling and linking below need a current context, so failure here fails the test
        // before any shader is tried.
        return context.makeCurrent(&surface);
    }

private slots:
    // Each row lists one program's stage files, the vertex inputs it must expose and the uniforms
    // it must expose. Struct members such as light.position are looked up by their dotted names.
    void coreProfileShaders_data()
    {
        QTest::addColumn<QStringList>("stages");
        QTest::addColumn<QStringList>("attributes");
        QTest::addColumn<QStringList>("uniforms");
        QTest::newRow("robust wireframe")
            << QStringList{"robustwireframe.vert", "robustwireframe.geom", "robustwireframe.frag"}
            << QStringList{"vertexPosition", "vertexNormal"}
            << QStringList{"modelView", "modelViewNormal", "mvp", "viewportMatrix", "light.position",
                           "light.intensity", "ka", "kd", "ks", "shininess", "line.width", "line.color"};
        QTest::newRow("simple colour") << QStringList{"simpleColor.vert", "simpleColor.frag"}
                                       << QStringList{"vertexPosition"} << QStringList{"mvp", "maincolor"};
    }

    void coreProfileShaders()
    {
        QFETCH(QStringList, stages);
        QFETCH(QStringList, attributes);
        QFETCH(QStringList, uniforms);
        QSurfaceFormat format;
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        QOpenGLContext context;
        QOffscreenSurface surface;
        QVERIFY(makeContext(context, surface, format));
        // A driver may return a compatibility context instead; this ensures the shaders really ran
        // under the core profile.
        QCOMPARE(context.format().profile(), QSurfaceFormat::CoreProfile);

        QOpenGLShaderProgram program;
        for (const QString &stage : stages) {
            const QByteArray code = source(stage);
            QVERIFY2(!code.isEmpty(), qPrintable(stage));
            // The stage type comes from the extension: .vert is vertex, .geom is geometry, and any
            // other name is treated as fragment.
            const auto type = stage.endsWith(QLatin1String(".vert"))   ? QOpenGLShader::Vertex
                              : stage.endsWith(QLatin1String(".geom")) ? QOpenGLShader::Geometry
                                                                        : QOpenGLShader::Fragment;
            // The compile log is added to the failure message so a failing stage shows its errors.
            QVERIFY2(program.addShaderFromSourceCode(type, code), qPrintable(stage + ": " + program.log()));
        }
        QVERIFY2(program.link(), qPrintable(program.log()));
        // A location of -1 means the linked program has no active input of that name. An input the
        // shader never uses can be dropped by the linker and would fail here.
        for (const QString &a : attributes)
            QVERIFY2(program.attributeLocation(a) >= 0, qPrintable(a));
        for (const QString &u : uniforms)
            QVERIFY2(program.uniformLocation(u) >= 0, qPrintable(u));
    }

    void es2Shaders()
    {
        // The fallback technique for contexts without a core profile.
        QSurfaceFormat format;
        // Version 2.0 is requested with no profile set, unlike the core-profile test above.
        format.setVersion(2, 0);
        QOpenGLContext context;
        QOffscreenSurface surface;
        QVERIFY(makeContext(context, surface, format));
        QOpenGLShaderProgram program;
        QVERIFY2(program.addShaderFromSourceCode(QOpenGLShader::Vertex, source("simpleColorES2.vert")),
                 qPrintable(program.log()));
        QVERIFY2(program.addShaderFromSourceCode(QOpenGLShader::Fragment, source("simpleColorES2.frag")),
                 qPrintable(program.log()));
        QVERIFY2(program.link(), qPrintable(program.log()));
        // The names match those of the core simple-colour program, so both techniques can be fed
        // the same way.
        QVERIFY(program.attributeLocation("vertexPosition") >= 0);
        QVERIFY(program.uniformLocation("maincolor") >= 0);
        QVERIFY(program.uniformLocation("mvp") >= 0);
    }
};

QTEST_MAIN(TestShaders)
#include "test_Shaders.moc"
