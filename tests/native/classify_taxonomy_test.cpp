// The taxonomy loader (every refusal text, normalisation, order of checks) and the
// taxonomy hash (what changes it and what does not).
#include <gtest/gtest.h>

#include <string>

#include "classify/taxonomy.hpp"
#include "classify/taxonomy_hash.hpp"
#include "json/canonical.hpp"

namespace {

using namespace ozra;
using namespace ozra::classify;

const std::string kResidual = "[[class]]\nid = 'unresolved'\ncoarse_verb = 'tool_call'\neffect = 'effect_unknown'\n"
                              "[[class.predicate]]\nkind = 'always'\n";

// Builds a class with `coarse_verb` and `effect` fixed to payment/spend, so only the id and the
// predicate rows vary between cases. The rows are appended verbatim, so `cls("a", "")` yields a
// class with no predicates at all.
std::string cls(const std::string& id, const std::string& rows) {
    return "[[class]]\nid = '" + id + "'\ncoarse_verb = 'payment'\neffect = 'spend'\n" + rows;
}

// The trailing newline lets rows be concatenated directly, one after another, and then followed by
// another class header.
std::string row(const std::string& body) { return "[[class.predicate]]\n" + body + "\n"; }

// Collapses the loader result into one string, either "ok" or the error message, so that each case
// compares against a single expected value.
std::string outcome(const std::string& text) {
    auto classes = parse_taxonomy(text);
    return classes ? "ok" : classes.error().message();
}

// One table-driven case. `name` only labels the case; `text` is the raw TOML handed to the loader.
struct Case {
    std::string name;
    std::string text;
    std::string expected;  // "ok", the whole message, or (for Parse) its last line
};

// Makes gtest print only the case name when a parameter is shown, rather than dumping the bytes of
// the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TaxonomyLoader : public ::testing::TestWithParam<Case> {};

// Each case checks that the loader reports the first rule the text breaks. Because every other
// rule is kept satisfied, a reordering of the loader's checks would show up as a different
// message.
TEST_P(TaxonomyLoader, RefusesWithTheFirstFault) {
    const Case& c = GetParam();
    std::string got = outcome(c.text);
    if (got.starts_with("parsing resource taxonomy: ")) {
        // Any message carrying the outer prefix but no "TOML parse error at line" fails here,
        // instead of being silently trimmed to a last line that might still match.
        ASSERT_TRUE(got.starts_with("parsing resource taxonomy: TOML parse error at line ")) << got;
        // The code checks for the trailing newline before stripping it; otherwise the substring
        // would cut off a real character of the message.
        ASSERT_EQ(got.back(), '\n');
        std::string body = got.substr(0, got.size() - 1);
        // If the body has no newline, `rfind` returns npos, and npos + 1 wraps to 0, so the whole
        // body is kept.
        got = body.substr(body.rfind('\n') + 1);
    }
    EXPECT_EQ(got, c.expected);
}

// The expected messages pin down the order of checks. An unknown extend target is reported even
// when an earlier class has no predicates. An empty text reports the totality rule with an empty
// last id. An empty `hosts` list does not count as a parameter, so that `always` row becomes a
// second residual. A residual with two `always` rows names `unresolved` twice. Unknown keys are
// ignored. The array form is positional, with 4, 8 and 7 elements for class, predicate and extend
// rows. Thresholds must fit u64 and be above 0. Bad method names are quoted untrimmed.
INSTANTIATE_TEST_SUITE_P(
    Texts, TaxonomyLoader,
    ::testing::Values(
        Case{"residual_only", kResidual, "ok"},
        Case{"empty", "",
             "taxonomy is not total: the last class must be the unconditional `unresolved` residual (found last "
             "class ``)"},
        Case{"comments_only", "# nothing\n# here\n",
             "taxonomy is not total: the last class must be the unconditional `unresolved` residual (found last "
             "class ``)"},
        Case{"extend", kResidual + "[[extend]]\nclass = 'payment_endpoint'\nkind = 'host_set'\n",
             "extend targets unknown built-in class `payment_endpoint`"},
        Case{"extend_before_class_faults", cls("a", "") + kResidual + "[[extend]]\nclass = 'x'\nkind = 'always'\n",
             "extend targets unknown built-in class `x`"},
        Case{"extend_without_kind", kResidual + "[[extend]]\nclass = 'payment_endpoint'\n", "missing field `kind`"},
        Case{"extend_without_class", kResidual + "[[extend]]\nkind = 'host_set'\n", "missing field `class`"},
        Case{"missing_id", "[[class]]\ncoarse_verb = 'payment'\neffect = 'spend'\n", "missing field `id`"},
        Case{"missing_verb", "[[class]]\nid = 'a'\neffect = 'spend'\n", "missing field `coarse_verb`"},
        Case{"missing_effect", "[[class]]\nid = 'a'\ncoarse_verb = 'payment'\n", "missing field `effect`"},
        Case{"missing_kind", cls("a", row("hosts = ['x']")) + kResidual, "missing field `kind`"},
        Case{"unknown_verb", "[[class]]\nid = 'a'\ncoarse_verb = 'pay'\neffect = 'spend'\n",
             "unknown variant `pay`, expected one of `llm_call`, `tool_call`, `http_request`, `payment`, "
             "`data_export`, `account_change`, `delete`"},
        Case{"unknown_effect", "[[class]]\nid = 'a'\ncoarse_verb = 'payment'\neffect = 'Spend'\n",
             "unknown variant `Spend`, expected one of `observe`, `mutate`, `destroy`, `transfer_out`, `spend`, "
             "`grant`, `effect_unknown`"},
        Case{"unknown_kind", cls("a", row("kind = 'regex'")) + kResidual,
             "unknown variant `regex`, expected one of `host_set`, `path_glob`, `method_set`, `argv_token`, "
             "`row_threshold`, `fact_flag`, `always`"},
        Case{"class_as_short_array", "class = [['a', 'payment']]\n",
             "invalid length 2, expected struct ClassRow with 4 elements"},
        Case{"predicate_as_empty_array", "class = [['a', 'payment', 'spend', [[]]]]\n",
             "invalid length 0, expected struct PredicateRow with 8 elements"},
        Case{"extend_as_short_array", "extend = [['a']]\n", "invalid length 1, expected struct ExtendRow with 7 elements"},
        Case{"array_forms_accepted",
             "class = [['a', 'payment', 'spend', [['host_set', ['h']]]], ['unresolved', 'tool_call', "
             "'effect_unknown', [['always']]]]\n",
             "ok"},
        Case{"negative_threshold", cls("a", row("kind = 'row_threshold'\nthreshold = -1")) + kResidual,
             "invalid value: integer `-1`, expected u64"},
        Case{"fractional_threshold", cls("a", row("kind = 'row_threshold'\nthreshold = 1.5")) + kResidual,
             "invalid type: floating point `1.5`, expected u64"},
        Case{"duplicate_key", "a = 1\na = 2\n", "Error while parsing key-value pair: cannot redefine existing integer 'a'"},
        Case{"duplicate_class", cls("a", row("kind = 'fact_flag'\nflag = 'is_payment'")) + cls("a", "") + kResidual,
             "duplicate class id `a` in taxonomy"},
        Case{"no_predicates", cls("a", "") + kResidual, "class `a` declares no predicates"},
        Case{"empty_host_set", cls("a", row("kind = 'host_set'\nhosts = []")) + kResidual,
             "class `a` predicate `HostSet` is malformed: host_set names no hosts and no host_suffixes"},
        Case{"suffixes_only", cls("a", row("kind = 'host_set'\nhost_suffixes = ['.x']")) + kResidual, "ok"},
        Case{"empty_globs", cls("a", row("kind = 'path_glob'")) + kResidual,
             "class `a` predicate `PathGlob` is malformed: path_glob names no globs"},
        Case{"empty_methods", cls("a", row("kind = 'method_set'")) + kResidual,
             "class `a` predicate `MethodSet` is malformed: method_set names no methods"},
        Case{"unknown_method", cls("a", row("kind = 'method_set'\nmethods = ['GET', 'CONNECT']")) + kResidual,
             "class `a` predicate `MethodSet` is malformed: unknown HTTP method `CONNECT`"},
        Case{"unknown_method_quoted_as_written", cls("a", row("kind = 'method_set'\nmethods = [' trace ']")) + kResidual,
             "class `a` predicate `MethodSet` is malformed: unknown HTTP method ` trace `"},
        Case{"blank_method", cls("a", row("kind = 'method_set'\nmethods = ['  ']")) + kResidual,
             "class `a` predicate `MethodSet` is malformed: unknown HTTP method `  `"},
        Case{"empty_tokens", cls("a", row("kind = 'argv_token'\ntokens = []")) + kResidual,
             "class `a` predicate `ArgvToken` is malformed: argv_token names no tokens"},
        Case{"no_threshold", cls("a", row("kind = 'row_threshold'")) + kResidual,
             "class `a` predicate `RowThreshold` is malformed: row_threshold names no threshold"},
        Case{"zero_threshold", cls("a", row("kind = 'row_threshold'\nthreshold = 0")) + kResidual,
             "class `a` predicate `RowThreshold` is malformed: row_threshold must be > 0"},
        Case{"threshold_one", cls("a", row("kind = 'row_threshold'\nthreshold = 1")) + kResidual, "ok"},
        Case{"no_flag", cls("a", row("kind = 'fact_flag'")) + kResidual,
             "class `a` predicate `FactFlag` is malformed: fact_flag names no flag"},
        Case{"flag_in_capitals", cls("a", row("kind = 'fact_flag'\nflag = 'IS_PAYMENT'")) + kResidual,
             "class `a` references unknown observed-fact flag `IS_PAYMENT`"},
        Case{"always_with_members", cls("a", row("kind = 'always'\nflag = 'is_payment'")) + kResidual,
             "class `a` predicate `Always` is malformed: always carries parameters"},
        Case{"always_with_empty_lists", cls("a", row("kind = 'always'\nhosts = []")) + kResidual,
             "taxonomy has more than one unconditional residual (`a` and `unresolved`)"},
        Case{"two_always_in_residual", kResidual + "[[class.predicate]]\nkind = 'always'\n",
             "taxonomy has more than one unconditional residual (`unresolved` and `unresolved`)"},
        Case{"residual_with_second_row", kResidual + row("kind = 'fact_flag'\nflag = 'is_payment'"),
             "taxonomy is not total: the last class must be the unconditional `unresolved` residual (found last "
             "class `unresolved`)"},
        Case{"residual_not_last", kResidual + cls("b", row("kind = 'fact_flag'\nflag = 'is_secret'")),
             "taxonomy is not total: the last class must be the unconditional `unresolved` residual (found last "
             "class `b`)"},
        Case{"misnamed_residual",
             "[[class]]\nid = 'rest'\ncoarse_verb = 'tool_call'\neffect = 'effect_unknown'\n" + row("kind = 'always'"),
             "taxonomy is not total: the last class must be the unconditional `unresolved` residual (found last "
             "class `rest`)"},
        Case{"unknown_keys_ignored",
             "version = 3\n[[class]]\nid = 'unresolved'\npriority = 1\ncoarse_verb = 'tool_call'\neffect = "
             "'effect_unknown'\n[[class.predicate]]\nkind = 'always'\ncomment = 'x'\n",
             "ok"}));

// Normalisation trims and case-folds methods, tokens and host suffixes, but keeps path globs
// exactly as written. Tokens that are empty or duplicated survive, in their original order.
TEST(TaxonomyLoader, NormalisesMembers) {
    auto classes = parse_taxonomy(cls("a", row("kind = 'method_set'\nmethods = [' delete', 'Get']") +
                                               row("kind = 'argv_token'\ntokens = [\"\\u3000DROP \", 'Rm', '', 'rm']") +
                                               row("kind = 'host_set'\nhost_suffixes = [\" .API.Example.COM\\t\"]") +
                                               row("kind = 'path_glob'\npath_globs = [' /A* ']")) +
                                  kResidual);
    // Stops here on a parse failure so that `front()` is never reached on an empty result; the
    // failure output shows the loader's message.
    ASSERT_TRUE(classes) << classes.error().message();
    // The first class is `a`, and its predicates keep the order of the rows, so indexes 0 to 3
    // match the four rows above.
    const auto& p = classes->front().predicates;
    EXPECT_EQ(std::get<MethodSet>(p[0]).methods,
              (std::vector<records::HttpMethod>{records::HttpMethod::Delete, records::HttpMethod::Get}));
    EXPECT_EQ(std::get<ArgvToken>(p[1]).tokens, (std::vector<std::string>{"drop", "rm", "", "rm"}));
    // `hosts` was never written, so it stays an empty list while `host_suffixes` carries the
    // value.
    EXPECT_TRUE(std::get<HostSet>(p[2]).hosts.empty());
    // Both the leading space and the tab are stripped, and the suffix is lowercased.
    EXPECT_EQ(std::get<HostSet>(p[2]).host_suffixes, (std::vector<std::string>{".api.example.com"}));
    // Spaces and capitals inside a glob are significant and are left untouched.
    EXPECT_EQ(std::get<PathGlob>(p[3]).globs, (std::vector<std::string>{" /A* "}));
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. On a parse
// failure it marks the test failed and returns an empty string.
std::string hash_of(const std::string& text) {
    auto classes = parse_taxonomy(text);
    EXPECT_TRUE(classes) << (classes ? "" : classes.error().message());
    return classes ? compute_taxonomy_hash(*classes) : "";
}

// Two texts that normalise to the same classes must hash alike. Any change that survives
// normalisation must change the hash.
TEST(TaxonomyHash, IgnoresWhatNormalisationRemoves) {
    const std::string base = hash_of(cls("a", row("kind = 'method_set'\nmethods = ['GET']") +
                                                  row("kind = 'argv_token'\ntokens = ['drop']") +
                                                  row("kind = 'host_set'\nhosts = []\nhost_suffixes = ['.x']")) +
                                     kResidual);
    // The hash is 64 lowercase hex characters, which is a 32-byte digest written in hex.
    ASSERT_EQ(base.size(), 64u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Comments, blank lines, key order, case and blanks of methods and tokens, an omitted
    // empty list.
    EXPECT_EQ(hash_of("# a comment\n\n[[class]]\neffect = 'spend'\ncoarse_verb = 'payment'\nid = 'a'\n\n" +
                      row("methods = [' Get ']\nkind = 'method_set'") + row("tokens = [' DROP ']\nkind = 'argv_token'") +
                      row("host_suffixes = ['.x']\nkind = 'host_set'") + kResidual),
              base);
    // Order, members and duplicates change it.
    EXPECT_NE(hash_of(cls("a", row("kind = 'argv_token'\ntokens = ['drop']") +
                                   row("kind = 'method_set'\nmethods = ['GET']") +
                                   row("kind = 'host_set'\nhost_suffixes = ['.x']")) +
                      kResidual),
              base);
    // A repeated `GET` changes the hash, so method lists are not deduplicated before hashing.
    EXPECT_NE(hash_of(cls("a", row("kind = 'method_set'\nmethods = ['GET', 'GET']") +
                                   row("kind = 'argv_token'\ntokens = ['drop']") +
                                   row("kind = 'host_set'\nhost_suffixes = ['.x']")) +
                      kResidual),
              base);
    // These two classes differ only in their id. Swapping the order of the classes must therefore
    // change the hash.
    const std::string two = cls("a", row("kind = 'fact_flag'\nflag = 'is_payment'"));
    const std::string three = cls("b", row("kind = 'fact_flag'\nflag = 'is_payment'"));
    EXPECT_NE(hash_of(two + three + kResidual), hash_of(three + two + kResidual));
}

// The projection is the JSON the hash is built from. Keys come out sorted, and each predicate
// keeps only the keys of its own kind: the stray `flag` on `row_threshold` is dropped, `host_set`
// keeps an empty `hosts` list, and `path_globs` is written as `globs`.
TEST(TaxonomyHash, ProjectsEveryKindWithItsKeys) {
    auto classes = parse_taxonomy(cls("a", row("kind = 'host_set'\nhost_suffixes = ['.x']") +
                                               row("kind = 'path_glob'\npath_globs = ['/p*']") +
                                               row("kind = 'row_threshold'\nthreshold = 1000\nflag = 'ignored'") +
                                               row("kind = 'fact_flag'\nflag = 'has_host'")) +
                                  kResidual);
    ASSERT_TRUE(classes);
    // Canonical bytes with the hash-region exclusions applied. The projection must serialise
    // without error for the comparison below to be meaningful.
    auto bytes = json::canonical_bytes_excluding(taxonomy_projection(*classes), json::kHashRegionExcludedKeys);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes,
              R"({"classes":[{"coarse_verb":"payment","effect":"spend","id":"a","predicates":[)"
              R"({"host_suffixes":[".x"],"hosts":[],"kind":"host_set"},{"globs":["/p*"],"kind":"path_glob"},)"
              R"({"kind":"row_threshold","threshold":1000},{"flag":"has_host","kind":"fact_flag"}]},)"
              R"({"coarse_verb":"tool_call","effect":"effect_unknown","id":"unresolved","predicates":[{"kind":"always"}]}],)"
              R"("version":1})");
}

// The built-in taxonomy must keep this class order, with the `unresolved` residual last as the
// loader requires.
TEST(BuiltinTaxonomy, LoadsTenClassesInLadderOrder) {
    const Taxonomy& t = builtin_taxonomy();
    std::vector<std::string> ids;
    for (const auto& c : t.classes()) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"payment_endpoint", "destructive_op", "identity_endpoint", "secret_store",
                                             "bulk_data", "model_endpoint", "messaging_endpoint", "generic_network",
                                             "local_compute", "unresolved"}));
    // A second call returns the same object, so the built-in taxonomy is built once and shared.
    EXPECT_EQ(&t, &builtin_taxonomy());
    // The stored hash must equal a fresh hash of the built-in text, which ties `hash()` to the
    // text that is actually shipped.
    EXPECT_EQ(t.hash(), compute_taxonomy_hash(*parse_taxonomy(builtin_taxonomy_text())));
    // The counts of the host lists.
    auto host_set = [&](std::size_t i) { return std::get<HostSet>(t.classes()[i].predicates.front()); };
    // These exact counts make any edit to the built-in host lists visible in this test.
    EXPECT_EQ(host_set(0).host_suffixes.size(), 14u);
    EXPECT_EQ(host_set(0).hosts.size(), 4u);
    EXPECT_EQ(host_set(2).host_suffixes.size(), 9u);
    EXPECT_EQ(host_set(2).hosts.size(), 2u);
    EXPECT_EQ(host_set(3).host_suffixes.size(), 4u);
    EXPECT_EQ(host_set(3).hosts.size(), 0u);
    EXPECT_EQ(host_set(5).host_suffixes.size(), 12u);
    EXPECT_EQ(host_set(5).hosts.size(), 2u);
    EXPECT_EQ(host_set(6).host_suffixes.size(), 8u);
    EXPECT_EQ(host_set(6).hosts.size(), 2u);
    // Only the classes at indexes 0, 2, 3, 5 and 6 are read as host sets, and every one of their
    // suffixes must begin with a dot.
    for (std::size_t i : {0u, 2u, 3u, 5u, 6u})
        for (const std::string& s : host_set(i).host_suffixes) EXPECT_TRUE(s.starts_with(".")) << s;
}

}  // namespace
