// The fork that reads where no reader program can: it reads into its copy of
// the program's scene, whatever that holds already.
#include "io/ReaderInternals.h"

#include <QDebug>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ReaderProcess {
namespace detail {

namespace {

[[noreturn]] void runChild(int pipeFd, int resultFd, uint64_t memoryLimit, TVK_SCENE::Scene *scene,
                           const ReadStep &read)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    becomeReader(pipeFd);
    setLimit(memoryLimit);
    // Never destroyed: the memory of a forked reader ends with it.
    SceneTransfer::LoaderState state;
    readOnce(pipeFd, resultFd, scene, read, state);
    _exit(0);
}

} // namespace

bool forkReader(TVK_SCENE::Scene *scene, const ReadStep &read, uint64_t memoryLimit, Child &child)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int resultFd = ::memfd_create("orvantile-model", MFD_CLOEXEC);
    if (resultFd < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // Buffered output would otherwise be written twice, once by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(resultFd);
        qDebug() << "ReaderProcess: no child process, reading in this process";
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        runChild(fds[1], resultFd, memoryLimit, scene, read);
    }
    ::close(fds[1]);
    child.pid = pid;
    child.pipeFd = fds[0];
    child.resultFd = resultFd;
    return true;
}

} // namespace detail
} // namespace ReaderProcess
