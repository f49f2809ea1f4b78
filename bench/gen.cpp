// The benchmark's child: prints N lines of 80 bytes (79 characters and LF) as
// fast as it can, or one line every M milliseconds with its write time in it.
//   quintrel_bench_gen N [--interval-ms M] [--report FILE]
// The report file gets "<first write start ns> <last write end ns> <peak kB>":
// the child's own time to write everything on the monotonic clock, and the
// peak resident size of its parent (the terminal that runs it) at the end.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool writeAll(const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(1, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Line i: its number, a blank and letters, 79 characters, then LF.
void formatLine(char *out, long long n)
{
    long long i = n;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ";
    for (int k = 9; k >= 0; --k, i /= 10)
        out[k] = static_cast<char>('0' + i % 10);
    out[10] = ' ';
    for (int k = 11; k < 79; ++k)
        out[k] = letters[(n + k) % (sizeof letters - 1)];
    out[79] = '\n';
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s N [--interval-ms M] [--report FILE]\n", argv[0]);
        return 2;
    }
#ifdef _WIN32
    // Bytes as they are: no LF turned into CR LF on the way out.
    _setmode(1, _O_BINARY);
#endif
    const long long n = std::atoll(argv[1]);
    long intervalMs = 0;
    const char *report = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--interval-ms") == 0)
            intervalMs = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--report") == 0)
            report = argv[i + 1];
    }

    long long start = 0, end = 0;
    if (intervalMs > 0) {
        // Light load: each line by itself, starting with its write time.
        long long next = nowNs();
        start = nowNs();
        char line[80];
        for (long long i = 0; i < n; ++i) {
            formatLine(line, i);
            const long long t = nowNs();
            char stamp[21];
            std::snprintf(stamp, sizeof stamp, "%020lld", t);
            std::memcpy(line, stamp, 20);
            line[20] = ' ';
            if (!writeAll(line, 80))
                return 1;
            // A schedule of its own, slept towards with a relative sleep: an
            // absolute clock_nanosleep returns at once in the Windows build.
            next += intervalMs * 1000000LL;
            if (const long long left = next - nowNs(); left > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(left));
        }
        end = nowNs();
    } else {
        // Flood: the lines are made beforehand so that only the writes are timed.
        constexpr long long kPerBuffer = 1024;
        std::vector<char> buf(static_cast<size_t>(kPerBuffer) * 80);
        std::vector<char> all;
        const long long total = n * 80;
        all.resize(static_cast<size_t>(total));
        for (long long i = 0; i < n; ++i)
            formatLine(all.data() + i * 80, i);
        start = nowNs();
        for (long long off = 0; off < total; off += kPerBuffer * 80) {
            const long long len = std::min(total - off, kPerBuffer * 80);
            if (!writeAll(all.data() + off, static_cast<size_t>(len)))
                return 1;
        }
        end = nowNs();
    }
    if (report) {
        long parentPeakKb = 0;
#ifndef _WIN32
        // Only the terminals measured on Linux need it.
        const std::string status = "/proc/" + std::to_string(getppid()) + "/status";
        if (FILE *s = std::fopen(status.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, s))
                if (std::sscanf(line, "VmHWM: %ld", &parentPeakKb) == 1)
                    break;
            std::fclose(s);
        }
#endif
        if (FILE *f = std::fopen(report, "w")) {
            std::fprintf(f, "%lld %lld %ld\n", start, end, parentPeakKb);
            std::fclose(f);
        }
    }
    return 0;
}
