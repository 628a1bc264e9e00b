#pragma once
// Runs a model reader in a child process, so that a file that makes a
// third-party reader crash, loop or exhaust memory ends the child and not the
// program. The child is preferably a small, fresh reader program started beside
// the program ("OrvantileModelReader"): forking a large program makes every page
// it writes afterwards, on both sides, a copy-on-write fault, which costs a big
// warm program half the read again. Where that program is missing or cannot
// start, or the target scene is not new, the child is a fork of the program.
// Either way it reads the file into a scene exactly as the program would, sends
// its progress reports back over a pipe as they happen, and hands the finished
// records back through an anonymous shared file (SceneTransfer), which the
// program reads into its scene.
//
// The child runs under a memory limit (a share of the machine's memory) and a
// time limit that grows with the file's size. It must also keep moving: a read
// that reports no progress for a while, or that works far longer than a file of
// its size can need, is ended as one that reads in circles (a damaged file can
// make a third-party reader loop). A child that crashes, runs out of memory,
// takes too long, stops moving or is ended leaves the program's scene untouched
// and gives a readable reason instead.

#include "io/SceneTransfer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace TVK_SCENE {
class Scene;
}

struct ReaderLimits
{
    bool separateProcess = true;  // false: read in this process (also with ORVANTILE_READ_IN_PROCESS=1)
    double memoryShare = 0.5;     // of the machine's physical memory, on top of what the program maps
    double baseSeconds = 120.0;   // time allowed for any file ...
    double secondsPerMiB = 4.0;   // ... plus this much per MiB of file
    // A read must keep moving. Both allowances below are counted in the
    // reader's own CPU time, which a busy machine does not use up, so a slow
    // but working read is never taken for a loop; where the machine hardly
    // lets the reader run, either also ends once `clockFactor` times as long
    // has passed on the clock. Progress is any report of the read and any move
    // of its library's own progress (assimp's progress handler, OpenCASCADE's
    // progress indicator); some of them say nothing while parsing a whole
    // file, hence the share per MiB. Every corpus file needs far less (under
    // 0.4 s without progress, under 0.05 s per MiB for large files).
    double stallSeconds = 3.0;       // without progress at most this ...
    double stallSecondsPerMiB = 1.0; // ... plus this much per MiB of file
    double workSeconds = 6.0;        // the whole read at most this ...
    double workSecondsPerMiB = 10.0; // ... plus this much per MiB of file
    double clockFactor = 2.0;
};

namespace ReaderProcess {

// Process-wide settings for every later read. Until set here they come from the
// program's settings, keys "reader/separateProcess", "reader/memoryShare",
// "reader/baseSeconds", "reader/secondsPerMiB", "reader/stallSeconds",
// "reader/stallSecondsPerMiB", "reader/workSeconds", "reader/workSecondsPerMiB"
// and "reader/clockFactor" (defaults above), and ORVANTILE_READ_IN_PROCESS=1 in
// the environment reads in this process.
ReaderLimits limits();
void setLimits(const ReaderLimits &limits);

using Report = std::function<void(float progress, const QString &text, const QString &description)>;
// Tells the program the sizes of the meshes about to be converted, so that it
// makes room for them while the child still works. `arrays` (one entry per mesh,
// or none) are the reader's points and normals when they are already final:
// they are then sent at once, while the reader goes on, and must stay as they
// are until the read ends.
using Announce =
    std::function<void(const SceneTransfer::Shape &shape, const std::vector<SceneTransfer::MeshSource> &arrays)>;
// Runs in the child: reads into the child's copy of the scene, reporting through
// `report`, and returns what the loader keeps.
using ReadStep = std::function<SceneTransfer::LoaderState(const Report &report, const Announce &announce)>;

enum class Outcome {
    NotStarted, // no child could be started: the caller reads in this process
    Read,       // the child finished; `state` and the scene hold its result
    Failed      // the child ended abnormally; `state.error` says why, the scene is untouched
};

// Reads `filePath` (for the time limit) through `read` in a child process.
// `progress` is called in this process for every report of the child, in order.
// `request` is what the reader program needs to repeat `read` on a new scene
// (handed to its `Serve` step); empty means a fork always. `stamp` names the
// build of the reading code: a reader program that was built with another is
// not used.
Outcome run(const QString &filePath, TVK_SCENE::Scene *scene, const ReadStep &read, const Report &progress,
            SceneTransfer::LoaderState &state, const QStringList &request = QStringList(),
            const QByteArray &stamp = QByteArray());

// Starts a reader program to stand ready for the next read, so that read does
// not wait for its start-up (a good part of a small read). Nothing when reading
// in a child is off, the program is missing or a reader is already waiting.
void startSpare(const QByteArray &stamp);

// The reader program's side: repeats, for `request`, the read of the program on
// a new scene, under the limits the program chose.
using Serve = std::function<SceneTransfer::LoaderState(const QStringList &request, TVK_SCENE::Scene *scene,
                                                       const Report &report, const Announce &announce)>;
// The reader program's main: returns its exit code; never returns when started
// as the program's reader. A program of another build (another `stamp`) is
// refused at the start.
int serve(int argc, char **argv, const Serve &serve, const QByteArray &stamp = QByteArray());

// Called from a reading library's own progress callback when its position
// moved: tells the program, from a reader, that the read still moves on.
// Cheap and safe from any thread; nothing outside a reader.
void noteProgress();

// Some steps of a read say nothing while they work, for a time that follows
// the work in them rather than the file's size (OpenCASCADE's mesher on a face
// with a long boundary). A reader that knows that work tells the program
// before the step: the step that begins now may go without progress for up to
// `seconds` of processor time, where that is more than the usual allowance; 0
// returns to the usual allowance. It counts as progress itself. Nothing
// outside a reader.
void allowQuiet(double seconds);
// Likewise for the whole read: it may work `seconds` of processor time longer
// than the file's size allows (added up over calls). The time limit on the
// clock still holds.
void allowLonger(double seconds);

// The reader program to start: ORVANTILE_MODEL_READER when set, otherwise
// "OrvantileModelReader" beside the running program.
QString readerProgram();

} // namespace ReaderProcess
