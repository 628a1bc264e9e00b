#pragma once
// Small helpers shared by the benchmark programs: wall-clock timing and peak resident memory.
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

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

} // namespace bench
