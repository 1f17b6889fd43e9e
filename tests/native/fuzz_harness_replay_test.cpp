// Every fuzz harness of tests/fuzz, built against the replay driver (tests/fuzz/
// replay_main.cpp), over its saved corpus: each harness has a corpus with inputs, and each
// input goes through the harness's own checks without a finding. The harnesses run from
// the source folder, as `make fuzz` runs them (the time-stamp harness reads its test roots
// from there).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSource = OZRA_SOURCE_DIR;

// The harness names: "json_reader" for tests/fuzz/json_reader_fuzz.cpp.
std::vector<std::string> harnesses() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSource / "tests" / "fuzz")) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = "_fuzz.cpp";
        if (file.size() > suffix.size() && file.ends_with(suffix)) names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FuzzHarnessReplay : public ::testing::TestWithParam<std::string> {};

// The list the cases below are made from is read from the source folder.
TEST(FuzzHarnessReplayList, FindsTheHarnesses) {
    const auto names = harnesses();
    for (const char* name : {"json_reader", "utf8_check", "verify_cli"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_P(FuzzHarnessReplay, HasASeedCorpus) {
    const fs::path corpus = kSource / "tests" / "fuzz" / "corpus" / GetParam();
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus << " is missing: `make fuzz` needs a seed corpus";
    const auto files = std::count_if(fs::directory_iterator(corpus), fs::directory_iterator(),
                                     [](const fs::directory_entry& entry) { return entry.is_regular_file(); });
    EXPECT_GT(files, 0) << corpus << " holds no input";
}

TEST_P(FuzzHarnessReplay, RunsItsCorpusWithoutAFinding) {
    const std::string program = (fs::path(OZRA_BINARY_DIR) / (GetParam() + "_fuzz_replay")).string();
    ASSERT_TRUE(fs::exists(program)) << program << " was not built";
    const std::string corpus = "tests/fuzz/corpus/" + GetParam();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(kSource.c_str()) == 0) ::execl(program.c_str(), program.c_str(), corpus.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string outcome = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
    EXPECT_EQ(outcome, "exit status 0") << program << " " << corpus;
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzHarnessReplay, ::testing::ValuesIn(harnesses()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
