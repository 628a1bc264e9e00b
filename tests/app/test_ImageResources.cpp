// Every image the interface documents and the program's code name must be in the
// compiled-in resources: a missing one shows as an empty cell or button, silently.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

class TestImageResources : public QObject
{
    Q_OBJECT

    struct Use
    {
        QString file;
        QString path; // as written in the file
        QString resource; // ":/..." it resolves to
    };

    // Absolute ("qrc:/assets/images/...") and document-relative ("assets/images/...",
    // "../assets/images/...") forms; the documents sit at the resource root and in
    // "widgets/" under it.
    static QVector<Use> imageUses(const QString &sourceRoot)
    {
        static const QRegularExpression image(
            QStringLiteral(R"re((qrc:/|\.\./|\b)(assets/images/[A-Za-z0-9_./-]+\.(?:png|svg|gif|jpg)))re"));
        QVector<Use> uses;
        QDirIterator it(sourceRoot, {QStringLiteral("*.qml"), QStringLiteral("*.js"), QStringLiteral("*.cpp"),
                                     QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            auto match = image.globalMatch(text);
            while (match.hasNext()) {
                const auto m = match.next();
                uses.append({QDir(sourceRoot).relativeFilePath(file), m.captured(0),
                             QStringLiteral(":/") + m.captured(2)});
            }
        }
        return uses;
    }

private slots:
    void everyNamedImageIsCompiledIn()
    {
        const QVector<Use> uses = imageUses(QStringLiteral(ORV_SOURCE_DIR "/src"));
        // The documents do name images: an empty scan would pass without looking.
        QVERIFY(uses.size() > 40);
        QStringList missing;
        for (const Use &use : uses)
            if (!QFile::exists(use.resource))
                missing << use.file + QStringLiteral(": ") + use.path;
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    void gridPlaceholdersAreImages()
    {
        for (const char *name : {":/assets/images/icon_nodes.png", ":/assets/images/icon_mesh.png"}) {
            const QImage image(QString::fromLatin1(name));
            QVERIFY2(!image.isNull(), name);
            QCOMPARE(image.size(), QSize(128, 128));
        }
    }
};

QTEST_GUILESS_MAIN(TestImageResources)
#include "test_ImageResources.moc"
