// The thumbnail generator program, run as the main program runs it: a scene
// description in, a PNG beside it out.

#include "thumbnailgen/OffscreenEngineDelegate.h"
#include "thumbnailgen/ThumbnailGenerator.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QVector3D>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// The generator's path comes from the ORV_THUMBNAIL_GENERATOR build definition, and each run
// starts it as a separate process.
const QString generatorProgram = QStringLiteral(ORV_THUMBNAIL_GENERATOR);

// qCompress output (a 4-byte big-endian length, then zlib data) encoded as base64, which is the
// form the description's v, f and n fields take.
QString packed(const QByteArray &raw)
{
    return QString::fromLatin1(qCompress(raw).toBase64());
}

QByteArray floats(const QVector<QVector3D> &points)
{
    // Twelve bytes per point: x, y, z as little-endian float bits, with memcpy reading the bits
    // without type-punning.
    QByteArray out(points.size() * 12, Qt::Uninitialized);
    for (int i = 0; i < points.size(); ++i) {
        const float xyz[3] = {points[i].x(), points[i].y(), points[i].z()};
        for (int k = 0; k < 3; ++k) {
            quint32 bits;
            std::memcpy(&bits, &xyz[k], 4);
            qToLittleEndian(bits, out.data() + (i * 3 + k) * 4);
        }
    }
    return out;
}

QByteArray indices32(const QVector<quint32> &indices)
{
    // Four little-endian bytes per index.
    QByteArray out(indices.size() * 4, Qt::Uninitialized);
    for (int i = 0; i < indices.size(); ++i)
        qToLittleEndian(indices[i], out.data() + i * 4);
    return out;
}

QJsonObject meshObject(const QVector<QVector3D> &vertices, const QVector<quint32> &triangles,
                       const QVector<QVector3D> &normals)
{
    // i % 5 == 0 puts 1 at positions 0, 5, 10 and 15, the diagonal of a 4×4 identity.
    QJsonArray identity;
    for (int i = 0; i < 16; ++i)
        identity.append(i % 5 == 0 ? 1.0 : 0.0);
    // fn counts triangles, so it is the index count divided by 3; three indices give 1.
    return QJsonObject{{"transform", identity},
                       {"v", packed(floats(vertices))},
                       {"vn", vertices.size()},
                       {"f", packed(indices32(triangles))},
                       {"fn", triangles.size() / 3},
                       {"n", packed(floats(normals))},
                       {"nn", normals.size()}};
}

// The camera looks at the origin from the -x, -y, +z side, as the provider places it.
QByteArray description(const QJsonArray &meshes)
{
    // The id, the three camera vectors and the meshes array sit at the root.
    const QJsonObject root{{"type", "mesh"},
                           {"id", 7},
                           {"meshes", meshes},
                           {"camPos", QJsonArray{-3.837, -4.797, 3.837}},
                           {"camCen", QJsonArray{0, 0, 0}},
                           {"camUpV", QJsonArray{0, 0, 1}}};
    return QJsonDocument(root).toJson();
}

// A triangle around the origin in the z = 0 plane, facing up.
QJsonArray centredTriangle()
{
    const QVector3D up(0, 0, 1);
    // Three vertices around the origin, with all normals +z.
    return QJsonArray{meshObject({{-1, -1, 0}, {1, -1, 0}, {0, 1.2f, 0}}, {0, 1, 2}, {up, up, up})};
}

QJsonObject triangle()
{
    return centredTriangle().at(0).toObject();
}

// `object` with `key` set to `value`, or removed when `value` is undefined.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    // An undefined value removes the key, so the same helper can produce both a missing field and
    // a changed field.
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// A description of `mesh` followed by a sound triangle.
QByteArray beside(const QJsonObject &mesh)
{
    return description(QJsonArray{mesh, triangle()});
}

// The triangle's description with `key` of the root changed.
QByteArray rootWith(const QString &key, const QJsonValue &value)
{
    // Re-parses the generated JSON to edit one root key, with the same undefined-means-removed
    // rule as with().
    return QJsonDocument(with(QJsonDocument::fromJson(description(centredTriangle())).object(), key, value)).toJson();
}

// qCompress framing around bytes that are not a zlib stream.
QString notZlib()
{
    // A 4-byte length header as qCompress writes it, followed by plain text, so base64 decoding
    // succeeds and the failure comes from zlib itself.
    QByteArray framed(4, 0);
    qToBigEndian(quint32(36), framed.data());
    framed.append("these bytes are no zlib stream at all");
    return QString::fromLatin1(framed.toBase64());
}

