// Installing an unpacked update: removal list, copy, clean-up, and refusal of anything
// that would reach outside the installation.
#include "core/UpdateFiles.h"
#include "updater/UpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates the parent folders first, then writes the file. Permissions are set only after closing,
// so a file can be given owner-execute. A failed open makes QVERIFY return from this helper only,
// not from the calling test.
void writeFile(const QString &path, const QByteArray &content,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    f.setPermissions(permissions);
}

// Returns "<missing>" when the file cannot be opened, so an absent file never compares equal to
// empty or expected content.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Each test gets new update_cache and install folders under a fresh temporary root. The tests
// cover path screening for removal lists, the whole install run (removal, copy, clean-up, error
// reporting) and the checks on the two folder arguments.
class TestUpdateInstaller : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // reset deletes the previous test's temporary root and everything in it before the new one
        // is made, so the tests never see each other's files.
        m_root.reset(new QTemporaryDir);
        m_update = m_root->filePath(QStringLiteral("update_cache"));
        m_install = m_root->filePath(QStringLiteral("install"));
        QDir().mkpath(m_update);
        QDir().mkpath(m_install);
    }

    // Each row holds one path as written in a removal list and whether it is accepted. Backslashes
    // count as separators, and a trailing separator or a leading "./" is harmless. Blank or
    // whitespace-only entries, ".", a lone separator, any climb above the root, absolute paths and
    // drive letters are refused.
    void safeRelativePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("file") << "bin/Orvantile" << true;
        QTest::newRow("backslashes") << "plugins\\a.so" << true;
        QTest::newRow("folder entry") << "bin/" << true;
        QTest::newRow("dot inside") << "./bin/x" << true;
        QTest::newRow("blank") << "" << false;
        QTest::newRow("spaces") << "   " << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("separator only") << "/" << false;
        QTest::newRow("parent") << ".." << false;
        // "bin/../../x" starts inside but resolves to "../x", one level above the root, so it is
        // refused. The backslash row checks the same case with the other separator.
        QTest::newRow("climbing") << "bin/../../x" << false;
        QTest::newRow("climbing backslash") << "bin\\..\\..\\x" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("absolute backslash") << "\\etc" << false;
        QTest::newRow("drive") << "C:/Windows" << false;
    }

    void safeRelativePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, safe);
        QCOMPARE(updatefiles::isSafeRelativePath(path), safe);
    }

    // A full run. Removal-list lines are deleted first: a folder recursively, a backslash-written
    // file, and a missing entry that is silently ignored. Update files are then copied over the
    // installation with their execute bit, while helper-named files and remove.txt are left out.
    // Finally the update folder is deleted.
    void installsRemovesAndCleansUp()
    {
        writeFile(m_install + "/plugins/old/deep/a.so", "old");
        writeFile(m_install + "/plugins/keep.so", "keep");
        writeFile(m_install + "/docs/old.txt", "old");
        writeFile(m_install + "/Orvantile", "v1", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The third line names a path that does not exist; the run must still report no messages.
        writeFile(m_update + "/remove.txt", "plugins/old/deep\ndocs\\old.txt\nnothing/here\n");
        writeFile(m_update + "/Orvantile", "v2", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(m_update + "/new/level/two/file.txt", "fresh");
        writeFile(m_update + "/OrvantileUpdateHelper", "helper");
        writeFile(m_update + "/sub/OrvantileUpdateHelper.exe", "helper");
        writeFile(m_update + "/sub/orvantileupdatehelper.exe", "other case");

        const updateinstaller::Result result = updateinstaller::install(m_update, m_install);
        // An empty message string together with updateDirKept false is what success looks like,
        // and the update folder is gone afterwards.
        QCOMPARE(result.messages, QString());
        QVERIFY(!result.updateDirKept);
        QVERIFY(!QFileInfo::exists(m_update));

        QVERIFY(!QFileInfo::exists(m_install + "/plugins/old/deep"));
        // Only the listed folder goes; its parent plugins/old remains as an empty folder.
        QVERIFY(QFileInfo(m_install + "/plugins/old").isDir());
        QCOMPARE(readFile(m_install + "/plugins/keep.so"), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(m_install + "/docs/old.txt"));
        QCOMPARE(readFile(m_install + "/Orvantile"), QByteArray("v2"));
        QVERIFY(QFileInfo(m_install + "/Orvantile").isExecutable());
        QCOMPARE(readFile(m_install + "/new/level/two/file.txt"), QByteArray("fresh"));
        QVERIFY(!QFileInfo::exists(m_install + "/OrvantileUpdateHelper"));
        QVERIFY(!QFileInfo::exists(m_install + "/sub/OrvantileUpdateHelper.exe"));
        QCOMPARE(readFile(m_install + "/sub/orvantileupdatehelper.exe"), QByteArray("other case"));
        QVERIFY(!QFileInfo::exists(m_install + "/remove.txt"));
    }

    // An update that holds nothing but remove.txt still counts as success, and its deletions are
    // applied.
    void onlyRemovalListSucceeds()
    {
        writeFile(m_install + "/a.txt", "a");
        writeFile(m_update + "/remove.txt", "a.txt");
        const auto result = updateinstaller::install(m_update, m_install);
        QCOMPARE(result.messages, QString());
        QVERIFY(!QFileInfo::exists(m_install + "/a.txt"));
    }

    // None of these lines may reach outside the installation, yet the run still returns no
    // messages, so refused lines are skipped without an error.
    void hostileRemovalLinesTouchNothingOutside()
    {
        const QString outside = m_root->filePath(QStringLiteral("outside"));
        writeFile(outside + "/precious.txt", "mine");
        writeFile(m_install + "/keep.txt", "keep");
        // A symlink inside the installation points at a folder beside it. A path through the link
        // must not reach the target, but the link itself may be removed.
        QVERIFY(QFile::link(outside, m_install + "/link"));
        writeFile(m_update + "/remove.txt",
                  "\n"                         // blank: the installation itself
                  "..\n"                       // its parent
                  "../outside\n"               // a sibling
                  "sub/../../outside\n"        //
                  + outside.toLocal8Bit() + "\n" // absolute
                  "link/precious.txt\n"        // through a link leading outside
                  "link\n");                   // the link itself may go, never its target
        const auto result = updateinstaller::install(m_update, m_install);
        QCOMPARE(result.messages, QString());
        QCOMPARE(readFile(outside + "/precious.txt"), QByteArray("mine"));
        QCOMPARE(readFile(m_install + "/keep.txt"), QByteArray("keep"));
        QVERIFY(!QFileInfo(m_install + "/link").isSymLink());
    }

    // Because plugins in the installation is a symlink leading outside, copying plugins/evil.so
    // must fail instead of writing through it. The failure is reported and the update folder is
    // kept.
    void updateFilesNeverFollowLinksOutside()
    {
        const QString outside = m_root->filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        QVERIFY(QFile::link(outside, m_install + "/plugins"));
        writeFile(m_update + "/plugins/evil.so", "x");
        const auto result = updateinstaller::install(m_update, m_install);
        QVERIFY(!QFileInfo::exists(outside + "/evil.so"));
        QVERIFY(result.messages.startsWith(QStringLiteral("error in updating file: ")));
        QVERIFY(result.updateDirKept);
    }

    // The message names the missing update folder, so the run is not taken as a success, and the
    // installation is left untouched.
    void updateFolderGoneIsNoSuccess()
    {
        // The folder was checked at start; a program started meanwhile clears its caches.
        writeFile(m_install + "/a.txt", "a");
        QVERIFY(QDir(m_update).removeRecursively());
        const auto result = updateinstaller::install(m_update, m_install);
        QVERIFY(result.messages.contains(m_update));
        QCOMPARE(readFile(m_install + "/a.txt"), QByteArray("a"));
    }

    // Copying a file onto an existing folder fails. The error names the target path followed by a
    // space, the update folder and its failed file are kept for a later try, and the other files
    // are still copied.
    void blockedTargetIsReportedAndUpdateKept()
    {
        // A folder where the update has a file cannot be replaced (tests run as root, so
        // permissions cannot make it fail).
        writeFile(m_install + "/blocked/inner.txt", "in the way");
        writeFile(m_update + "/blocked", "file");
        writeFile(m_update + "/good.txt", "good");
        const auto result = updateinstaller::install(m_update, m_install);
        QVERIFY(result.messages.startsWith("error in updating file: " + m_install + "/blocked "));
        QVERIFY(result.messages.contains(m_update));
        QVERIFY(result.updateDirKept);
        QCOMPARE(readFile(m_update + "/blocked"), QByteArray("file"));
        QCOMPARE(readFile(m_install + "/good.txt"), QByteArray("good"));
    }

    // checkFolders returns an empty string to accept and a message to refuse. It refuses identical
    // folders, either folder inside the other, either folder missing, and an empty update path.
    void folderArguments_data()
    {
        QTest::addColumn<QString>("update");
        QTest::addColumn<QString>("install");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("ok") << "update_cache" << "install" << true;
        QTest::newRow("same") << "install" << "install" << false;
        QTest::newRow("update inside install") << "install/u" << "install" << false;
        QTest::newRow("install inside update") << "update_cache" << "update_cache/i" << false;
        QTest::newRow("missing update") << "nothing" << "install" << false;
        QTest::newRow("missing install") << "update_cache" << "nothing" << false;
        QTest::newRow("empty") << "" << "install" << false;
    }

    void folderArguments()
    {
        QFETCH(QString, update);
        QFETCH(QString, install);
        QFETCH(bool, accepted);
        // Both nested folders are created, so the "inside" rows are refused for nesting, not
        // because a folder is absent.
        QDir().mkpath(m_root->filePath("install/u"));
        QDir().mkpath(m_root->filePath("update_cache/i"));
        // An empty update path stays empty instead of becoming the root itself, which exists and
        // contains the install folder.
        const QString u = update.isEmpty() ? QString() : m_root->filePath(update);
        QCOMPARE(updateinstaller::checkFolders(u, m_root->filePath(install)).isEmpty(), accepted);
    }

private:
    // m_root owns the temporary folder; m_update and m_install are paths inside it, set again by
    // init for each test.
    QScopedPointer<QTemporaryDir> m_root;
    QString m_update;
    QString m_install;
};

// No GUI application object is created, since nothing here uses widgets.
QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "test_UpdateInstaller.moc"
