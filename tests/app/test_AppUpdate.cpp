// Update check and download against a local HTTPS server on 127.0.0.1 whose certificate
// is made at test time and trusted in-process (verification stays on).
#include "app/AppObjects.h"
#include "app/AppUpdate.h"
#include "app/HistoryManager.h"
#include "app/UIConnector.h"
#include "core/Globals.h"
#include "core/ProgressBar.h"
#include "fixtures/AppFixtures.h"
#include "fixtures/UpdateFixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtEndian>
#include <QtTest>

#include "fixtures/UpdateFixtures.h"

#include <cmath>
#include <cstdlib>

namespace {

// Request holds one fully received request as the server parsed it; the tests read these to check
// method, path, headers and form body.
struct Request
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// Response is one route-table entry. The defaults give a normal 200 reply with a correct
// Content-Length that closes once the body is sent.
struct Response
{
    int status = 200;
    QByteArray body;
    bool sendLength = true; // false: the body ends with the connection
    bool stall = false;     // headers only, then silence
    QByteArray location;    // a redirect target
    QByteArray length;      // a Content-Length other than the body's
    bool keepOpen = false;  // the body, then silence instead of closing
    int delayMs = 0;        // the answer comes this much later
};

// A small HTTPS/1.1 server: one request per connection, answers from a path table.
class HttpsServer : public QTcpServer
{
public:
    // The certificate and key are kept so that each new connection can present them.
    HttpsServer(const QSslCertificate &cert, const QSslKey &key) : m_cert(cert), m_key(key) {}

    QMap<QByteArray, Response> routes; // by path prefix, longest match
    // requests holds every complete request in arrival order; init clears it before each test.
    QList<Request> requests;

protected:
    // Each connection gets its own TLS socket and its own receive buffer. The handshake starts
    // only after both handlers are connected, so no data arrives before the handlers exist.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        // The buffer is shared by both lambdas and freed only when the socket disconnects.
        auto *buffer = new QByteArray;
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer]() {
            // Data can arrive in several pieces, so it accumulates until the blank line that ends
            // the headers is present.
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request req;
            // Splitting on "\n" leaves a "\r" on each line; trimmed removes it from both the
            // request line and the header values.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // A request line such as "POST /path HTTP/1.1" yields the method and the path. The
            // path keeps its query, which is how the download's "?p=" argument reaches the tests.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.path = first.value(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                // Lines without a name before the colon are skipped. Names are lower-cased, and a
                // repeated header keeps its last value because insert replaces.
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // Without a Content-Length header the body is taken as empty.
            const int length = req.headers.value("content-length", "0").toInt();
            // The whole body must be in the buffer first. For example, headers ending at offset
            // 100 with length 50 need at least 154 buffered bytes.
            if (buffer->size() < end + 4 + length)
                return;
            req.body = buffer->mid(end + 4, length);
            // The request is recorded before the answer, so the tests see it even when the answer
            // is delayed or never comes.
            requests.append(req);
            answer(socket, req);
        });
        // Disconnecting frees the buffer and schedules the socket's deletion.
        connect(socket, &QSslSocket::disconnected, socket, [socket, buffer]() {
            delete buffer;
            socket->deleteLater();
        });
        socket->startServerEncryption();
    }

private:
    // A delayed answer uses a timer whose context is the socket, so if the socket is destroyed
    // first, the answer is never sent.
    void answer(QSslSocket *socket, const Request &req)
    {
        const Response res = route(req);
        if (res.delayMs > 0)
            QTimer::singleShot(res.delayMs, socket, [this, socket, res]() { send(socket, res); });
        else
            send(socket, res);
    }

    // The longest matching key wins. For example, "/public/api/updateDownload/" matches
    // "/public/api/updateDownload/?p=…". A path that no key prefixes gets 404 with "no such path".
    Response route(const Request &req) const
    {
        Response res{404, "no such path"};
        int best = -1;
        for (auto it = routes.cbegin(); it != routes.cend(); ++it) {
            if (req.path.startsWith(it.key()) && it.key().size() > best) {
                best = it.key().size();
                res = it.value();
            }
        }
        return res;
    }

    // The status line carries a one-word reason. An explicit length always wins. Otherwise a
    // length is sent only when sendLength is set and the reply does not stall, so a client without
    // a length reads until the connection closes.
    void send(QSslSocket *socket, const Response &res)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(res.status) + " X\r\n";
        if (!res.location.isEmpty())
            head += "Location: " + res.location + "\r\n";
        if (!res.length.isEmpty())
            head += "Content-Length: " + res.length + "\r\n";
        else if (res.sendLength && !res.stall)
            head += "Content-Length: " + QByteArray::number(res.body.size()) + "\r\n";
        // Every reply announces Connection: close, matching one request per connection.
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        // A stalled reply sends its headers and then nothing, leaving the client to time out or
        // abort.
        if (res.stall)
            return;
        socket->write(res.body);
        // keepOpen leaves the connection open after the body, so a reply whose announced length is
        // larger never completes.
        if (!res.keepOpen)
            socket->disconnectFromHost();
    }

    QSslCertificate m_cert;
    QSslKey m_key;
};

// Builds the check service's JSON answer. In these tests the form reports build 1105, so a reply
// with 1105 means the program is up to date and 2000 means a newer build.
QByteArray checkReply(int build, int forceUpdate, const QString &packageFile = QStringLiteral("orv-2000.zip"))
{
    QJsonObject result{{"build", build},           {"version", "2.1.0"},
                       {"release", "2026-12-01"},   {"changeLog", "Faster import"},
                       {"forceUpdate", forceUpdate}, {"packageFile", packageFile}};
    return QJsonDocument(QJsonObject{{"status", "OK"}, {"result", result}}).toJson();
}