// The triangle's positions with the end of the zlib stream cut off.
QString truncatedZlib()
{
    // Dropping the last six bytes keeps the base64 and the header valid but leaves the zlib stream
    // incomplete.
    QByteArray compressed = qCompress(floats({{-1, -1, 0}, {1, -1, 0}, {0, 1.2f, 0}}));
    compressed.chop(6);
    return QString::fromLatin1(compressed.toBase64());
}

struct Run
{
    // exitCode stays -1 unless the process exits normally; finished is false when the wait times
    // out.
    int exitCode = -1;
    bool finished = false;
};

// stderr is forwarded to the test log and stdout is discarded. The wait lasts up to 40 s, and the
// process is killed if it hasn't finished by then.
Run runGenerator(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(generatorProgram, arguments);
    Run run;
    run.finished = process.waitForFinished(40000);
    if (!run.finished)
        process.kill();
    // A crash or kill is reported as -1, so it can never pass a comparison against exit code 0.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY here returns only from writeFile: the failure is recorded, but the calling test
    // keeps running.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    // An unreadable file hashes to an empty array, which never equals a real SHA-1, so a deleted
    // image fails the comparison.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

bool isWhite(const QImage &image, int x, int y)
{
    // The alpha byte is masked off, so only the three colour channels must be 255.
    return (image.pixel(x, y) & 0xffffffu) == 0xffffffu;
}

} // namespace

class TestThumbnailGenerator : public QObject
{
    Q_OBJECT
private slots:
    void rendersTheObjectWhereTheCameraPutsIt()
    {
        QTemporaryDir dir;
        // The image is expected beside the description, at the same path without the ".json"
        // suffix.
        const QString json = dir.filePath("mesh_7.png.json");
        writeFile(json, description(centredTriangle()));
        // Arguments are the description path, then the image edge length in pixels.
        const Run run = runGenerator({json, "256"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!QFile::exists(json), "the description is deleted after reading");

        QImageReader reader(dir.filePath("mesh_7.png"));
        QCOMPARE(reader.format(), QByteArray("png"));
        // "Author" is read from the PNG's text metadata.
        QCOMPARE(reader.text("Author"), QStringLiteral("Orvantile by Tarquell"));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(256, 256));
        // The camera aims at the origin: the centre shows the triangle, the corners
        // are background (a frame graph drawing without the camera fills them).
        QVERIFY(!isWhite(image, 128, 128));
        QVERIFY(isWhite(image, 0, 0));
        QVERIFY(isWhite(image, 255, 0));
        QVERIFY(isWhite(image, 0, 255));
        QVERIFY(isWhite(image, 255, 255));
        QVERIFY(OffscreenEngineDelegate::hasContent(image));
    }

    void drawsIndicesPastSixteenBits()
    {
        // 70000 vertices far off screen; the one triangle uses the last three.
        QVector<QVector3D> vertices(70000, QVector3D(500, 500, 500));
        vertices[69997] = QVector3D(-1, -1, 0);
        vertices[69998] = QVector3D(1, -1, 0);
        vertices[69999] = QVector3D(0, 1.2f, 0);
        QTemporaryDir dir;
        const QString json = dir.filePath("mesh_9.png.json");
        writeFile(json, description(QJsonArray{meshObject(vertices, {69997, 69998, 69999}, {})}));
        const Run run = runGenerator({json, "64"});
        QCOMPARE(run.exitCode, 0);
        const QImage image(dir.filePath("mesh_9.png"));
        QCOMPARE(image.size(), QSize(64, 64));
        QVERIFY(!isWhite(image, 32, 32));
    }

    void emptySceneGivesAWhiteImage()
    {
        QTemporaryDir dir;
        const QString json = dir.filePath("node_3.png.json");
        // An empty meshes array still succeeds, and the image has no non-white pixel.
        writeFile(json, description(QJsonArray()));
        QCOMPARE(runGenerator({json, "32"}).exitCode, 0);
        const QImage image(dir.filePath("node_3.png"));
        QCOMPARE(image.size(), QSize(32, 32));
        QVERIFY(!OffscreenEngineDelegate::hasContent(image));
    }

    void onlyTheJsonSuffixIsRemoved()
    {
        // Only a trailing ".json" is stripped; a path without it, or one that is nothing but
        // ".json", gives an empty result.
        QCOMPARE(ThumbnailGenerator::imagePathFor("/a.json/b.json.d/mesh_1.png.json"),
                 QStringLiteral("/a.json/b.json.d/mesh_1.png"));
        QCOMPARE(ThumbnailGenerator::imagePathFor("/a/mesh_1.png"), QString());
        QCOMPARE(ThumbnailGenerator::imagePathFor(".json"), QString());

        QTemporaryDir dir;
        // A folder whose name contains ".json" checks that the real run also cuts only the file's
        // suffix.
        QVERIFY(QDir(dir.path()).mkpath("x.json.d"));
        const QString json = dir.filePath("x.json.d/mesh_2.png.json");
        writeFile(json, description(centredTriangle()));
        QCOMPARE(runGenerator({json, "32"}).exitCode, 0);
        QVERIFY(QFile::exists(dir.filePath("x.json.d/mesh_2.png")));
    }

