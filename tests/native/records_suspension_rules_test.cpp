// The rules around a suspension block that are not JSON: how the caller's words become a
// scheme and a timeout behaviour, the resume token, the checks at resumption, and the
// deadline comparison of the sweep. Digests come from an independent BLAKE3.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "crypto/blake3_digest.hpp"
#include "platform/random.hpp"
#include "records/approval_terms.hpp"
#include "records/suspension.hpp"

namespace {

using namespace ozra::records;

// These digests are fixed hex values checked against the code. kEmptyDigest is the pinned hash for
// an empty blob, kTokenDigest is the hash that matches kToken, and kBlobDigest is the pinned hash
// for kBlob.
constexpr const char* kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
constexpr const char* kToken = "rt_00112233445566778899aabbccddeeff";
constexpr const char* kTokenDigest = "ee13e9738e8975a244ff2db8d51ed13d247f75dda03e51ce9583f24fb4550894";
constexpr const char* kBlob = "checkpoint-1";
constexpr const char* kBlobDigest = "9607543073177a2a28020b595136eecb9af30238f89ef7bf63d34d0e39c943de";

// Copies the text's bytes into the vector form that context_loss takes.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Only the exact lowercase words map to their values. Any other text, including the empty string,
// changed case and stray spaces, falls to Customer for the scheme and to Deny for the timeout.
TEST(RecordsSuspensionRules, WordsFailClosedToCustomerAndDeny) {
    EXPECT_EQ(context_scheme_from_word("none"), ContextScheme::None);
    EXPECT_EQ(context_scheme_from_word("langgraph"), ContextScheme::Langgraph);
    for (const char* w : {"customer", "", "None", "LangGraph", " none"}) {
        EXPECT_EQ(context_scheme_from_word(w), ContextScheme::Customer) << w;
    }
    EXPECT_EQ(on_timeout_from_word("escalate"), OnTimeout::Escalate);
    EXPECT_EQ(on_timeout_from_word("auto_approve"), OnTimeout::AutoApprove);
    for (const char* w : {"deny", "", "Escalate", "auto-approve", "escalate "}) {
        EXPECT_EQ(on_timeout_from_word(w), OnTimeout::Deny) << w;
    }
}

// Fills byte i with 0x11 times i, so sixteen bytes run 00, 11, up to ff, which is the hex after
// "rt_" in kToken. A return of 0 reports success.
int counting_source(void* buffer, std::size_t length) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(0x11 * i);
    return 0;
}

TEST(RecordsSuspensionRules, ResumeTokenIsPrefixedHexOfSixteenRandomBytes) {
    // The source is cleared right after minting, before any check, so the two later mints in this
    // test come out different.
    ozra::platform::set_random_source(counting_source);
    ResumeToken t = mint_resume_token().value();
    ozra::platform::set_random_source(nullptr);
    EXPECT_EQ(t.token, kToken);
    EXPECT_EQ(t.hash, kTokenDigest);

    ResumeToken a = mint_resume_token().value();
    ResumeToken b = mint_resume_token().value();
    // The size is 35: the three-character "rt_" prefix plus 32 hex digits for sixteen bytes.
    EXPECT_EQ(a.token.size(), 35u);
    EXPECT_NE(a.token, b.token);
    EXPECT_TRUE(resume_token_matches(a.hash, a.token));
}

TEST(RecordsSuspensionRules, ResumeTokenReportsAFailingRandomSource) {
    // A nonzero return from the source is passed back as the error code, and no token is made.
    ozra::platform::set_random_source([](void*, std::size_t) { return ENOSYS; });
    auto t = mint_resume_token();
    ozra::platform::set_random_source(nullptr);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().code, ENOSYS);
}

