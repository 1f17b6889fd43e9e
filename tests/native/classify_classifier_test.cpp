// The classifier over the built-in taxonomy, host-suffix rules, re-derivation, and the
// glob test against a plain backtracking reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "classify/classifier.hpp"
#include "classify/glob.hpp"
#include "classify/rederivation.hpp"
#include "classify/taxonomy_hash.hpp"

namespace {

using namespace ozra;
using namespace ozra::classify;
using records::Effect;
using records::Egress;
using records::HttpMethod;
using records::Observability;
using records::SignedObservedFacts;
using records::Verb;

// Checks classification end to end: a parameter table feeds hand-built SignedObservedFacts to the
// built-in taxonomy and compares whole Classification values, and a small parsed taxonomy probes
// host_set matching. Re-derivation tests check that a rederiver answers only under its exact hash
// string, and that a signed receipt is checked class first, then effect, egress and verb. Glob
// tests pin worked examples and compare glob_match with reference_glob, a recursive backtracking
// matcher, and with glob_match_positions on random, long and taxonomy-shaped patterns. They then
// run many-star patterns over a long text.
struct Case {
    std::string name;
    SignedObservedFacts facts;
    Classification expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its name rather than as a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Starts from default facts and lets the lambda set only what a case is about, so every other fact
// keeps its default.
SignedObservedFacts facts(auto&& fill) {
    SignedObservedFacts f;
    fill(f);
    return f;
}

class BuiltinClassification : public ::testing::TestWithParam<Case> {};

TEST_P(BuiltinClassification, GivesTheExpectedClass) {
    EXPECT_EQ(builtin_taxonomy().classify(GetParam().facts), GetParam().expected);
}

// In these cases observability follows the facts given: a host, method or path gives Wire; argv
// tokens or an mcp_server give Symbol; a realpath, row count or identity flag alone gives Args;
// is_local_compute alone or nothing gives Blind. rows_1000 and rows_999 pin the bulk_data
// threshold at 1000, and payment_beats_delete shows is_payment outranking a DELETE method. An
// mcp_server of "" still counts as present.
INSTANTIATE_TEST_SUITE_P(
    Builtin, BuiltinClassification,
    ::testing::Values(
        Case{"nothing", {}, {"unresolved", Verb::ToolCall, Effect::EffectUnknown, Egress::CrossesUnknown, Observability::Blind}},
        Case{"unknown_host", facts([](auto& f) { f.host = "example.org"; }),
             {"generic_network", Verb::HttpRequest, Effect::TransferOut, Egress::CrossesTrustBoundary, Observability::Wire}},
        Case{"delete_method", facts([](auto& f) { f.method = HttpMethod::Delete; }),
             {"destructive_op", Verb::Delete, Effect::Destroy, Egress::CrossesUnknown, Observability::Wire}},
        Case{"rm_tokens", facts([](auto& f) { f.argv_tokens = {"rm", "rf", "tmp"}; }),
             {"destructive_op", Verb::Delete, Effect::Destroy, Egress::Local, Observability::Symbol}},
        Case{"ssh_key", facts([](auto& f) { f.realpath = "/home/u/.ssh/id_rsa"; }),
             {"secret_store", Verb::DataExport, Effect::TransferOut, Egress::CrossesUnknown, Observability::Args}},
        Case{"chat_path", facts([](auto& f) { f.path = "/v1/chat/completions"; f.method = HttpMethod::Post; }),
             {"model_endpoint", Verb::LlmCall, Effect::Observe, Egress::CrossesUnknown, Observability::Wire}},
        Case{"rows_1000", facts([](auto& f) { f.row_count_estimate = 1000; }),
             {"bulk_data", Verb::DataExport, Effect::TransferOut, Egress::CrossesUnknown, Observability::Args}},
        Case{"rows_999", facts([](auto& f) { f.row_count_estimate = 999; }),
             {"unresolved", Verb::ToolCall, Effect::EffectUnknown, Egress::CrossesUnknown, Observability::Args}},
        Case{"local_compute", facts([](auto& f) { f.is_local_compute = true; }),
             {"local_compute", Verb::ToolCall, Effect::Mutate, Egress::Local, Observability::Blind}},
        Case{"payment_beats_delete", facts([](auto& f) { f.is_payment = true; f.method = HttpMethod::Delete; }),
             {"payment_endpoint", Verb::Payment, Effect::Spend, Egress::CrossesUnknown, Observability::Wire}},
        Case{"mcp_only", facts([](auto& f) { f.mcp_server = ""; }),
             {"unresolved", Verb::ToolCall, Effect::EffectUnknown, Egress::CrossesUnknown, Observability::Symbol}},
        Case{"bare_payment_domain", facts([](auto& f) { f.host = "stripe.com"; }),
             {"payment_endpoint", Verb::Payment, Effect::Spend, Egress::CrossesTrustBoundary, Observability::Wire}},
        Case{"suffix_not_label_bound", facts([](auto& f) { f.host = "evilstripe.com"; }),
             {"generic_network", Verb::HttpRequest, Effect::TransferOut, Egress::CrossesTrustBoundary, Observability::Wire}},
        Case{"chat_bare_host", facts([](auto& f) { f.host = "slack.com"; f.path = "/api/chat.postMessage"; }),
             {"messaging_endpoint", Verb::HttpRequest, Effect::TransferOut, Egress::CrossesTrustBoundary, Observability::Wire}},
        Case{"charges_list", facts([](auto& f) { f.path = "/v1/charges_list"; }),
             {"payment_endpoint", Verb::Payment, Effect::Spend, Egress::CrossesUnknown, Observability::Wire}},
        Case{"charges_subpath", facts([](auto& f) { f.path = "/v1/charges/abc"; }),
             {"unresolved", Verb::ToolCall, Effect::EffectUnknown, Egress::CrossesUnknown, Observability::Wire}},
        Case{"dotenv_by_realpath", facts([](auto& f) { f.path = "/x"; f.realpath = "/srv/app/.env"; }),
             {"secret_store", Verb::DataExport, Effect::TransferOut, Egress::CrossesUnknown, Observability::Wire}},
        Case{"identity_flag_file_body", facts([](auto& f) { f.is_identity_change = true; f.has_file_body = true; }),
             {"identity_endpoint", Verb::AccountChange, Effect::Grant, Egress::CrossesUnknown, Observability::Args}}));

// The classes are listed a, b, unresolved. "abcx.com" matches both a and b and gets a, which is
// consistent with the first matching class in listed order winning.
TEST(Classifier, HostRulesAndEmptyMembers) {
    auto classes = parse_taxonomy(
        "[[class]]\nid = 'a'\ncoarse_verb = 'payment'\neffect = 'spend'\n"
        "[[class.predicate]]\nkind = 'host_set'\nhosts = ['']\nhost_suffixes = ['x.com']\n"
        "[[class]]\nid = 'b'\ncoarse_verb = 'payment'\neffect = 'spend'\n"
        "[[class.predicate]]\nkind = 'host_set'\nhost_suffixes = ['']\n"
        "[[class]]\nid = 'unresolved'\ncoarse_verb = 'tool_call'\neffect = 'effect_unknown'\n"
        "[[class.predicate]]\nkind = 'always'\n");
    ASSERT_TRUE(classes);
    auto of = [&](std::string host) {
        SignedObservedFacts f;
        f.host = std::move(host);
        return taxonomy_classify(f, *classes).resource_class;
    };
    EXPECT_EQ(of(""), "a");         // an empty member matches only the empty host
    EXPECT_EQ(of("abcx.com"), "a");  // a suffix without a dot matches any ending
    EXPECT_EQ(of("x.co"), "b");      // an empty suffix matches every host
}

// rederive answers only when the hash equals the taxonomy's own byte for byte: an upper-cased
// copy, an empty string or one extra trailing byte all give no result. Under its own hash it gives
// exactly what classify gives.
TEST(Classifier, RederivesOnlyUnderItsOwnHash) {
    const Taxonomy& t = builtin_taxonomy();
    SignedObservedFacts f;
    f.method = HttpMethod::Delete;
    const ClassificationRederiver& r = t;
    auto same = r.rederive(t.hash(), f);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, t.classify(f));
    std::string upper = t.hash();
    // The cast to unsigned char keeps std::toupper defined for bytes that are negative as char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(r.rederive(upper, f).has_value());
    EXPECT_FALSE(r.rederive("", f).has_value());
    EXPECT_FALSE(r.rederive(t.hash() + "0", f).has_value());
}

// Starts from a receipt that agrees with the built-in taxonomy for a DELETE and breaks one or two
// fields at a time. When several fields disagree, the detail names the first in the order class,
// effect, egress, verb.
TEST(Rederivation, ComparesClassEffectEgressThenVerb) {
    const Taxonomy& t = builtin_taxonomy();
    records::Ert signed_ert;
    signed_ert.observed_facts.method = HttpMethod::Delete;
    signed_ert.resource_class = "destructive_op";
    signed_ert.effect = Effect::Destroy;
    signed_ert.egress = Egress::CrossesUnknown;
    signed_ert.observability = Observability::Wire;
    signed_ert.taxonomy_hash = t.hash();
    using K = RederivationOutcome::Kind;
    EXPECT_EQ(rederive_signed_classification(signed_ert, Verb::Delete, t), (RederivationOutcome{K::Agrees, ""}));

    // Copies the baseline and applies one change, so each check differs from agreement only in the
    // fields it names.
    auto with = [&](auto&& change) {
        records::Ert e = signed_ert;
        change(e);
        return e;
    };
    // The observability is not compared.
    EXPECT_EQ(rederive_signed_classification(with([](auto& e) { e.observability = Observability::Blind; }), Verb::Delete, t).kind,
              K::Agrees);
    // Class, effect and verb are all wrong, yet only the class is reported.
    EXPECT_EQ(rederive_signed_classification(
                  with([](auto& e) { e.resource_class = "payment_endpoint"; e.effect = Effect::Spend; }), Verb::Payment, t),
              (RederivationOutcome{K::ClassificationMismatch,
                                   "signed resource_class `payment_endpoint` but facts re-derive `destructive_op`"}));
    // Effect, egress and verb are wrong, and only the effect is reported.
    EXPECT_EQ(rederive_signed_classification(with([](auto& e) { e.effect = Effect::Spend; e.egress = Egress::Local; }),
                                             Verb::Payment, t),
              (RederivationOutcome{K::ClassificationMismatch,
                                   "signed effect `Spend` but facts re-derive `Destroy` (class `destructive_op`)"}));
    // Egress and verb are wrong, and only the egress is reported.
    EXPECT_EQ(rederive_signed_classification(with([](auto& e) { e.egress = Egress::Local; }), Verb::Payment, t),
              (RederivationOutcome{K::ClassificationMismatch, "signed egress `Local` but facts re-derive `CrossesUnknown` "
                                                              "(class `destructive_op`)"}));
    // An untouched receipt with a Payment verb fails only at the last step, where the re-derived
    // class maps to Delete.
    EXPECT_EQ(rederive_signed_classification(signed_ert, Verb::Payment, t),
              (RederivationOutcome{K::ClassificationMismatch, "re-derived class `destructive_op` maps to coarse verb "
                                                              "`Delete` but the receipt's signed verb is `Payment`"}));
    std::string upper = t.hash();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A hash the rederiver does not hold gives TaxonomyUnavailable with that hash as the detail,
    // not a mismatch.
    EXPECT_EQ(rederive_signed_classification(with([&](auto& e) { e.taxonomy_hash = upper; }), Verb::Delete, t),
              (RederivationOutcome{K::TaxonomyUnavailable, upper}));
}

// The glob rule written as plainly as possible: recursive, backtracking.
bool reference_glob(std::string_view p, std::string_view t) {
    // Matches the literal head: every pattern byte other than '*', including '?', '[' and '\',
    // matches only itself.
    std::size_t i = 0;
    for (;;) {
        // The pattern is used up, so this is a match only if the text is used up too.
        if (i == p.size()) return i == t.size();
        if (p[i] == '*') break;
        if (i >= t.size() || p[i] != t[i]) return false;
        ++i;
    }
    // Drops the matched head from the text; p is still indexed from i, where the star run starts.
    t.remove_prefix(i);
    // "**" may span '/', so every split k from 0 to t.size() is tried, the empty remainder
    // included. A third star stays in rest, so "***" reads as "**" followed by "*".
    if (i + 1 < p.size() && p[i + 1] == '*') {
        std::string_view rest = p.substr(i + 2);
        for (std::size_t k = 0; k <= t.size(); ++k)
            if (reference_glob(rest, t.substr(k))) return true;
        return false;
    }
    // A single star may not span '/'. For "*a*" on "xa/ya" the star takes "", "x" or "xa", and
    // each try fails, either at the 'x' or at the '/' that the last star cannot cross.
    std::string_view rest = p.substr(i + 1);
    for (std::size_t k = 0;; ++k) {
        if (reference_glob(rest, t.substr(k))) return true;
        // Trying before checking lets the star cover t[0..k) and stop once t[k] is '/' or the text
        // ends. Each star loops over recursive calls, so the cost can grow exponentially with the
        // number of stars.
        if (k >= t.size() || t[k] == '/') return false;
    }
}

TEST(Glob, WorkedExamples) {
    EXPECT_TRUE(glob_match("/v*/charges*", "/v1/charges"));
    EXPECT_TRUE(glob_match("/v*/charges*", "/v1/charges_list"));
    EXPECT_FALSE(glob_match("/v*/charges*", "/v1/charges/abc"));
    EXPECT_TRUE(glob_match("**/.env", "/.env"));
    EXPECT_TRUE(glob_match("**/.env", "/srv/app/.env"));
    EXPECT_FALSE(glob_match("**/.env", ".env"));
    EXPECT_TRUE(glob_match("/payments/**", "/payments/"));
    EXPECT_TRUE(glob_match("/payments/**", "/payments/a/b"));
    EXPECT_FALSE(glob_match("/payments/**", "/payments"));
    EXPECT_TRUE(glob_match("", ""));
    EXPECT_FALSE(glob_match("", "a"));
    EXPECT_TRUE(glob_match("a?[b]\\", "a?[b]\\"));
    EXPECT_FALSE(glob_match("a?", "ab"));
    EXPECT_TRUE(glob_match("***", "a/b"));
}

TEST(Glob, AgreesWithTheReferenceOnRandomPatterns) {
    std::mt19937 rng(20240611);
    const std::string alphabet = "ab/*";
    auto random_text = [&](std::size_t max, std::string_view chars) {
        std::string s(rng() % (max + 1), ' ');
        for (char& c : s) c = chars[rng() % chars.size()];
        return s;
    };
    for (int n = 0; n < 20000; ++n) {
        const std::string pattern = random_text(7, alphabet);
        const std::string text = random_text(9, "ab/");
        ASSERT_EQ(glob_match(pattern, text), reference_glob(pattern, text)) << pattern << " ~ " << text;
    }
}

// Every pattern here is at least 75 bytes: a leading star, five runs of 14 or more, and four star
// groups.
TEST(Glob, AgreesWithTheReferenceOnLongPatterns) {
    // Patterns of 64 bytes and more take the other set of positions.
    std::mt19937 rng(77);
    for (int n = 0; n < 3000; ++n) {
        // Long literal runs with at most four stars between them, so that the reference
        // stays quick.
        std::string pattern;
        std::string text;
        for (int chunk = 0; chunk < 5; ++chunk) {
            std::string run(14 + rng() % 8, 'a');
            for (char& c : run) c = "ab/"[rng() % 3];
            pattern += run;
            // The run has already gone into the pattern, so about one text run in eight gets an
            // 'x' that the pattern never holds and cannot match literally.
            if (rng() % 8 == 0) run[rng() % run.size()] = 'x';
            text += run;
            if (chunk == 4) break;
            // A single star gets up to two 'a's and never a '/'. A "**" gets "/b" or nothing, so
            // both kinds of star are given text they may cover.
            if (rng() % 2) {
                pattern += "*";
                text += std::string(rng() % 3, 'a');
            } else {
                pattern += "**";
                text += (rng() % 2) ? "/b" : "";
            }
        }
        pattern = "*" + pattern;
        ASSERT_EQ(glob_match(pattern, text), reference_glob(pattern, text)) << pattern << " ~ " << text;
    }
}

TEST(Glob, ShortcutsAgreeWithThePositionsOnRandomPatterns) {
    // Patterns shaped like the taxonomy's (a literal head, star runs, at most a literal or
    // two between them, a literal tail) and texts built from them, so that both outcomes
    // come up often: every shortcut must say what the set of positions says.
    std::mt19937 rng(4242);
    auto pick = [&](std::size_t max, std::string_view chars) {
        std::string s(rng() % (max + 1), ' ');
        for (char& c : s) c = chars[rng() % chars.size()];
        return s;
    };
    int matched = 0;
    for (int n = 0; n < 30000; ++n) {
        std::string pattern = pick(3, "ab/.");
        // The text starts as the literal head and later takes the same literals and tail, so
        // before the changes at the end it matches unless a single star meets a '/'.
        std::string text = pattern;
        const int middles = static_cast<int>(rng() % 3);
        for (int m = 0; m <= middles; ++m) {
            // Runs of two or three stars may span a '/' in the filler; runs of one star may not.
            pattern += std::string(1 + rng() % 3, '*');
            text += pick(4, "ab/.");
            if (m < middles) {
                const std::string literal = pick(4, "ab/.");
                pattern += literal;
                text += literal;
            }
        }
        const std::string tail = pick(3, "ab/.");
        pattern += tail;
        text += tail;
        // A quarter of the texts are replaced outright, and one in eight has a byte turned into
        // '/', to bring in non-matches.
        if (rng() % 4 == 0) text = pick(12, "ab/.");
        if (rng() % 8 == 0 && !text.empty()) text[rng() % text.size()] = '/';
        // glob_match_positions is the oracle here, and glob_match and the reference must both
        // agree with it.
        const bool expected = glob_match_positions(pattern, text);
        matched += expected ? 1 : 0;
        ASSERT_EQ(glob_match(pattern, text), expected) << pattern << " ~ " << text;
        ASSERT_EQ(reference_glob(pattern, text), expected) << pattern << " ~ " << text;
    }
    // The bounds are a tenth and nine tenths of 30000, so both outcomes must be common for the
    // agreement to mean much.
    EXPECT_GT(matched, 3000);
    EXPECT_LT(matched, 27000);
}

// The views point at string literals, which live for the whole program, so they stay valid.
struct GlobCase {
    std::string_view pattern;
    std::string_view text;
    bool matches;
};

// Literal head and tail that overlap in the text, star-only middles, one literal between
// star runs with "/" on either side: the shortcuts and the set of positions agree.
class GlobShortcut : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobShortcut, AgreesWithThePositions) {
    const GlobCase& c = GetParam();
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
    EXPECT_EQ(glob_match_positions(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

INSTANTIATE_TEST_SUITE_P(Glob, GlobShortcut,
                         ::testing::Values(GlobCase{"ab*ba", "aba", false}, GlobCase{"ab*ba", "abba", true},
                                           GlobCase{"a**b", "a/x/b", true}, GlobCase{"a*b", "a/b", false},
                                           GlobCase{"*", "", true}, GlobCase{"**/id_*", "/home/u/.ssh/id_rsa", true},
                                           GlobCase{"**/id_*", "/home/u/id_rsa/x", false},
                                           GlobCase{"*/x*", "a/xb", true}, GlobCase{"*/x*", "a/b/xb", false},
                                           GlobCase{"*/x*", "a/x/b", false}, GlobCase{"*/x**", "a/x/b", true},
                                           GlobCase{"**/x*", "a/b/xb", true},
                                           // the first "a" leaves a "/" to the "*", the last does not
                                           GlobCase{"**a*", "ab/a", true}, GlobCase{"*a*", "xa/ya", false}));

// Only the outcomes are asserted, so a slow matcher shows as run time. The first two patterns end
// in 'b', which the text lacks; the third needs nine 'a's.
TEST(Glob, HostilePatternsStayCheap) {
    // The backtracking rule would take ages here; the set of positions reads the text once.
    const std::string text(20000, 'a');
    EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", text));
    EXPECT_FALSE(glob_match("**a**a**a**a**a**a**b", text));
    EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*a", text));
}

}  // namespace