    void badInputEndsWithAnErrorAndKeepsTheOldImage_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("withPath");
        // A null size leaves the size argument off, and withPath false leaves the path off as
        // well.
        QTest::newRow("no arguments") << QString() << description(centredTriangle()) << false;
        QTest::newRow("size missing") << QString() << description(centredTriangle()) << true;
        QTest::newRow("size zero") << "0" << description(centredTriangle()) << true;
        QTest::newRow("size negative") << "-5" << description(centredTriangle()) << true;
        QTest::newRow("size not a number") << "big" << description(centredTriangle()) << true;
        QTest::newRow("malformed json") << "32" << QByteArray("{\"meshes\": [") << true;
        QTest::newRow("json not an object") << "32" << QByteArray("[1, 2]") << true;

        // A description with one unsound mesh is refused whole, also beside a sound
        // one: the main program would take an image without it for the thumbnail.
        const QJsonValue gone = QJsonValue::Undefined;
        QTest::newRow("meshes an object") << "32" << rootWith("meshes", QJsonObject{{"0", 1}}) << true;
        QTest::newRow("meshes a string") << "32" << rootWith("meshes", "none") << true;
        QTest::newRow("meshes missing") << "32" << rootWith("meshes", gone) << true;
        QTest::newRow("camera missing") << "32" << rootWith("camPos", gone) << true;
        QTest::newRow("camera of two numbers") << "32" << rootWith("camCen", QJsonArray{0, 0}) << true;
        QTest::newRow("mesh not an object") << "32" << rootWith("meshes", QJsonArray{7, triangle()}) << true;
        // 400000000 vertices, or even 4, need more than the 36 bytes of positions given.
        QTest::newRow("vertex count past the data") << "32" << beside(with(triangle(), "vn", 400000000)) << true;
        QTest::newRow("vertex count one past") << "32" << beside(with(triangle(), "vn", 4)) << true;
        // (Twice the count would read the 32-bit indices as 16-bit ones: sound data.)
        QTest::newRow("face count past the data") << "32" << beside(with(triangle(), "fn", 3)) << true;
        // One would need gigabytes, the other wraps a 32-bit index count.
        QTest::newRow("face count 500 million") << "32" << beside(with(triangle(), "fn", 500000000)) << true;
        QTest::newRow("face count 1 billion") << "32" << beside(with(triangle(), "fn", 1000000000)) << true;
        QTest::newRow("face count negative") << "32" << beside(with(triangle(), "fn", -1)) << true;
        QTest::newRow("face count fractional") << "32" << beside(with(triangle(), "fn", 0.5)) << true;
        QTest::newRow("vertex count a string") << "32" << beside(with(triangle(), "vn", "3")) << true;
        QTest::newRow("normal count past the data") << "32" << beside(with(triangle(), "nn", 5)) << true;
        // Index 3 points past the three vertices.
        QTest::newRow("index past the vertices") << "32" << beside(with(triangle(), "f", packed(indices32({0, 1, 3})))) << true;
        QTest::newRow("positions not base64") << "32" << beside(with(triangle(), "v", "@@ not base64 @@")) << true;
        QTest::newRow("positions not zlib") << "32" << beside(with(triangle(), "v", notZlib())) << true;
        QTest::newRow("positions cut short") << "32" << beside(with(triangle(), "v", truncatedZlib())) << true;
        QTest::newRow("indices not base64") << "32" << beside(with(triangle(), "f", "AAAA*")) << true;
        QTest::newRow("normals not zlib") << "32" << beside(with(triangle(), "n", notZlib())) << true;
        QTest::newRow("positions missing") << "32" << beside(with(triangle(), "v", gone)) << true;
        // A transform needs 16 numbers, and this one has 15.
        QTest::newRow("transform of 15 numbers")
            << "32" << beside(with(triangle(), "transform", QJsonArray{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0})) << true;
    }

    void badInputEndsWithAnErrorAndKeepsTheOldImage()
    {
        QFETCH(QString, size);
        QFETCH(QByteArray, content);
        QFETCH(bool, withPath);
        QTemporaryDir dir;
        const QString json = dir.filePath("mesh_4.png.json");
        const QString png = dir.filePath("mesh_4.png");
        writeFile(json, content);
        // A placeholder thumbnail whose hash must survive the failed run.
        writeFile(png, "a good thumbnail from before");
        const QByteArray before = fileHash(png);

        QStringList arguments;
        if (withPath)
            arguments << json;
        if (!size.isNull())
            arguments << size;
        const Run run = runGenerator(arguments);
        QVERIFY(run.finished);
        QVERIFY(run.exitCode != 0);
        QCOMPARE(fileHash(png), before);
        // A description named on a complete command line is single-use, read or not.
        const QStringList left = withPath && !size.isNull() ? QStringList{"mesh_4.png"} : QStringList{"mesh_4.png", "mesh_4.png.json"};
        // When both arguments were given, the description is gone and only the image remains;
        // otherwise both files remain. entryList sorts by name, so "mesh_4.png" comes first.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), left);
    }

    // Descriptions that are sound though unusual still render the triangle.
    void soundVariantsRender_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray sixteen(6, 0);
        for (int i = 0; i < 3; ++i)
            qToLittleEndian(quint16(i), sixteen.data() + i * 2);
        // With fn still 1, the 6 packed bytes give 2 bytes to each of the three indices.
        QTest::newRow("16-bit indices") << description(QJsonArray{with(triangle(), "f", packed(sixteen))});
        // A mesh with vertices but no triangles draws nothing; the other one shows.
        QTest::newRow("a mesh without triangles beside one")
            << beside(with(with(triangle(), "f", packed(QByteArray())), "fn", 0));
        // Normals that are not one per vertex are made from the triangles.
        QTest::newRow("one normal for three vertices")
            << description(QJsonArray{with(with(triangle(), "n", packed(floats({{0, 0, 1}}))), "nn", 1)});
    }

    void soundVariantsRender()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString json = dir.filePath("mesh_8.png.json");
        writeFile(json, content);
        const Run run = runGenerator({json, "32"});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // The centre pixel must show the triangle.
        QVERIFY(!isWhite(QImage(dir.filePath("mesh_8.png")), 16, 16));
    }

    void missingDescriptionOrWrongNameIsAnError()
    {
        QTemporaryDir dir;
        // A missing description is an error and leaves no image.
        QVERIFY(runGenerator({dir.filePath("mesh_5.png.json"), "32"}).exitCode != 0);
        QVERIFY(!QFile::exists(dir.filePath("mesh_5.png")));

        // A path that is not a description is neither read as one nor deleted.
        const QString other = dir.filePath("notes.txt");
        writeFile(other, description(centredTriangle()));
        // A path without the ".json" suffix is refused and the file is kept.
        QVERIFY(runGenerator({other, "32"}).exitCode != 0);
        QVERIFY(QFile::exists(other));
    }

    void runsThatCannotRenderEndWithAnError_data()
    {
        QTest::addColumn<bool>("display");
        QTest::addColumn<QString>("watchdogMs");
        // The offscreen platform without a display has no OpenGL for Qt3D, which
        // would wait for ever for a capture.
        QTest::newRow("no OpenGL") << false << QString();
        // A watchdog shorter than any render ends the run before the capture.
        QTest::newRow("watchdog") << true << QStringLiteral("1");
    }

    void runsThatCannotRenderEndWithAnError()
    {
        QFETCH(bool, display);
        QFETCH(QString, watchdogMs);
        QTemporaryDir dir;
        const QString json = dir.filePath("mesh_6.png.json");
        writeFile(json, description(centredTriangle()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!display) {
            // Forces the offscreen platform and removes both display variables, so no windowing
            // display is available.
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
        }
        if (!watchdogMs.isEmpty())
            environment.insert("ORVANTILE_THUMBNAIL_WATCHDOG_MS", watchdogMs);
        QElapsedTimer timer;
        timer.start();
        const Run run = runGenerator({json, "32"}, environment);
        QVERIFY(run.finished);
        QVERIFY(run.exitCode != 0);
        // Finishing within 15 s, well under runGenerator's 40 s wait, shows the run ended by
        // itself.
        QVERIFY(timer.elapsed() < 15000);
        QVERIFY(!QFile::exists(dir.filePath("mesh_6.png")));
    }

    void lastNonWhitePixelCounts()
    {
        // A fully white image has no content, while one slightly off-white pixel at the last
        // position (7,3) is enough. Fully transparent white and a null image also count as empty.
        QImage image(8, 4, QImage::Format_RGB32);
        image.fill(Qt::white);
        QVERIFY(!OffscreenEngineDelegate::hasContent(image));
        image.setPixel(7, 3, qRgb(255, 255, 254));
        QVERIFY(OffscreenEngineDelegate::hasContent(image));
        QImage transparent(4, 4, QImage::Format_ARGB32);
        transparent.fill(qRgba(255, 255, 255, 0));
        QVERIFY(!OffscreenEngineDelegate::hasContent(transparent));
        QVERIFY(!OffscreenEngineDelegate::hasContent(QImage()));
    }
};

QTEST_GUILESS_MAIN(TestThumbnailGenerator)
#include "test_ThumbnailGenerator.moc"
