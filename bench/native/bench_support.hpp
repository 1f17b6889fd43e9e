#pragma once
// What the native benchmarks share: a stopwatch, the median of rounds, a hard stop on a
// failed step, and the bare syncs that every durable commit is measured against.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench: %s failed\n", what);
        std::exit(2);
    }
}

// Six syncs of small files and folders in `dir`, as bare as the system allows: the ones a
// commit cannot avoid (audit line, two cursor temporaries, two folders, chain line).
inline double bare_syncs(const std::string& dir) {
    const auto sync_small = [&](const std::string& name, bool append) {
        const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
        must(fd >= 0 && ::write(fd, "0123456789abcdef0123456789abcdef", 32) == 32 && ::fsync(fd) == 0, "bare write");
        ::close(fd);
    };
    const auto sync_dir = [&] {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        must(fd >= 0 && ::fsync(fd) == 0, "bare folder sync");
        ::close(fd);
    };
    const auto start = Clock::now();
    sync_small("audit", true);
    sync_small("temp1", false);
    sync_dir();
    sync_small("chain", true);
    sync_small("temp2", false);
    sync_dir();
    return seconds_since(start);
}

// How a program runs: in full (`make bench`), or with --short through the same steps at a
// small size and a round or two, its figures printed but not held to their goals (`make
// test` runs the programs so, to keep each one working).
struct Mode {
    bool quick = false;

    template <class T>
    T size(T full, T small) const {
        return quick ? small : full;
    }
    // The exit status for a goal: 1 when it was missed, never in the short mode.
    int goal(bool met) const { return met || quick ? 0 : 1; }
};

// The mode the arguments name; a usage line and exit status 64 for any other argument.
inline Mode parse_mode(int argc, char** argv) {
    Mode mode;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--short") {
            std::fprintf(stderr, "usage: %s [--short]\n", argv[0]);
            std::exit(64);
        }
        mode.quick = true;
    }
    if (mode.quick) std::printf("short run: small sizes, the figures are not held to their goals\n");
    return mode;
}

using Bench = int (*)(const std::string&, const Mode&);

// Runs each benchmark in one scratch folder under TMPDIR (the disk whose syncs are
// measured), removed afterwards. Nonzero when any of them missed its goal.
inline int run_in_scratch(const Mode& mode, std::initializer_list<Bench> benches) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ozra-bench-XXXXXX";
    must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    int status = 0;
    for (const auto bench : benches) status |= bench(pattern, mode);
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return status;
}

}  // namespace bench
