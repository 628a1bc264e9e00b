// Unpacking update packages: whole or not at all, checked against their checksums,
// streamed within limits, and never with modes that let others change the program.
#include "app/AppUpdatePackage.h"
#include "fixtures/UpdateFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using updatefix::Entry;
using updatefix::kPlain;
using updatefix::kProgram;

namespace {

// Fills the buffer with words from a generator seeded with seed, so the same seed always gives the
// same bytes and a failing comparison can be reproduced.
QByteArray noise(int bytes, quint32 seed)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return data;
}

// Returns "<missing>" rather than an empty array when the file cannot be opened, so a missing file
// is never mistaken for the expected empty file in unpacksFilesWithTheirContent.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Keeps the permission, set-uid, set-gid and sticky bits of st_mode and drops the file type;
// returns -1 when stat fails, which no expected mode equals.
int modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// Lets QList<Entry> serve as a data column in the refusal test.
Q_DECLARE_METATYPE(QList<Entry>)

class TestAppUpdatePackage : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function, so each starts with a fresh temporary folder;
    // reset deletes the previous folder and everything left in it.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        m_package = m_dir->filePath(QStringLiteral("update.pkg"));
        m_folder = m_dir->filePath(QStringLiteral("update_cache"));
        // Left from an earlier update: the unpack starts from nothing.
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/old")));
        QFile old(m_folder + QStringLiteral("/old/file.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
    }

    void unpacksFilesWithTheirContent()
    {
        // Larger than one block of the stream, and not a whole number of blocks.
        const QByteArray program = noise((3 << 20) + 4100, 1);
        // Exercises a folder entry, a path with backslashes, a path with a leading "./" and an
        // empty file; the reads below expect "lib/plugins/libreader.so" and "share/readme.txt" on
        // disk.
        QVERIFY(updatefix::writeZip(m_package, {{"bin/", {}, kProgram},
                                                {"bin/Orvantile", program, kProgram},
                                                {"lib\\plugins\\libreader.so", "reader", kPlain},
                                                {"./share/readme.txt", "hello", kPlain},
                                                {"empty.txt", {}, kPlain}}));
        QString error;
        QVERIFY2(updatepackage::unpack(m_package, m_folder, error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QCOMPARE(readFile(m_folder + QStringLiteral("/bin/Orvantile")), program);
        QCOMPARE(readFile(m_folder + QStringLiteral("/lib/plugins/libreader.so")), QByteArray("reader"));
        QCOMPARE(readFile(m_folder + QStringLiteral("/share/readme.txt")), QByteArray("hello"));
        QCOMPARE(readFile(m_folder + QStringLiteral("/empty.txt")), QByteArray());
        // The executable bit comes from the kProgram mode recorded for the entry.
        QVERIFY(QFileInfo(m_folder + QStringLiteral("/bin/Orvantile")).isExecutable());
        // The old folder must be gone, so the unpack replaces the update folder instead of adding
        // to it.
        QVERIFY(!QFile::exists(m_folder + QStringLiteral("/old")));
        // Nobody else reaches the update before the helper installs it.
        QCOMPARE(modeOf(m_folder), 0700);
    }

    void refusesDamagedOversizedOrAmbiguousPackages_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QByteArray>("damage"); // bytes of the archive to change, if any
        QTest::addColumn<qint64>("maxEntry");
        QTest::addColumn<qint64>("maxTotal");
        QTest::addColumn<QString>("message");
        // Rows that do not test a limit use the defaults, so only the mistake in their own entries
        // can cause the refusal.
        const qint64 entryLimit = updatepackage::Limits().maxEntryBytes;
        const qint64 totalLimit = updatepackage::Limits().maxTotalBytes;
        // Prepended to every row.
        const QList<Entry> helper{{"OrvantileUpdateHelper", "#!/bin/sh\n", kProgram}};

        // The payload appears verbatim in the archive bytes, which lets the test find it and
        // change one byte after the checksum was recorded.
        QTest::newRow("changed after zipping")
            << (helper + QList<Entry>{{"bin/Orvantile", "PAYLOAD-0123456789", kProgram, -1, true}})
            << QByteArray("PAYLOAD-0123456789") << entryLimit << totalLimit << "is damaged (CRC error)";
        // This row and the next differ only in order, so the clash between a file and a folder of
        // the same name must be caught whichever entry comes first.
        QTest::newRow("file, then a file in it")
            << (helper + QList<Entry>{{"x", "file", kPlain}, {"x/y.txt", "inside", kPlain}}) << QByteArray()
            << entryLimit << totalLimit << "\"x\" is a file, but \"x/y.txt\" makes it a folder";
        QTest::newRow("file in a folder, then the folder as a file")
            << (helper + QList<Entry>{{"x/y.txt", "inside", kPlain}, {"x", "file", kPlain}}) << QByteArray()
            << entryLimit << totalLimit << "\"x\" is a file, but \"x/y.txt\" makes it a folder";
        QTest::newRow("folder, then a file of its name")
            << (helper + QList<Entry>{{"d/", {}, kPlain}, {"d", "file", kPlain}}) << QByteArray() << entryLimit
            << totalLimit << "\"d\" is a file, but \"d/\" makes it a folder";
        QTest::newRow("the same file twice")
            << (helper + QList<Entry>{{"a.txt", "first", kPlain}, {"a.txt", "second", kPlain}}) << QByteArray()
            << entryLimit << totalLimit << "\"a.txt\" and \"a.txt\" name the same file";
        // Both names resolve to bin/a.txt once "./" is dropped and the backslash read as a
        // separator, as in the first test; the message quotes the names as they are recorded.
        QTest::newRow("the same file spelled apart")
            << (helper + QList<Entry>{{"bin/a.txt", "first", kPlain}, {"./bin\\a.txt", "second", kPlain}})
            << QByteArray() << entryLimit << totalLimit << "\"bin/a.txt\" and \"./bin\\a.txt\" name the same file";
        // 1048577 bytes against a 1048576-byte entry limit: one byte over.
        QTest::newRow("an entry beyond the limit")
            << (helper + QList<Entry>{{"big.bin", QByteArray((1 << 20) + 1, 'a'), kPlain}}) << QByteArray()
            << qint64(1 << 20) << totalLimit << "its entry \"big.bin\" is larger than 1 MB";
        // Each entry is 614400 bytes, under the default entry limit, but together they make
        // 1228800 bytes, over the 1048576-byte total.
        QTest::newRow("a total beyond the limit")
            << (helper + QList<Entry>{{"a.bin", QByteArray(600 << 10, 'a'), kPlain},
                                      {"b.bin", QByteArray(600 << 10, 'b'), kPlain}})
            << QByteArray() << entryLimit << qint64(1 << 20) << "its content is larger than 1 MB";
    }

    void refusesDamagedOversizedOrAmbiguousPackages()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QByteArray, damage);
        QFETCH(qint64, maxEntry);
        QFETCH(qint64, maxTotal);
        QFETCH(QString, message);
        QByteArray zip = updatefix::makeZip(entries);
        QVERIFY(!zip.isEmpty());
        if (!damage.isEmpty()) {
            const int at = zip.indexOf(damage);
            // The test fails if the payload is not found (-1); it cannot be at 0, where the
            // archive's first header starts.
            QVERIFY(at > 0);
            // For "PAYLOAD-0123456789" this flips the case of the 'L' at offset 3, changing the
            // content but not the size.
            zip[at + 3] = char(zip[at + 3] ^ 0x20);
        }
        QFile package(m_package);
        QVERIFY(package.open(QIODevice::WriteOnly) && package.write(zip) == zip.size());
        package.close();

        updatepackage::Limits limits;
        limits.maxEntryBytes = maxEntry;
        limits.maxTotalBytes = maxTotal;
        QString error;
        QVERIFY(!updatepackage::unpack(m_package, m_folder, error, limits));
        // Refusals share this prefix; only the reason after it differs between rows.
        QVERIFY2(error.startsWith(QStringLiteral("The update package is refused: ")), qPrintable(error));
        QVERIFY2(error.contains(message), qPrintable(error));
        // Refused whole: no update is left to hand over, not even a part of it.
        QVERIFY(!QFileInfo::exists(m_folder));
    }

    // A package that cannot be unpacked at all is damaged, with the reason, and leaves
    // no update folder: an empty one used to be handed on, and the copy of the helper
    // missing from it was all the user was told.
    void packagesThatAreNoArchiveAreDamaged_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("reason");
        // 64 KiB of noise makes the archive large enough that keeping its first half cuts off the
        // central directory, which zip archives store at the end.
        const QByteArray whole = updatefix::makeZip({{"OrvantileUpdateHelper", noise(64 << 10, 2), kProgram}});
        QVERIFY(!whole.isEmpty());
        // QByteArray("") is empty but not null, so it passes the isNull check in the test below.
        QTest::newRow("empty file") << QByteArray("") << "it is empty.";
        QTest::newRow("not a zip") << QByteArray("<html>Service unavailable</html>") << "it is not a zip archive.";
        QTest::newRow("truncated") << whole.left(whole.size() / 2) << "it is truncated (its directory is missing).";
        QTest::newRow("archive without entries") << updatefix::makeZip({}) << "it holds no files.";
        // A package with only folder entries counts as holding no files.
        QTest::newRow("archive of folders only") << updatefix::makeZip({{"bin/", {}, kProgram}}) << "it holds no files.";
    }

    void packagesThatAreNoArchiveAreDamaged()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, reason);
        QVERIFY(!package.isNull());
        QFile file(m_package);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
        file.close();
        QString error;
        QVERIFY(!updatepackage::unpack(m_package, m_folder, error));
        // Compared whole, unlike refusals, so no other wording can follow the reason.
        QCOMPARE(error, QStringLiteral("The update package is damaged: ") + reason);
        QVERIFY(!QFileInfo::exists(m_folder));
    }

    // The rows expect set-uid and set-gid dropped, group and other write bits cleared, owner read
    // and write always present (0444 becomes 0644, none recorded becomes 0644), and execute bits
    // kept as recorded.
    void modesKeepOnlyTheExecutableBits_data()
    {
        QTest::addColumn<qint64>("recorded");
        QTest::addColumn<int>("mode");
        QTest::newRow("set-uid, everyone writes") << qint64(0104777) << 0755;
        QTest::newRow("set-gid, group writes") << qint64(0102775) << 0755;
        QTest::newRow("program") << qint64(0100755) << 0755;
        QTest::newRow("owner's program") << qint64(0100700) << 0700;
        QTest::newRow("everyone writes") << qint64(0100666) << 0644;
        QTest::newRow("owner only") << qint64(0100600) << 0600;
        QTest::newRow("owner cannot write") << qint64(0100444) << 0644;
        QTest::newRow("none recorded") << qint64(0) << 0644;
    }

    void modesKeepOnlyTheExecutableBits()
    {
        QFETCH(qint64, recorded);
        QFETCH(int, mode);
        // kPlain with a recorded mode: the mode comes from the recorded value alone.
        QVERIFY(updatefix::writeZip(m_package, {{"bin/tool", "#!/bin/sh\n", kPlain, recorded}}));
        ::umask(0); // whatever the user's mask, the modes are the package's, made safe
        QString error;
        const bool ok = updatepackage::unpack(m_package, m_folder, error);
        ::umask(022);
        QVERIFY2(ok, qPrintable(error));
        // Compared as octal strings so a failure prints modes like 755 instead of decimal numbers.
        QCOMPARE(QString::number(modeOf(m_folder + QStringLiteral("/bin/tool")), 8), QString::number(mode, 8));
    }

    void failedWriteRemovesWhatWasWritten()
    {
        // A disk that fills while the update is written: a child whose files may not grow
        // beyond 1 MiB, so that the library fits and the program does not.
        QVERIFY(updatefix::writeZip(m_package, {{"lib/libcore.so", noise(200 << 10, 2), kPlain},
                                                {"Orvantile", noise(4 << 20, 3), kProgram}}));
        // The file size limit is set in a child so it never restricts the test process itself.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // In the child every outcome ends in _exit with a code, so the child runs no QtTest checks
        // and no atexit handlers or destructors inherited from the parent.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // 1 MiB: the 200 KiB library fits, the 4 MiB program does not, so the failure happens
            // after one file is already written.
            const struct rlimit limit{1 << 20, 1 << 20};
            // Exit code 10: the limit could not be set, so the test would prove nothing.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(10);
            QString error;
            if (updatepackage::unpack(m_package, m_folder, error))
                ::_exit(11);
            if (!error.startsWith(QStringLiteral("The update cannot be unpacked: error in writing ")) ||
                !error.contains(QStringLiteral("Orvantile")))
                ::_exit(12);
            ::_exit(QFileInfo::exists(m_folder) ? 13 : 0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
        // child; if the child was killed by a signal instead, this check fails.
        QVERIFY(WIFEXITED(status));
        // 11: reported as unpacked; 12: not said why; 13: the partial update stayed.
        QCOMPARE(WEXITSTATUS(status), 0);
    }

private:
    // Owns the temporary folder that holds the package and the update folder of the current test.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_package;
    QString m_folder;
};

// Generates main with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAppUpdatePackage)
#include "test_AppUpdatePackage.moc"
