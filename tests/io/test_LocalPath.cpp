// The interface's file names (URLs or paths) as local paths.
#include "io/LocalPath.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Checks that toLocalFilePath turns file URLs and plain paths into local paths, with one data row
// per case. Each run first makes a fresh temporary folder the current folder. Relative
// expectations are then resolved against that folder, while absolute and empty ones are compared
// as they stand.
class TestLocalPath : public QObject
{
    Q_OBJECT
private slots:
    void toLocalFilePath_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("local"); // relative: against the current folder
        QTest::newRow("absolute path") << "/home/u/chair.fbx" << "/home/u/chair.fbx";
        QTest::newRow("url") << "file:///home/u/chair.fbx" << "/home/u/chair.fbx";
        QTest::newRow("url, colon in a folder") << "file:///home/a:b/x.fbx" << "/home/a:b/x.fbx";
        // In a URL, %20 and %23 decode to a space and '#'; row 26 shows that a plain path keeps
        // them literally.
        QTest::newRow("url, escapes") << "file:///home/u/my%20chair%23.fbx" << "/home/u/my chair#.fbx";
        QTest::newRow("url, localhost") << "file://localhost/home/u/chair.fbx" << "/home/u/chair.fbx";
#ifndef Q_OS_WIN
        // Cleaned as a path, another machine's share would become a local "/host/share/x.fbx".
        QTest::newRow("url, other machine") << "file://host/share/x.fbx" << "";
#endif
        QTest::newRow("path, '#' and '%20' are characters") << "/home/u/a#b%20c.fbx" << "/home/u/a#b%20c.fbx";
        QTest::newRow("relative path") << "s.cbt" << "s.cbt";
        // Dot segments are expected to be removed before the path is made absolute.
        QTest::newRow("relative path with dots") << "./a/../s.cbt" << "s.cbt";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("url prefix only") << "file:///" << "";
    }
    void toLocalFilePath()
    {
        QFETCH(QString, given);
        QFETCH(QString, local);
        QTemporaryDir dir;
        // The current folder must change before the call, since relative input is resolved against
        // it.
        QVERIFY(QDir::setCurrent(dir.path()));
        // A relative expectation such as "s.cbt" becomes "<temp folder>/s.cbt", so relative input
        // must come back absolute.
        const QString expected = local.isEmpty() || local.startsWith('/') ? local : dir.filePath(local);
        QCOMPARE(::toLocalFilePath(given), expected);
    }
};

QTEST_GUILESS_MAIN(TestLocalPath)
#include "test_LocalPath.moc"
