// FileValidator: the verdicts on a URL and the signals each change emits.

#include "app/FileValidator.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each slot builds its own FileValidator. The temporary folder and the two files made once in
// initTestCase are shared by every slot.
class TestFileValidator : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Holds plain text under a ".png" name, so only a look at its content can tell it is not an
    // image.
    QString textFile;
    // A real 4×4 PNG written by QImage, which passes both the plain-file check and the image
    // check.
    QString imageFile;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        textFile = dir.filePath(QStringLiteral("notes.png"));
        QFile f(textFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an image");
        f.close();
        imageFile = dir.filePath(QStringLiteral("thumb.png"));
        // QImage::save picks the format from the ".png" suffix. A failed save stops initTestCase,
        // and then no slot runs.
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::green);
        QVERIFY(image.save(imageFile));
    }

    void newValidatorWantsAFile()
    {
        FileValidator v;
        // Before any setter runs, the URL is empty and the verdict is already "Must specify a
        // file", with validity false.
        QCOMPARE(v.url(), QUrl());
        QCOMPARE(v.fileErrorMessage(), QStringLiteral("Must specify a file"));
        QVERIFY(!v.fileValid());
        QVERIFY(!v.treatAsImage());
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("asImage");
        QTest::addColumn<QString>("message");
        // nothing.png is never created in the folder, so this row checks the missing-file verdict.
        QTest::newRow("missing") << QStringLiteral("nothing.png") << false << QStringLiteral("File doesn't exist");
        // With the flag off, existence is enough: the text file passes even though it is not an
        // image.
        QTest::newRow("text as file") << QStringLiteral("notes.png") << false << QString();
        QTest::newRow("text as image") << QStringLiteral("notes.png") << true
                                       << QStringLiteral("Image can not be opened");
        QTest::newRow("image as image") << QStringLiteral("thumb.png") << true << QString();
    }

    void verdicts()
    {
        QFETCH(QString, path);
        QFETCH(bool, asImage);
        QFETCH(QString, message);
        FileValidator v;
        // The flag is set before the spies exist, so they count only what the URL change emits.
        v.setTreatAsImage(asImage);
        QSignalSpy urlSpy(&v, &FileValidator::urlChanged);
        QSignalSpy validSpy(&v, &FileValidator::fileValidChanged);
        // The value goes through the property system, the way QML would assign it, rather than
        // through setUrl.
        v.setProperty("url", QUrl::fromLocalFile(dir.filePath(path)));
        QCOMPARE(v.fileErrorMessage(), message);
        QCOMPARE(v.property("fileValid").toBool(), message.isEmpty());
        QCOMPARE(urlSpy.count(), 1);
        // The validator starts invalid, so only a valid verdict is a change. The "missing" row
        // goes false to false and emits 0; "image as image" emits 1.
        QCOMPARE(validSpy.count(), message.isEmpty() ? 1 : 0);
    }

    // The verdict follows the final URL and flag, in whichever order they were set
    // (QML assigns an object's properties in no fixed order).
    void orderOfSettingDoesNotMatter_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("urlFirst");
        QTest::addColumn<QString>("message");
        // Each of the three files is paired with both orders, giving six rows such as "image, flag
        // first".
        for (const bool urlFirst : {true, false}) {
            const char *order = urlFirst ? "url first" : "flag first";
            QTest::addRow("text, %s", order) << QStringLiteral("notes.png") << urlFirst
                                             << QStringLiteral("Image can not be opened");
            QTest::addRow("image, %s", order) << QStringLiteral("thumb.png") << urlFirst << QString();
            QTest::addRow("missing, %s", order) << QStringLiteral("nothing.png") << urlFirst
                                                << QStringLiteral("File doesn't exist");
        }
    }

    void orderOfSettingDoesNotMatter()
    {
        QFETCH(QString, path);
        QFETCH(bool, urlFirst);
        QFETCH(QString, message);
        const QUrl url = QUrl::fromLocalFile(dir.filePath(path));
        FileValidator v;
        QSignalSpy validSpy(&v, &FileValidator::fileValidChanged);
        // With urlFirst the URL is set and then the flag; otherwise the flag comes first. The
        // verdict must come out the same either way.
        if (urlFirst)
            v.setProperty("url", url);
        v.setProperty("treatAsImage", true);
        if (!urlFirst)
            v.setProperty("url", url);
        QCOMPARE(v.fileErrorMessage(), message);
        QCOMPARE(v.property("fileValid").toBool(), message.isEmpty());
        // Every change of validity was signalled: a new validator is invalid, so an
        // odd count ends valid.
        QCOMPARE(validSpy.count() % 2, message.isEmpty() ? 1 : 0);

        // Clearing the flag again gives the plain-file verdict.
        v.setTreatAsImage(false);
        // With the flag cleared, notes.png is accepted as a plain file and its message becomes
        // empty, while nothing.png still reports that it doesn't exist.
        QCOMPARE(v.fileErrorMessage(),
                 path == QLatin1String("nothing.png") ? QStringLiteral("File doesn't exist") : QString());
    }

    void sameValuesEmitNothing()
    {
        FileValidator v;
        const QUrl url = QUrl::fromLocalFile(imageFile);
        // Set before the spies, so the calls below repeat values that are already held.
        v.setUrl(url);
        QSignalSpy urlSpy(&v, &FileValidator::urlChanged);
        QSignalSpy messageSpy(&v, &FileValidator::fileErrorMessageChanged);
        QSignalSpy imageSpy(&v, &FileValidator::treatAsImageChanged);
        v.setUrl(url);
        v.setFileErrorMessage(QString());
        v.setTreatAsImage(false);
        // Setting equal values emits none of the three change signals.
        QCOMPARE(urlSpy.count() + messageSpy.count() + imageSpy.count(), 0);
        // A real change of the flag emits treatAsImageChanged once.
        v.setTreatAsImage(true);
        QCOMPARE(imageSpy.count(), 1);
        QVERIFY(v.fileValid()); // the flag alone does not re-check the file
    }

    void messageChangeWithinInvalid()
    {
        FileValidator v;
        // gone.png is never created, so the validator starts invalid with the missing-file
        // message.
        v.setUrl(QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png"))));
        QCOMPARE(v.fileErrorMessage(), QStringLiteral("File doesn't exist"));
        QSignalSpy validSpy(&v, &FileValidator::fileValidChanged);
        QSignalSpy messageSpy(&v, &FileValidator::fileErrorMessageChanged);
        QSignalSpy urlSpy(&v, &FileValidator::urlChanged);
        // Clearing the URL moves from one invalid verdict to another. The message and URL signals
        // fire once each, and fileValidChanged stays silent.
        v.setUrl(QUrl());
        QCOMPARE(v.fileErrorMessage(), QStringLiteral("Must specify a file"));
        QCOMPARE(messageSpy.count(), 1);
        QCOMPARE(validSpy.count(), 0);
        QCOMPARE(urlSpy.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFileValidator)
#include "test_FileValidator.moc"
