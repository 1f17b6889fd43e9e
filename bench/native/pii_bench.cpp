// Times pii_field_names over the field map in a JSON file: the best of a few rounds, so that
// bench/bench_pii.py can set it beside Python's re running equivalent patterns.
//
//     ozra_pii_bench FILE [ROUNDS]   prints "<best seconds per call> <number of keys reported>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "json/record.hpp"
#include "policy/pii_detector.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 64;
    }
    std::string text;
    if (std::FILE* file = std::fopen(argv[1], "rb")) {
        char chunk[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
        std::fclose(file);
    }
    const auto value = ozra::json::parse_bytes(text);
    if (!value || !value->is_object()) {
        std::fprintf(stderr, "%s: not a JSON object\n", argv[1]);
        return 1;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    double best = std::numeric_limits<double>::infinity();
    std::size_t reported = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        reported = ozra::policy::pii_field_names(value->as_object()).size();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    std::printf("%.9f %zu\n", best, reported);
    return 0;
}