using updatefix::kPlain;
using updatefix::kProgram;
using updatefix::makeZip;

// A stand-in helper: records its arguments next to the update cache and ends.
QByteArray standInHelper(const QString &record)
{
    // A shell script that writes each argument on its own line to the record file. The tests later
    // compare those lines with the expected hand-off arguments, and an existing record proves the
    // helper ran.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.toLocal8Bit() + "'\n";
}

// The second entry of an archive: where its own header and its record in the
// directory start, and a little-endian field of either.
int secondHeader(const QByteArray &zip)
{
    // The local-header signature is searched from offset 4, so the first entry's signature at
    // offset 0 is skipped and the second entry's is found.
    return zip.indexOf(QByteArray("PK\x03\x04", 4), 4);
}

// Finds the first central-directory record, then searches after it for the next one.
int secondRecord(const QByteArray &zip)
{
    const QByteArray mark("PK\x01\x02", 4);
    return zip.indexOf(mark, zip.indexOf(mark) + 4);
}

// Reads four little-endian bytes at the offset; the caller must keep at + 4 within the data.
quint32 field(const QByteArray &zip, int at)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(zip.constData() + at));
}

// Writes the low bytes of value, least significant first. For example, 99 with bytes 2 becomes
// 0x63 0x00.
void setField(QByteArray &zip, int at, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        zip[at + i] = char(value >> (8 * i));
}

// Message holds the six messageShow arguments in signal order: the text, the type, then two button
// and action pairs.
struct Message
{
    QString text;
    int type;
    QString button1, action1, button2, action2;
};

// The hand-off leaves through the event loop; running the application loop once clears
// that request so that the following tests can wait on the network again.
void finishHandOver()
{
    // exec runs the application loop until the zero-delay timer fires quit, handling whatever was
    // already queued before it.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

} // namespace

// init and cleanup run around every test function, so each test gets a fresh AppUpdate, fresh
// spies and empty routes on the shared server.
class TestAppUpdate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void checkSendsFormAndKeepsIdentifiers();
    void checkRefusalsAndErrorsAreSilent_data();
    void checkRefusalsAndErrorsAreSilent();
    void checkGivesUpAfterTenSeconds();
    void secondCheckWhileOneRunsSendsNothing();
    void latestVersionEmitsNothingAndSecondCheckSendsNothing();
    void newerBuildShowsDialog();
    void updateAppBeforeCheckAsksForCheck();
    void forcedUpdateDownloadsThenAsksBeforeHandingOver();
    void chosenUpdateWithoutOpenWorkHandsOverAtOnce();
    void packageWithDotFolderEntryInstalls();
    void downloadUnfinishedWhenTheProgramQuitsIsDropped();
    void downloadFailures_data();
    void downloadFailures();
    void hostilePackagesAreRefused_data();
    void hostilePackagesAreRefused();
    void stalledDownloadEnds_data();
    void stalledDownloadEnds();
    void progressStaysWithinTheWhole();
    void updateKeptByTheHelperSurvivesAStart();
    void fullDiskStopsBeforeTheHandOver_data();
    void fullDiskStopsBeforeTheHandOver();
    void installAsksOnlyWhenWorkIsUnsaved();
    void sizeTextAndSeparators();
    void metaObjectOrder();

private:
    // Routes the check to a build-2000 answer with the given force flag and runs the check.
    bool checkNewer(int forceUpdate);
    // Returns the arguments of the latest messageShow, or an empty message of type 0 when none was
    // shown.
    Message lastMessage() const;

    // The temporary folder holds the certificate, the key and the helper's record, and is removed
    // when the test object is destroyed.
    QTemporaryDir m_work;
    HttpsServer *m_server = nullptr;
    ProgressBar *m_progress = nullptr;
    QSignalSpy *m_messages = nullptr;
    QSignalSpy *m_shows = nullptr;
    AppUpdate *m_update = nullptr;
    // Resolved once in initTestCase. Because main points HOME and XDG_CONFIG_HOME at a throw-away
    // folder, this path lies inside it.
    QString m_configDir;
    QString m_record;
};

void TestAppUpdate::initTestCase()
{
    QVERIFY(m_work.isValid());
    const QString cert = m_work.filePath(QStringLiteral("cert.pem"));
    const QString key = m_work.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile certFile(cert), keyFile(key);
    QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey privateKey(&keyFile, QSsl::Rsa, QSsl::Pem);
    QVERIFY(!certificate.isNull() && !privateKey.isNull());

    // Adding the certificate to the default configuration makes every socket created afterwards
    // trust it, so this must run before AppUpdate makes any request.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(config);

    m_server = new HttpsServer(certificate, privateKey);
    // The server listens on a free local port. The environment variable, with its trailing slash,
    // becomes the base that the API paths are appended to.
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
    qputenv("ORVANTILE_UPDATE_URL", "https://127.0.0.1:" + QByteArray::number(m_server->serverPort()) + "/");
    m_configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    m_record = m_work.filePath(QStringLiteral("helper-args.txt"));

    // The global progressBar points at the test's ProgressBar for the whole run, so the spies made
    // in init see AppUpdate's messages. installAsksOnlyWhenWorkIsUnsaved swaps it out temporarily.
    m_progress = new ProgressBar;
    progressBar = m_progress;
}

