// Which passphrase a sealed key file is opened with.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "keys/passphrase.hpp"
#include "keys_test_support.hpp"

namespace {

// One row of the resolution table. The name becomes the test's suffix through the generator lambda
// at the end of the instantiation.
struct PassphraseCase {
    const char* name;
    std::optional<std::string> explicit_passphrase;
    std::optional<std::string> env;  // nullopt: unset
    std::optional<std::string> expected;  // nullopt: PassphraseRequired
};

class ResolveKeyPassphrase : public ::testing::TestWithParam<PassphraseCase> {};

TEST_P(ResolveKeyPassphrase, Table) {
    const PassphraseCase& c = GetParam();
    ozra_test::ScopedEnv env("OZRA_KEY_PASSPHRASE", c.env);
    // The explicit passphrase is a view into the case's own string, which outlives the call.
    // nullopt means no explicit value was given at all.
    std::optional<std::string_view> given;
    if (c.explicit_passphrase) given = *c.explicit_passphrase;
    const auto resolved = ozra::keys::resolve_key_passphrase(given);
    if (c.expected) {
        ASSERT_TRUE(resolved.has_value());
        // The resolved bytes are copied into a string through data() and size() so they can be
        // compared with the expected text.
        EXPECT_EQ(std::string(resolved->data(), resolved->data() + resolved->size()), *c.expected);
    } else {
        ASSERT_FALSE(resolved.has_value());
        EXPECT_TRUE(resolved.error().is<ozra::keys::IdentityError::PassphraseRequired>());
    }
}

// Read as rules: a non-empty explicit value wins and is kept exactly as given, while an empty one
// falls through to the environment. An environment value is used untrimmed, but it must be
// non-empty and valid UTF-8. Otherwise the result is PassphraseRequired.
INSTANTIATE_TEST_SUITE_P(
    Keys, ResolveKeyPassphrase,
    ::testing::Values(
        PassphraseCase{"ExplicitOnly", "given", std::nullopt, "given"},
        PassphraseCase{"ExplicitBeatsEnvironment", "given", "from-env", "given"},
        PassphraseCase{"ExplicitKeptExactly", " given ", std::nullopt, " given "},
        PassphraseCase{"EmptyExplicitFallsThrough", "", "from-env", "from-env"},
        PassphraseCase{"EnvironmentOnly", std::nullopt, "from-env", "from-env"},
        PassphraseCase{"EnvironmentNotTrimmed", std::nullopt, "  spaced \t", "  spaced \t"},
        PassphraseCase{"EnvironmentUnicode", std::nullopt, "p\xC3\xA4ss", "p\xC3\xA4ss"},
        PassphraseCase{"NothingAnywhere", std::nullopt, std::nullopt, std::nullopt},
        PassphraseCase{"EmptyExplicitAndUnset", "", std::nullopt, std::nullopt},
        PassphraseCase{"EmptyEnvironment", std::nullopt, "", std::nullopt},
        PassphraseCase{"EmptyExplicitAndEmptyEnvironment", "", "", std::nullopt},
        PassphraseCase{"EnvironmentNotUtf8", std::nullopt, "pass\xff", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
