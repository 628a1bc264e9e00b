#pragma once
// Small helpers shared by the benchmark programs: wall-clock timing and peak resident memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

inline double peakMemoryMiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // ru_maxrss is in KiB on Linux
}

class Timer
{
public:
    Timer() : m_start(std::chrono::steady_clock::now()) {}
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    void restart() { m_start = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point m_start;
};

inline void report(const char *what, double seconds)
{
    std::printf("%-48s %10.3f s   peak %8.1f MiB\n", what, seconds, peakMemoryMiB());
    std::fflush(stdout);
}

// Median of a few timings (the middle one; the upper middle for an even count).
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs ours and the peer `runs` times each, alternating, and returns both medians
// in seconds. Either side may be empty (then its median is 0).
struct Pair
{
    double ours = 0.0;
    double peer = 0.0;
};
inline Pair interleaved(int runs, const std::function<double()> &ours, const std::function<double()> &peer)
{
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        if (ours)
            a.push_back(ours());
        if (peer)
            b.push_back(peer());
    }
    return {median(a), median(b)};
}

// "ratio <name> <ours/peer>" with both medians (ms) beside it.
inline void ratio(const char *name, double ours, double peer, const char *unit = "ms")
{
    const double scale = std::string(unit) == "ms" ? 1000.0 : 1.0;
    if (peer > 0.0)
        std::printf("ratio %s %.2f   (ours %.1f %s, peer %.1f %s)\n", name, ours / peer, ours * scale, unit,
                    peer * scale, unit);
    else
        std::printf("ratio %s n/a   (ours %.1f %s, no peer)\n", name, ours * scale, unit);
    std::fflush(stdout);
}

// Peak resident memory (MiB) of `work` run in a child process of its own, so the
// figure holds only what the work itself (its input included) needed. -1 on failure.
inline double peakInChild(const std::function<void()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1.0;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        return -1.0;
    if (pid == 0) {
        close(fds[0]);
        work();
        const double peak = peakMemoryMiB();
        const ssize_t written = write(fds[1], &peak, sizeof peak);
        _exit(written == ssize_t(sizeof peak) ? 0 : 1);
    }
    close(fds[1]);
    double peak = -1.0;
    if (read(fds[0], &peak, sizeof peak) != ssize_t(sizeof peak))
        peak = -1.0;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return peak;
}

// Heap bytes handed out now (MiB), freed blocks not counted; -1 where unknown.
inline double heapInUseMiB()
{
#ifdef __GLIBC__
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
#else
    return -1.0;
#endif
}

// Hands freed heap memory back to the system, so what is resident is what is held.
inline void trimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Resident memory now (MiB), and the kernel's high-water mark of it (MiB).
inline double statusMiB(const char *key)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1.0;
    char line[256];
    double kib = -1.0;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0)
            kib = std::atof(line + n);
    std::fclose(f);
    return kib / 1024.0;
}
inline double residentMiB() { return statusMiB("VmRSS:"); }
inline double highWaterMiB() { return statusMiB("VmHWM:"); }

// Starts a new peak at what is resident now (the kernel's high-water mark is
// reset); false when the kernel refuses, and then the peak is the process's.
inline bool resetPeak()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// Runs this program again as `prefix /proc/self/exe args` (a fresh process, so
// only what its work holds is resident; `prefix` may pin it, e.g. "taskset -c 0")
// and returns the numbers it prints on its line "value a b ...". Empty on failure.
inline std::vector<double> valuesFromFreshProcess(const std::string &args, const std::string &prefix = std::string())
{
    std::fflush(stdout);
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0)
        return {};
    self[len] = 0;
    const std::string command = prefix + (prefix.empty() ? "" : " ") + "'" + self + "' " + args;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return {};
    std::vector<double> values;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        if (std::strncmp(line, "value ", 6) != 0)
            continue;
        values.clear();
        char *at = line + 6, *end = nullptr;
        for (double v = std::strtod(at, &end); end != at; v = std::strtod(at, &end)) {
            values.push_back(v);
            at = end;
        }
    }
    if (pclose(p) != 0)
        return {};
    return values;
}

// The line valuesFromFreshProcess reads.
inline void printValues(std::initializer_list<double> values)
{
    std::printf("value");
    for (double v : values)
        std::printf(" %.6f", v);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace bench