void TestAppUpdate::cleanupTestCase()
{
    delete m_server;
    m_server = nullptr;
}

// The updateChecked and currentScene globals are reset so that each test starts as if the program
// had just started. The record is removed, so finding it later means the helper ran in this test.
void TestAppUpdate::init()
{
    updateChecked = 0;
    currentScene = nullptr;
    m_server->routes.clear();
    m_server->requests.clear();
    QFile::remove(m_record);
    m_messages = new QSignalSpy(m_progress, &ProgressBar::messageShow);
    m_shows = new QSignalSpy(m_progress, &ProgressBar::show);
    m_update = new AppUpdate;
    // A 3 s stall limit keeps stalled downloads short; stalledDownloadEnds sets its own limit.
    m_update->setDownloadStallTimeout(3000);
}

void TestAppUpdate::cleanup()
{
    // The update object is deleted before the spies that watch the progress bar.
    delete m_update;
    delete m_messages;
    delete m_shows;
}

Message TestAppUpdate::lastMessage() const
{
    // An empty spy gives type 0, which no test expects, so a missing message fails the
    // comparisons.
    if (m_messages->isEmpty())
        return {QString(), 0, {}, {}, {}, {}};
    const QList<QVariant> m = m_messages->last();
    return {m[0].toString(), m[1].toInt(), m[2].toString(), m[3].toString(), m[4].toString(), m[5].toString()};
}

bool TestAppUpdate::checkNewer(int forceUpdate)
{
    m_server->routes.insert("/public/api/updateCheck", {200, checkReply(2000, forceUpdate)});
    return m_update->checkForUpdate();
}

// One check must send exactly one POST with four form fields in a fixed order. The two identifiers
// must be kept afterwards in the static accessors and in the settings.
void TestAppUpdate::checkSendsFormAndKeepsIdentifiers()
{
    m_server->routes.insert("/public/api/updateCheck", {200, checkReply(1105, 0)});
    QVERIFY(m_update->checkForUpdate());
    QCOMPARE(m_server->requests.size(), 1);
    const Request req = m_server->requests.first();
    QCOMPARE(req.method, QByteArray("POST"));
    QCOMPARE(req.path, QByteArray("/public/api/updateCheck"));
    QCOMPARE(req.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(req.headers.value("user-agent"), QByteArray("Mozilla Firefox"));
    const QUrlQuery form(QString::fromUtf8(req.body));
    const auto items = form.queryItems();
    // Exactly four fields: an extra field fails the test, not only a missing one.
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0].first, QStringLiteral("installationId"));
    QCOMPARE(items[1].first, QStringLiteral("machineId"));
    QCOMPARE(items[2], qMakePair(QStringLiteral("build"), QStringLiteral("1105")));
    QCOMPARE(items[3], qMakePair(QStringLiteral("os"), QStringLiteral("linux")));
    // Random, distinct, and the same on every later check of this installation.
    QVERIFY(!items[0].second.isEmpty() && items[0].second != items[1].second);
    QCOMPARE(AppUpdate::installationId(), items[0].second);
    QCOMPARE(AppUpdate::machineId(), items[1].second);
    QCOMPARE(QSettings().value(QStringLiteral("update/installationId")).toString(), items[0].second);
}

// Three ways the check can fail: a refusal in valid JSON, a body that is not JSON, and a server
// error.
void TestAppUpdate::checkRefusalsAndErrorsAreSilent_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("refused") << 200 << QByteArray(R"({"status":"DENIED","msg":"unknown installation"})");
    QTest::newRow("not json") << 200 << QByteArray("<html>maintenance</html>");
    QTest::newRow("server error") << 500 << QByteArray("{}");
}

// Every failure returns false and stays silent: no dialog, no message, and updateChecked stays 0,
// so a later check will try again.
void TestAppUpdate::checkRefusalsAndErrorsAreSilent()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server->routes.insert("/public/api/updateCheck", {status, body});
    QSignalSpy dialog(m_update, &AppUpdate::showUpdateDialog);
    QVERIFY(!m_update->checkForUpdate());
    QCOMPARE(updateChecked, 0);
    QCOMPARE(dialog.size(), 0);
    QCOMPARE(m_messages->size(), 0);
}

// The stalled route sends headers only, so the check must end by itself after about ten seconds;
// 9.5 to 15 s is accepted.
void TestAppUpdate::checkGivesUpAfterTenSeconds()
{
    Response stalled;
    stalled.stall = true;
    m_server->routes.insert("/public/api/updateCheck", stalled);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_update->checkForUpdate());
    QVERIFY(clock.elapsed() >= 9500 && clock.elapsed() < 15000);
    QCOMPARE(updateChecked, 0);
}

void TestAppUpdate::secondCheckWhileOneRunsSendsNothing()
{
    // The interface stays live while the service answers; a second check then must not
    // send its own request (its package name would be appended to the first one's).
    Response slow{200, checkReply(2000, 0)};
    // The answer takes 800 ms, so the second check started at 200 ms falls inside the first one.
    slow.delayMs = 800;
    m_server->routes.insert("/public/api/updateCheck", slow);
    m_server->routes.insert("/public/api/updateDownload/", {404, "gone"});
    QSignalSpy dialog(m_update, &AppUpdate::showUpdateDialog);
    // second starts as true, so false proves the second call ran and refused.
    bool second = true;
    QTimer::singleShot(200, m_update, [&] { second = m_update->checkForUpdate(); });
    QVERIFY(m_update->checkForUpdate());
    QVERIFY(!second);
    QCOMPARE(m_server->requests.size(), 1);
    QCOMPARE(dialog.size(), 1);
    // The download route answers 404, so updateApp fails. The recorded path still shows that only
    // one package name was appended.
    QVERIFY(!m_update->updateApp());
    QCOMPARE(m_server->requests.size(), 2);
    QCOMPARE(m_server->requests.at(1).path, QByteArray("/public/api/updateDownload/?p=orv-2000.zip"));
}

