// The wire between the program and its readers: frames on the progress pipe,
// the strings inside them, the requests a reader program serves and the build
// both sides must share.
#include "io/ReaderInternals.h"

#include <QCryptographicHash>
#include <QMutex>

#include "scene/Scene.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace ReaderProcess {
namespace detail {

namespace {

// Moves all `size` bytes through `step` (a read, write or send of at most that
// many bytes), across interruptions and short counts. False at an end or error.
template <typename Data, typename Step> bool moveAll(Data *data, size_t size, const Step &step)
{
    // Each step moves at most `size` bytes, and the pointer and count advance by what it moved.
    // For example, writing 10 bytes where the first call takes 6 leaves `size` at 4 for the next
    // call.
    while (size > 0) {
        const ssize_t n = step(data, size);
        // An interrupted call has moved nothing, so it is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        // A count of 0 (end of file on a read) and an error both give false, so the caller cannot
        // tell them apart.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// This lock lets frames written from several threads to one descriptor go out whole, one after
// another, never interleaved.
QMutex g_frameLock;

} // namespace

bool writeAll(int fd, const char *data, size_t size)
{
    return moveAll(data, size, [fd](const char *d, size_t n) { return ::write(fd, d, n); });
}

// MSG_NOSIGNAL makes sending to a closed peer fail with EPIPE rather than raise SIGPIPE.
bool sendAll(int fd, const char *data, size_t size)
{
    return moveAll(data, size, [fd](const char *d, size_t n) { return ::send(fd, d, n, MSG_NOSIGNAL); });
}

bool readAll(int fd, char *data, size_t size)
{
    return moveAll(data, size, [fd](char *d, size_t n) { return ::read(fd, d, n); });
}

void sendFrame(int fd, char type, const QByteArray &payload)
{
    QByteArray frame;
    // The length counts the type byte plus the payload, not its own 4 bytes. An 8-byte payload
    // gives length 9 and a 13-byte frame. FrameTaker reads exactly this layout, in host byte
    // order.
    const uint32_t length = uint32_t(payload.size() + 1);
    frame.reserve(int(length) + 4);
    frame.append(reinterpret_cast<const char *>(&length), 4);
    frame.append(type);
    frame.append(payload);
    sendMadeFrame(fd, frame.constData(), size_t(frame.size()));
}

void sendMadeFrame(int fd, const char *frame, size_t size)
{
    QMutexLocker lock(&g_frameLock);
    writeAll(fd, frame, size);
}

void appendString(QByteArray &out, const QString &s)
{
    // The count is in UTF-16 units, not bytes: "abc" is stored as 4 + 6 = 10 bytes.
    const uint32_t n = uint32_t(s.size());
    out.append(reinterpret_cast<const char *>(&n), 4);
    out.append(reinterpret_cast<const char *>(s.constData()), int(n * sizeof(QChar)));
}

bool takeString(const char *&p, const char *end, QString &s)
{
    uint32_t n = 0;
    if (end - p < 4)
        return false;
    std::memcpy(&n, p, 4);
    p += 4;
    // The product is taken in size_t, so a huge count cannot wrap to a small byte size and pass
    // the check.
    if (size_t(end - p) < size_t(n) * sizeof(QChar))
        return false;
    s = QString(reinterpret_cast<const QChar *>(p), int(n));
    p += size_t(n) * sizeof(QChar);
    return true;
}

QByteArray buildId(const QByteArray &stamp)
{
    // The caller's stamp, both build stamps and the sizes of four scene records all feed the id,
    // so a change in any of them changes it.
    const QByteArray all = stamp + '|' + SceneTransfer::buildStamp() + '|' + QByteArray(__DATE__ " " __TIME__) + '|'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Scene))) + '.'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Node))) + '.'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Mesh))) + '.'
                           + QByteArray::number(qulonglong(sizeof(TVK_SCENE::Material)));
    // The id is the first 20 hex digits, that is 80 bits, of the SHA-1 digest.
    return QCryptographicHash::hash(all, QCryptographicHash::Sha1).toHex().left(20);
}

// The layout is a 4-byte length of the rest, an 8-byte budget, a 4-byte count, then the strings. A
// budget with the single string "ab" gives 8 + 4 + 8 = 20 bytes, 24 in all.
QByteArray encodeRequest(uint64_t budget, const QStringList &request)
{
    QByteArray payload;
    const uint32_t count = uint32_t(request.size());
    payload.append(reinterpret_cast<const char *>(&budget), 8);
    payload.append(reinterpret_cast<const char *>(&count), 4);
    for (const QString &item : request)
        appendString(payload, item);
    const uint32_t length = uint32_t(payload.size());
    payload.prepend(reinterpret_cast<const char *>(&length), 4);
    return payload;
}

RequestEnd takeRequest(int fd, uint64_t &budget, QStringList &request)
{
    uint32_t length = 0;
    // Under 12 bytes cannot hold the budget and the count.
    if (!readAll(fd, reinterpret_cast<char *>(&length), 4) || length < 12)
        return RequestEnd::Closed;
    QByteArray payload(int(length), Qt::Uninitialized);
    if (!readAll(fd, payload.data(), length))
        return RequestEnd::Closed;
    uint32_t count = 0;
    std::memcpy(&budget, payload.constData(), 8);
    std::memcpy(&count, payload.constData() + 8, 4);
    const char *p = payload.constData() + 12;
    const char *end = payload.constData() + payload.size();
    // The count comes from the sender; if it exceeds what the payload holds, takeString's bound
    // check ends the loop with Malformed.
    for (uint32_t i = 0; i < count; ++i) {
        QString item;
        if (!takeString(p, end, item))
            return RequestEnd::Malformed;
        request << item;
    }
    return RequestEnd::Taken;
}

} // namespace detail
} // namespace ReaderProcess
