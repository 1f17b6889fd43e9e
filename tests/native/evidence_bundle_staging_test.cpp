// The bundle's files are staged in a scratch folder of its own, so every file it writes is
// new: none is ever truncated. A truncation would cost a device write per staged file on
// ext4, which writes out the data of a file truncated to zero when it is closed; it is seen
// here by making every truncation fail.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "content_fixtures.hpp"
#include "evidence/bundle.hpp"
#include "keys_test_support.hpp"
#include "platform/fault_points.hpp"

namespace {

namespace fault = ozra::platform::fault;
using ozra::evidence::assemble_evidence_bundle;
using ozra::evidence::BundleRequest;
using ozra_test::ScratchDir;

TEST(EvidenceBundleStaging, NoStagedFileIsTruncated) {
    ScratchDir tmp;
    ozra_test::ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::string receipt = R"({"alg":"ed25519","content":)" + content_fixtures::kMinimal + R"(,"signatures":[]})";
    const std::string receipts = receipt + "\n" + receipt + "\n";
    const std::vector<std::uint8_t> verifier = ozra_test::filled(300, 7);
    BundleRequest request;
    request.operator_public_key = "key";
    request.verifier = verifier;
    request.checkpoints = {"first", "second"};
    request.attachments = {{"notes.txt", ozra_test::filled(10, 'n')}, {"empty", {}}};

    auto reference = assemble_evidence_bundle(receipts, request);
    ASSERT_TRUE(reference.has_value()) << reference.error().message;
    // The first truncation, should there be any, fails the build.
    fault::arm_error(fault::Op::Truncate, EIO);
    auto built = assemble_evidence_bundle(receipts, request);
    fault::disarm();
    ASSERT_TRUE(built.has_value()) << built.error().message;
    EXPECT_EQ(*built, *reference);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