void TestAppUpdate::latestVersionEmitsNothingAndSecondCheckSendsNothing()
{
    // The reply carries the same build with the force flag set; being up to date wins, and
    // updateChecked becomes 1.
    m_server->routes.insert("/public/api/updateCheck", {200, checkReply(1105, 1)});
    QSignalSpy dialog(m_update, &AppUpdate::showUpdateDialog);
    // ignoreMessage also requires these debug lines to appear, so a missing line fails the test.
    QTest::ignoreMessage(QtDebugMsg, "AppUpdate::checkForUpdate()");
    QTest::ignoreMessage(QtDebugMsg, "AppUpdate::checkForUpdate() - Latest version!");
    QVERIFY(m_update->checkForUpdate());
    QCOMPARE(updateChecked, 1);
    // With updateChecked set, the second check returns true without contacting the server again.
    QVERIFY(m_update->checkForUpdate());
    QCOMPARE(m_server->requests.size(), 1);
    QCOMPARE(dialog.size(), 0);
    QCOMPARE(m_shows->size(), 0);
}

void TestAppUpdate::newerBuildShowsDialog()
{
    QSignalSpy dialog(m_update, &AppUpdate::showUpdateDialog);
    QVERIFY(checkNewer(0));
    QCOMPARE(dialog.size(), 1);
    // The dialog receives the build, version, release and change log from the reply.
    QCOMPARE(dialog[0], (QList<QVariant>{2000, "2.1.0", "2026-12-01", "Faster import"}));
    QCOMPARE(m_server->requests.size(), 1); // nothing downloaded without the user
}

void TestAppUpdate::updateAppBeforeCheckAsksForCheck()
{
    // Without a completed check there is no package to fetch: a type-3 message with a QUIT button
    // and no action, and no request at all.
    QVERIFY(!m_update->updateApp());
    const Message m = lastMessage();
    QCOMPARE(m.text, QStringLiteral("Please check for update first."));
    QCOMPARE(m.type, 3);
    QCOMPARE(m.button1, QStringLiteral("QUIT"));
    QCOMPARE(m.action1, QString());
    QVERIFY(m_server->requests.isEmpty());
}

void TestAppUpdate::forcedUpdateDownloadsThenAsksBeforeHandingOver()
{
    // The package holds the helper as a program, a file in nested folders, and a removal list.
    const QByteArray package = makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram},
                                        {"bin/tools/readme.txt", "hello", kPlain},
                                        {"remove.txt", "old/file.txt\n", kPlain}});
    m_server->routes.insert("/public/api/updateDownload/", {200, package});
    QSignalSpy dialog(m_update, &AppUpdate::showUpdateDialog);
    QVERIFY(checkNewer(1));
    // A forced update skips the dialog and downloads straight away, so the second request is the
    // GET.
    QCOMPARE(dialog.size(), 0);
    QCOMPARE(m_server->requests.size(), 2);
    const Request get = m_server->requests.at(1);
    QCOMPARE(get.method, QByteArray("GET"));
    QCOMPARE(get.path, QByteArray("/public/api/updateDownload/?p=orv-2000.zip"));
    QCOMPARE(get.headers.value("user-agent"), QByteArray("Mozilla Firefox"));

    // Unpacked with its file modes; the package file itself is gone.
    const QString cache = m_configDir + QStringLiteral("/update_cache");
    QFile readme(cache + QStringLiteral("/bin/tools/readme.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QCOMPARE(readme.readAll(), QByteArray("hello"));
    // kProgram must come out as an executable file mode in the cache.
    QVERIFY(QFileInfo(cache + QStringLiteral("/OrvantileUpdateHelper")).isExecutable());
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/update.pkg")));
    // A copy of the helper also lands in updater_cache, still executable.
    QVERIFY(QFileInfo(m_configDir + QStringLiteral("/updater_cache/OrvantileUpdateHelper")).isExecutable());

    // Nothing downloaded has run yet: the user is asked first.
    const Message m = lastMessage();
    QCOMPARE(m.button1, QStringLiteral("INSTALL"));
    QCOMPARE(m.action1, QStringLiteral("AppUpdateClass.installUpdate();"));
    QCOMPARE(m.button2, QStringLiteral("LATER"));
    QCOMPARE(m.action2, QString());
    // The 300 ms pause gives any early start of the helper time to show up as a record file.
    QTest::qWait(300);
    QVERIFY(!QFile::exists(m_record));

    // installUpdate starts the hand-off, and finishHandOver then runs the loop so it can leave.
    QVERIFY(m_update->installUpdate());
    finishHandOver();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_record).size() > 0, 10000);
    QFile record(m_record);
    QVERIFY(record.open(QIODevice::ReadOnly));
    // The helper receives two arguments: the cache folder, then the program's own folder.
    QCOMPARE(QString::fromLocal8Bit(record.readAll()),
             cache + "\n" + QCoreApplication::applicationDirPath() + "\n");
    // Progress was reported as fractions of the known total, never beyond.
    for (const QList<QVariant> &show : *m_shows) {
        const float p = show[1].toFloat();
        QVERIFY(std::isfinite(p) && p >= 0.f && p <= 1.f);
    }
}

