// A main() for a fuzz harness without libFuzzer: feeds each file named on the command line,
// and each regular file of each folder named (in name order), once to
// LLVMFuzzerTestOneInput, after LLVMFuzzerInitialize when the harness has one. Each input
// is copied into a buffer of its exact size, so that a sanitizer sees a read past its end.
//
//     <harness>_replay CORPUS...   exit status 0 when every input ran, 2 when a path cannot
//                                  be read or names no input; a finding stops the program
//                                  (the harness aborts), the input named on stderr.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The input being run, for the signal handler.
const char* current = nullptr;

void name_the_input(int signal) {
    if (current != nullptr) {
        constexpr char kHead[] = "replay: aborted while running ";
        (void)!::write(STDERR_FILENO, kHead, sizeof kHead - 1);
        (void)!::write(STDERR_FILENO, current, std::strlen(current));
        (void)!::write(STDERR_FILENO, "\n", 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool collect(const fs::path& path, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(path, error))
            if (entry.is_regular_file()) found.push_back(entry.path());
        if (error) return false;
        std::sort(found.begin(), found.end());
        inputs.insert(inputs.end(), found.begin(), found.end());
        return true;
    }
    if (!fs::is_regular_file(path, error)) return false;
    inputs.push_back(path);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            std::fprintf(stderr, "replay: %s is neither a readable file nor a folder\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no input in the corpus given\n");
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    // A harness reports a finding by aborting (so does a sanitizer, as the tests run it);
    // the other signals stay with the sanitizer, whose own report names the fault.
    std::signal(SIGABRT, name_the_input);
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // An exact-size copy: a vector may hold more than its size.
        const auto data = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        const std::string name = path.string();
        current = name.c_str();
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
        current = nullptr;
    }
    return 0;
}
