#pragma once
// What the files of a reader's life share: the wire between the program and its
// readers (ReaderWire.cpp), the limits and memory measures (ReaderLimits.cpp),
// the reader's own side (ReaderSide.cpp), the running reader programs
// (ReaderPool.cpp), the fork that stands in for one (ReaderFork.cpp) and the
// watch over a running read (ReaderWatch.cpp). ReaderProcess.cpp ties them into
// one read. Nothing outside these files uses it.

#include "io/ReaderProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/types.h>

namespace ReaderProcess {
namespace detail {

// ---- The wire (ReaderWire.cpp) ----

// Exit codes of the child besides 0.
constexpr int kExitOutOfMemory = 71;
constexpr int kExitException = 72;
constexpr int kExitWriteFailed = 73;
constexpr int kExitOtherBuild = 74;

// Frame types on the pipe: a progress report, the note that the reading library
// moved on, the quiet allowance of the step that begins and more time for the
// whole read (each in seconds, a double), the note that memory ran out, the
// sizes of the meshes about to be converted, the points and normals already in
// the shared file, the end of a successful read (the result is then complete
// in the shared file), and a reader program's greeting.
constexpr char kProgress = 'P';
constexpr char kMoving = 'T';
constexpr char kQuiet = 'Q';
constexpr char kLonger = 'L';
constexpr char kOutOfMemory = 'M';
constexpr char kShape = 'S';
constexpr char kEarly = 'E';
constexpr char kDone = 'D';
constexpr char kHello = 'H';

// Where the reader program finds its ends: the progress pipe, the result file
// and the socket its requests come in on.
constexpr int kReaderPipeFd = 3;
constexpr int kReaderResultFd = 4;
constexpr int kReaderRequestFd = 5;
constexpr char kReaderMode[] = "--read-model";

// A reader program keeps the pages of its shared result file for the next read
// (writing into pages it already has is much cheaper), up to this size.
constexpr off_t kResultKept = off_t(128) << 20;

// All `size` bytes, across interruptions and short counts. False at an end or error.
bool writeAll(int fd, const char *data, size_t size);
bool readAll(int fd, char *data, size_t size);
// A reader gone away must not end the program with SIGPIPE.
bool sendAll(int fd, const char *data, size_t size);

// Frames come from the reading thread and from the one writing early arrays.
void sendFrame(int fd, char type, const QByteArray &payload = QByteArray());
// A frame made beforehand, sent whole under the same lock; allocates nothing.
void sendMadeFrame(int fd, const char *frame, size_t size);

void appendString(QByteArray &out, const QString &s);
bool takeString(const char *&p, const char *end, QString &s);

// Names the build of everything on both sides of the records: the caller's
// reading code, the record layout and this protocol.
QByteArray buildId(const QByteArray &stamp);

// A read request for a reader program: its memory budget and the caller's
// strings, after the length of both.
QByteArray encodeRequest(uint64_t budget, const QStringList &request);
enum class RequestEnd {
    Taken,    // `budget` and `request` hold the next request
    Closed,   // the program closed its end, or is gone
    Malformed // the strings could not be read
};
RequestEnd takeRequest(int fd, uint64_t &budget, QStringList &request);

// ---- Limits and memory (ReaderLimits.cpp) ----

uint64_t physicalBytes();
QString gigabytes(uint64_t bytes);
// The soft address-space limit of this process; nothing for 0.
void setLimit(uint64_t memoryLimit);

// ---- The reader's side (ReaderSide.cpp) ----

// Makes this process a reader that reports on `pipeFd`.
void becomeReader(int pipeFd);
// One read into `scene`; the records go to `resultFd` and the end is announced on
// the pipe. Ends the process on any failure.
void readOnce(int pipeFd, int resultFd, TVK_SCENE::Scene *scene, const ReadStep &read,
              SceneTransfer::LoaderState &state);

// ---- Reader programs (ReaderPool.cpp) ----

// A running reader program. It serves one read after another, so that its
// memory is as warm as the program's own for the second and later reads; one
// that failed a read is ended and replaced.
struct Reader
{
    pid_t pid = -1;
    int pipeFd = -1;    // progress frames and the end of each read
    int resultFd = -1;  // the records of the last read
    int requestFd = -1; // requests; closing it ends the reader
    bool greeted = false; // it has said that it is of this build
    QString program;
};

void closeReader(Reader &r, bool reap);
// An idle reader that is still alive, or a new one, greeted.
bool takeReader(const QString &program, const QByteArray &stamp, Reader &r);
void keepReader(Reader &r);

// ---- One read's child: a reader program or a fork ----

struct Child
{
    pid_t pid = -1;
    int pipeFd = -1;
    int resultFd = -1;
    bool served = false; // by a reader program, not a fork
};

// Forks a child that reads into its copy of `scene` (ReaderFork.cpp). False, with
// nothing left open, where none could be started.
bool forkReader(TVK_SCENE::Scene *scene, const ReadStep &read, uint64_t memoryLimit, Child &child);

// ---- The watch over a running read (ReaderWatch.cpp) ----

// What the program learned of a read while its child ran.
struct ChildRead
{
    // Room for the meshes, made while the child converts and writes them.
    std::unique_ptr<SceneTransfer::Prepared> prepared;
    // The early part of the result file, mapped once the child has written it.
    const char *earlyMap = nullptr;
    size_t earlyMapSize = 0;
    bool done = false;
    uint64_t resultBase = 0;   // where the record starts in the result file
    uint64_t resultLength = 0; // and its length
    bool outOfMemory = false;
    QString endedBecause; // set when this side ended the child
    bool exited = false;
    int status = 0;

    // The copying threads use the early part of the file until they end.
    void release();
};

// Follows the child's frames, handing its progress to `progress`, until it is
// done or has ended, or ends it where it runs too long or stops moving.
void watchRead(const Child &child, const ReaderLimits &l, double mib, qint64 timeLimitMs, const Report &progress,
               ChildRead &seen);

} // namespace detail
} // namespace ReaderProcess