void TestAppUpdate::chosenUpdateWithoutOpenWorkHandsOverAtOnce()
{
    const QByteArray package = makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram}});
    // No length: the total is unknown while the body streams in.
    m_server->routes.insert("/public/api/updateDownload/", {200, package, false});
    // With no unsaved work reported, updateApp hands over immediately instead of asking.
    m_update->setUnsavedWorkCheck([] { return false; });
    QVERIFY(checkNewer(0));
    QVERIFY(m_update->updateApp());
    finishHandOver();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_record).size() > 0, 10000);
    for (const QList<QVariant> &show : *m_shows) {
        const float p = show[1].toFloat();
        QVERIFY(std::isfinite(p) && p >= 0.f && p <= 1.f);
    }
}

void TestAppUpdate::packageWithDotFolderEntryInstalls()
{
    // Archives made with "tar -a -cf update.pkg ." start with the folder entry "./".
    const QByteArray package = makeZip({{"./", QByteArray(), kPlain},
                                        {"./OrvantileUpdateHelper", standInHelper(m_record), kProgram},
                                        {"./bin/readme.txt", "hello", kPlain}});
    m_server->routes.insert("/public/api/updateDownload/", {200, package});
    m_update->setUnsavedWorkCheck([] { return false; });
    QVERIFY(checkNewer(0));
    // When updateApp fails, the message text is printed with the failure.
    QVERIFY2(m_update->updateApp(), qPrintable(lastMessage().text));
    finishHandOver();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_record).size() > 0, 10000);
    QFile readme(m_configDir + QStringLiteral("/update_cache/bin/readme.txt"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    QCOMPARE(readme.readAll(), QByteArray("hello"));
}

void TestAppUpdate::downloadUnfinishedWhenTheProgramQuitsIsDropped()
{
    // The body is all there but the announced length is not: the reply is still running
    // when the program is asked to quit (the main window closed), which ends every loop.
    const QByteArray package = makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram}});
    Response running{200, package};
    // The announced length is 1000 bytes more than what is sent, and keepOpen keeps the connection
    // open, so the reply never completes.
    running.length = QByteArray::number(package.size() + 1000);
    running.keepOpen = true;
    m_server->routes.insert("/public/api/updateDownload/", running);
    m_update->setUnsavedWorkCheck([] { return false; });
    QVERIFY(checkNewer(0));
    // After 1 s the exit request ends the loop that updateApp is waiting in.
    QTimer::singleShot(1000, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    // A download cut short this way returns false, shows no message and leaves no package file.
    QVERIFY(!m_update->updateApp());
    finishHandOver();
    QCOMPARE(m_messages->size(), 0);
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/update.pkg")));
    QTest::qWait(300);
    QVERIFY(!QFile::exists(m_record));
}

void TestAppUpdate::downloadFailures_data()
{
    // Each row gives a reply status, a body, the expected start of the message, and the action
    // expected on its QUIT button.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("action");
    // A missing package offers a new check as its action; every damaged package offers quitting.
    QTest::newRow("missing") << 404 << QByteArray("gone") << "Error in validating update check request ("
                             << "AppUpdateClass.checkForUpdate();";
    // Every package that cannot be installed says why in words, and goes with all that
    // was unpacked from it; they used to leave the package, the update folder, or both,
    // and said "Error in copying: …" or "(error -103)".
    const QString damaged = QStringLiteral("The update package is damaged: ");
    QTest::newRow("empty") << 200 << QByteArray() << damaged + "it is empty." << "Qt.quit();";
    QTest::newRow("no helper") << 200 << makeZip({{"Orvantile", "new", kProgram}})
                               << damaged + "it is incomplete (\"OrvantileUpdateHelper\" is missing)." << "Qt.quit();";
    // The helper is unpacked first; the entry after it is broken. Each entry's own header
    // carries its sizes, as most packers write them.
    const QList<updatefix::Entry> update{{"OrvantileUpdateHelper", standInHelper(m_record), kProgram},
                                         {"bin/Orvantile", QByteArray(40000, 'p'), kProgram}};
    const QString entry = damaged + QStringLiteral("its entry \"bin/Orvantile\" ");
    QByteArray zip = makeZip(update, false);
    // Offset 2 lies inside the four-byte local signature, so the second entry's header no longer
    // starts with a valid signature.
    setField(zip, secondHeader(zip) + 2, 0x0505, 2);
    QTest::newRow("broken local header")
        << 200 << zip << entry + "has a broken header: it is not where the archive's directory places it."
        << "Qt.quit();";
    zip = makeZip(update, false);
    // Offset 8 of the local header and offset 10 of the directory record both hold the compression
    // method. Both are set to the same unknown value, so only the method is at fault.
    setField(zip, secondHeader(zip) + 8, 99, 2);
    setField(zip, secondRecord(zip) + 10, 99, 2);
    QTest::newRow("method 99") << 200 << zip
                               << entry + "is packed with a method that cannot be unpacked (method 99)."
                               << "Qt.quit();";
    zip = makeZip(update, false);
    // Offset 20 of a directory record is the packed size. Halving it makes the directory disagree
    // with the local header; 1000 bytes in the header, for example, become 500 in the directory.
    const quint32 packed = field(zip, secondRecord(zip) + 20);
    setField(zip, secondRecord(zip) + 20, packed / 2, 4);
    QTest::newRow("directory's size smaller than the data")
        << 200 << zip
        << entry + QStringLiteral("holds %1 packed bytes by its own header, but %2 by the archive's directory.")
                       .arg(packed)
                       .arg(packed / 2)
        << "Qt.quit();";
    // With the sizes only after the data, the directory's size is what the reader goes by.
    zip = makeZip(update);
    // Here the local header carries no sizes, so the reader trusts the halved directory size and
    // the data runs out early.
    setField(zip, secondRecord(zip) + 20, field(zip, secondRecord(zip) + 20) / 2, 4);
    QTest::newRow("data cut short by the directory")
        << 200 << zip
        << "The update package is refused: its entry \"bin/Orvantile\" is damaged (its packed data ends early)."
        << "Qt.quit();";
    // A package that cannot be unpacked says so, rather than that the helper it
    // should hold cannot be copied.
    QTest::newRow("not an archive") << 200 << QByteArray("garbage")
                                    << "The update package is damaged: it is not a zip archive." << "Qt.quit();";
    const QByteArray whole = makeZip({{"OrvantileUpdateHelper", QByteArray(40000, 'h'), kProgram}});
    // Dropping the last 30 bytes removes the whole end-of-directory record, which is at least 22
    // bytes long.
    QTest::newRow("truncated") << 200 << whole.left(whole.size() - 30)
                               << "The update package is damaged: it is truncated (its directory is missing)."
                               << "Qt.quit();";
    // A valid archive with no entries.
    QTest::newRow("empty archive") << 200 << makeZip({}) << "The update package is damaged: it holds no files."
                                   << "Qt.quit();";
}