// The stored hash must match exactly. Uppercase, 63 characters, 65 characters, a token differing
// in its last byte, and an empty pair are all refused.
TEST(RecordsSuspensionRules, TokenCheckWantsTheExactLowercaseDigest) {
    EXPECT_TRUE(resume_token_matches(kTokenDigest, kToken));
    std::string upper = kTokenDigest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(resume_token_matches(upper, kToken));
    EXPECT_FALSE(resume_token_matches(std::string(kTokenDigest).substr(0, 63), kToken));
    EXPECT_FALSE(resume_token_matches(std::string(kTokenDigest) + "0", kToken));
    EXPECT_FALSE(resume_token_matches(kTokenDigest, "rt_00112233445566778899aabbccddeefe"));
    EXPECT_FALSE(resume_token_matches("", ""));
}

struct ContextCase {
    const char* name;
    ContextScheme scheme;
    const char* pinned;
    const char* blob;
    std::optional<std::string> loss;
};

class RecordsContextCheck : public ::testing::TestWithParam<ContextCase> {};

// context_loss returns nullopt when the blob may resume, otherwise the reason text. The session id
// is the same in every case.
TEST_P(RecordsContextCheck, Verdict) {
    const ContextCase& c = GetParam();
    ContextRef ref{c.scheme, "session-1", c.pinned};
    std::vector<std::uint8_t> blob = bytes(c.blob);
    EXPECT_EQ(context_loss(ref, blob), c.loss);
}

// Under None, a blob must be empty and the pinned hash must be the empty one. Under the other
// schemes an empty blob is always a loss, even when its hash was pinned. A non-empty blob must
// hash to the pinned value.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordsContextCheck,
    ::testing::Values(
        ContextCase{"NonePinsEmpty", ContextScheme::None, kEmptyDigest, "", std::nullopt},
        ContextCase{"NoneWithBlob", ContextScheme::None, kEmptyDigest, kBlob,
                    "scheme=none but a non-empty context blob was presented"},
        ContextCase{"NonePinnedABlob", ContextScheme::None, kBlobDigest, "",
                    "scheme=none context hash does not pin the empty blob"},
        ContextCase{"CustomerMatches", ContextScheme::Customer, kBlobDigest, kBlob, std::nullopt},
        ContextCase{"LanggraphMatches", ContextScheme::Langgraph, kBlobDigest, kBlob, std::nullopt},
        ContextCase{"CustomerGone", ContextScheme::Customer, kBlobDigest, "", "rehydrate returned no blob (context gone)"},
        // Made with an empty blob: can never be resumed.
        ContextCase{"CustomerPinnedEmpty", ContextScheme::Customer, kEmptyDigest, "",
                    "rehydrate returned no blob (context gone)"},
        ContextCase{"LanggraphWrongBlob", ContextScheme::Langgraph, kBlobDigest, "checkpoint-2",
                    "rehydrated blob hash " + ozra::crypto::to_hex(ozra::crypto::blake3(std::string_view("checkpoint-2"))) +
                        " != signed context_ref.hash " + kBlobDigest}),
    [](const auto& info) { return std::string(info.param.name); });

// The deadline is reached when now compares equal to or greater than it, byte by byte as unsigned
// values. When one text is a prefix of the other, the shorter sorts first.
TEST(RecordsDeadline, ByteOrderThenLengthAndEqualMeansReached) {
    struct Case {
        std::string now, deadline;
        bool reached;
    };
    const Case cases[] = {
        {"2026-05-31T23:59:59Z", "2026-06-01T00:00:00Z", false},
        {"2026-06-01T00:00:00Z", "2026-06-01T00:00:00Z", true},
        {"2026-06-01T00:00:01Z", "2026-06-01T00:00:00Z", true},
        {"2026-06-01", "2026-06-01T00:00:00Z", false},  // a prefix sorts first
        {"2026-06-01T00:00:00Z", "2026-06-01", true},
        {"", "", true},
        {"2026", "tomorrow", false},  // no parsing: a word is just bytes
        {"\xc3\xa9", "z", true},      // bytes compare unsigned: 0xC3 is above 'z'
        {"z", "\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deadline_reached(c.now, c.deadline), c.reached) << c.now << " vs " << c.deadline;
    }
}

}  // namespace