// Each row must make updateApp fail with a type-3 message. Afterwards installUpdate must refuse
// and the helper must never run.
void TestAppUpdate::downloadFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(QString, action);
    m_server->routes.insert("/public/api/updateDownload/", {status, body});
    QVERIFY(checkNewer(0));
    QVERIFY(!m_update->updateApp());
    const Message m = lastMessage();
    QVERIFY2(m.text.startsWith(message), qPrintable(m.text));
    QCOMPARE(m.type, 3);
    QCOMPARE(m.button1, QStringLiteral("QUIT"));
    QCOMPARE(m.action1, action);
    // The 404 row is matched only by its start, because details follow; damaged-package rows must
    // match exactly and leave no package, cache or helper folder behind.
    if (message.startsWith(QStringLiteral("The update package is"))) {
        QCOMPARE(m.text, message);
        for (const char *left : {"/update_cache", "/updater_cache", "/update.pkg"})
            QVERIFY2(!QFileInfo::exists(m_configDir + QLatin1String(left)), left);
    }
    QVERIFY(!m_update->installUpdate());
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_record));
}

void TestAppUpdate::hostilePackagesAreRefused_data()
{
    // Entry names that point outside the cache: a parent step, a parent step after a folder, an
    // absolute path, and a parent step written with a backslash.
    QTest::addColumn<QString>("entry");
    QTest::newRow("parent") << "../escaped.txt";
    QTest::newRow("nested parent") << "bin/../../escaped.txt";
    QTest::newRow("absolute") << "/tmp/orvantile-escaped.txt";
    QTest::newRow("backslash parent") << "..\\escaped.txt";
}

void TestAppUpdate::hostilePackagesAreRefused()
{
    QFETCH(QString, entry);
    // The helper comes first, so refusing the second entry shows that a package is checked as a
    // whole, not only up to the first bad entry.
    const QByteArray package = makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram},
                                        {entry, "owned", kPlain}});
    m_server->routes.insert("/public/api/updateDownload/", {200, package});
    QVERIFY(checkNewer(0));
    QVERIFY(!m_update->updateApp());
    QVERIFY(lastMessage().text.startsWith(QStringLiteral("The update package is refused")));
    // Nothing may be written at the escaped locations, and no cache folder may remain.
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/escaped.txt")));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/orvantile-escaped.txt")));
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/update_cache")));
    QVERIFY(!m_update->installUpdate());
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_record));
}

void TestAppUpdate::stalledDownloadEnds_data()
{
    QTest::addColumn<int>("stallTimeout");
    QTest::addColumn<int>("abortAfter"); // 0: nobody aborts
    QTest::addColumn<QString>("message");
    QTest::newRow("time-out") << 500 << 0 << "Error in validating update check request (no data";
    // The 20 s limit is never reached, so only the abort at 800 ms ends the download, and that
    // ends it without a message.
    QTest::newRow("cancel") << 20000 << 800 << QString();
}

void TestAppUpdate::stalledDownloadEnds()
{
    QFETCH(int, stallTimeout);
    QFETCH(int, abortAfter);
    QFETCH(QString, message);
    Response stalled;
    stalled.stall = true;
    m_server->routes.insert("/public/api/updateDownload/", stalled);
    m_update->setDownloadStallTimeout(stallTimeout);
    QVERIFY(checkNewer(0));
    if (abortAfter)
        QTimer::singleShot(abortAfter, m_progress, &ProgressBar::abortOperations);
    bool secondStart = true;
    // A second updateApp at 300 ms, while the first is still waiting, must refuse and must not
    // send a request; two requests in total means the check plus one download.
    QTimer::singleShot(300, m_update, [&] { secondStart = m_update->updateApp(); });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_update->updateApp());
    // Either ending must come well before 8 s.
    QVERIFY(clock.elapsed() < 8000);
    QVERIFY(!secondStart);
    QCOMPARE(m_server->requests.size(), 2);
    if (message.isEmpty())
        QCOMPARE(m_messages->size(), 0);
    else
        QVERIFY2(lastMessage().text.startsWith(message), qPrintable(lastMessage().text));
    // The dialog offered the abort that cancels it; nothing half-downloaded stays.
    QVERIFY(!m_shows->isEmpty() && m_shows->first()[4].toBool());
    // No partly downloaded package may remain after either ending.
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/update.pkg")));
}

void TestAppUpdate::progressStaysWithinTheWhole()
{
    // A compressed transfer counts the decoded bytes against the length it sent.
    const QList<QPair<qlonglong, qlonglong>> reports{{512, 1024}, {1024, 1024}, {3072, 1024}, {5000, -1}};
    // downloadProgress is called by name, as the network would call it. For example, 512 of 1024
    // gives 0.5; 3072 against 1024 is capped at 1 and the total is dropped from the text; an
    // unknown total of -1 gives 0, and 5000 bytes read as 4.88 KB.
    for (const auto &r : reports)
        QVERIFY(QMetaObject::invokeMethod(m_update, "downloadProgress", Q_ARG(qlonglong, r.first),
                                          Q_ARG(qlonglong, r.second)));
    QCOMPARE(m_shows->size(), reports.size());
    const QList<float> expected{0.5f, 1.f, 1.f, 0.f};
    const QStringList texts{"512 B of 1 KB", "1 KB of 1 KB", "3 KB", "4.88 KB"};
    for (int i = 0; i < reports.size(); ++i) {
        QCOMPARE(m_shows->at(i).at(1).toFloat(), expected[i]);
        QCOMPARE(m_shows->at(i).at(2).toString(), texts[i]);
    }
}

void TestAppUpdate::updateKeptByTheHelperSurvivesAStart()
{
    // What the helper leaves after a file it could not replace, for the next attempt.
    const QString cache = m_configDir + QStringLiteral("/update_cache");
    QVERIFY(QDir().mkpath(cache + QStringLiteral("/bin")));
    QFile kept(cache + QStringLiteral("/bin/Orvantile"));
    QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("new build") == 9);
    kept.close();
    QVERIFY(QDir().mkpath(m_configDir + QStringLiteral("/updater_cache")));
    // A new AppUpdate runs its start-up clean-up: a kept update_cache survives, and updater_cache
    // is removed.
    delete m_update;
    m_update = new AppUpdate;
    QVERIFY(QFile::exists(cache + QStringLiteral("/bin/Orvantile")));
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/updater_cache")));

    // A newer update replaces it whole.
    const QByteArray package = makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram}});
    m_server->routes.insert("/public/api/updateDownload/", {200, package});
    m_update->setUnsavedWorkCheck([] { return false; });
    QVERIFY(checkNewer(0));
    QVERIFY(m_update->updateApp());
    finishHandOver();
    // The new package replaces the whole cache, so the old bin folder is gone and the new helper
    // is present.
    QVERIFY(!QFile::exists(cache + QStringLiteral("/bin")));
    QVERIFY(QFile::exists(cache + QStringLiteral("/OrvantileUpdateHelper")));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_record).size() > 0, 10000);
}

void TestAppUpdate::fullDiskStopsBeforeTheHandOver_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("message");
    // 5 MiB of zeros pack into a few KB: the package fits, its content does not.
    QTest::newRow("content") << makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram},
                                         {"Orvantile", QByteArray(4 << 20, '\0'), kProgram},
                                         {"lib/libcore.so", QByteArray(1 << 20, '\0'), kPlain}})
                             << "The update cannot be unpacked: it needs ";
    // Random bytes do not pack: the download itself does not fit.
    QByteArray noise(3 << 20, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run. fillRange counts quint32 words, hence the
    // size divided by four.
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    QTest::newRow("package") << makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram},
                                         {"Orvantile", noise, kProgram}})
                             << "Could not write downloaded package data (No space left on device).";
}

void TestAppUpdate::fullDiskStopsBeforeTheHandOver()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, message);
    // 2 << 20 is 2 MiB. The small disk is placed at the configuration folder, and the test is
    // skipped where it cannot be mounted.
    updatefix::SmallDisk disk(m_configDir, 2 << 20);
    if (!disk.mounted)
        QSKIP("a small disk cannot be mounted here (needs root)");
    m_server->routes.insert("/public/api/updateDownload/", {200, package});
    m_update->setUnsavedWorkCheck([] { return false; });
    QVERIFY(checkNewer(0));
    // If a hand-off did happen, the loop runs first so that the hand-off cannot spill into later
    // tests; the check just after then fails.
    const bool handedOver = m_update->updateApp();
    if (handedOver)
        finishHandOver();
    QVERIFY(!handedOver);
    const Message m = lastMessage();
    QVERIFY2(m.text.startsWith(message), qPrintable(m.text));
    QCOMPARE(m.type, 3);
    QCOMPARE(m.action1, QStringLiteral("Qt.quit();"));
    // Nothing half-written stays, and nothing is handed over.
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/update_cache")));
    QVERIFY(!QFile::exists(m_configDir + QStringLiteral("/update.pkg")));
    QVERIFY(!m_update->installUpdate());
    QTest::qWait(200);
    QVERIFY(!QFile::exists(m_record));
}

void TestAppUpdate::installAsksOnlyWhenWorkIsUnsaved()
{
    // The program's own objects, as start-up makes them, with a project open in them.
    progressBar = nullptr;
    {
        AppObjects objects(nullptr, false);
        AppUpdate *update = objects.appUpdate();
        UIConnector *ui = objects.uiConnector();
        QSignalSpy messages(objects.progressBar(), &ProgressBar::messageShow);
        const QByteArray package = makeZip({{"OrvantileUpdateHelper", standInHelper(m_record), kProgram}});
        m_server->routes.insert("/public/api/updateDownload/", {200, package});
        m_server->routes.insert("/public/api/updateCheck", {200, checkReply(2000, 0)});
        QVERIFY(update->checkForUpdate());

        // "asked": the question came and nothing ran; "installed": handed over at once.
        auto outcome = [&]() {
            QFile::remove(m_record);
            messages.clear();
            if (!update->updateApp())
                return QStringLiteral("failed");
            // A last message whose first button is INSTALL means the user was asked; the short
            // wait then checks that nothing ran anyway.
            if (!messages.isEmpty() && messages.last().at(2).toString() == QLatin1String("INSTALL")) {
                QTest::qWait(200);
                return QFile::exists(m_record) ? QStringLiteral("ran anyway") : QStringLiteral("asked");
            }
            finishHandOver();
            // The helper's record appearing within 10 s means the hand-off happened without a
            // question.
            return QTest::qWaitFor([&] { return QFileInfo(m_record).size() > 0; }, 10000)
                       ? QStringLiteral("installed")
                       : QStringLiteral("not started");
        };

        const QString model = m_work.filePath(QStringLiteral("cubes.obj"));
        QVERIFY(appfix::writeCubesObj(model, {QVector3D(0, 0, 0), QVector3D(2, 0, 0)}));
        // A new project, a selection and a save each leave no unsaved work, so these install at
        // once. Inverting faces and undoing do leave unsaved work, so those ask first; reopening
        // the saved file clears it again.
        QVERIFY(ui->newProject(model));
        QCOMPARE(outcome(), QStringLiteral("installed"));
        QVERIFY(ui->checkNode(1)); // a selection alone changes nothing
        QCOMPARE(outcome(), QStringLiteral("installed"));
        QVERIFY(ui->soInvertFaces());
        QCOMPARE(outcome(), QStringLiteral("asked"));
        QVERIFY(ui->saveProject(m_work.filePath(QStringLiteral("cubes.cbt"))));
        QCOMPARE(outcome(), QStringLiteral("installed"));
        QVERIFY(historyManager->undo());
        QCOMPARE(outcome(), QStringLiteral("asked"));
        QVERIFY(ui->openProject(m_work.filePath(QStringLiteral("cubes.cbt"))));
        QCOMPARE(outcome(), QStringLiteral("installed"));
    }
    progressBar = m_progress;
}

void TestAppUpdate::sizeTextAndSeparators()
{
    // Sizes are divided by 1024 per unit, up to GB at most. For example, 1536 gives "1.5 KB", 1100
    // gives 1.074, shown as "1.07 KB", and 5 << 40 stays in GB as "5120 GB".
    const QList<QPair<qint64, QString>> sizes{{500, "500 B"},           {1023, "1023 B"},     {1024, "1 KB"},
                                              {1536, "1.5 KB"},         {1048576, "1 MB"},    {1073741824, "1 GB"},
                                              {5LL << 40, "5120 GB"},   {0, "0 B"},           {1100, "1.07 KB"}};
    for (const auto &s : sizes)
        QCOMPARE(AppUpdate::sizeText(s.first), s.second);

    // Each pair gives an input path and the form normalizeSeparators must turn it into, with
    // backslashes becoming forward slashes.
    const QList<QPair<QString, QString>> paths{{"a\\\\b//c\\d/e", "a/b/c/d/e"}, {"a///b", "a//b"}};
    for (const auto &p : paths) {
        QString path = p.first;
        AppUpdate::normalizeSeparators(path);
        QCOMPARE(path, p.second);
    }
}

void TestAppUpdate::metaObjectOrder()
{
    const QMetaObject &mo = AppUpdate::staticMetaObject;
    QStringList names;
    // Starting at methodOffset skips QObject's inherited methods, so the list holds only the
    // methods AppUpdate declares, in declaration order.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        names << QString::fromLatin1(mo.method(i).methodSignature());
    QCOMPARE(names.mid(0, 4), (QStringList{"showUpdateDialog(int,QString,QString,QString)", "checkForUpdate()",
                                           "updateApp()", "downloadProgress(qlonglong,qlonglong)"}));
}

// HOME and XDG_CONFIG_HOME must be set before QCoreApplication exists, so that settings and
// standard paths resolve inside the throw-away folder.
int main(int argc, char **argv)
{
    // Settings and configuration folder inside a throw-away home.
    QByteArray home = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
    home += "/orv-update-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder; if that fails, the program
    // exits with 1 before any test runs.
    if (!mkdtemp(home.data()))
        return 1;
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/config");
    QCoreApplication app(argc, argv);
    // The organisation and application names decide the settings file and AppConfigLocation, which
    // is the folder the tests inspect.
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvaron"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvantile"));
    TestAppUpdate test;
    const int rc = QTest::qExec(&test, argc, argv);
    // The throw-away home is removed after the tests, whatever their result, and the test result
    // is still returned.
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return rc;
}

#include "test_AppUpdate.moc"
