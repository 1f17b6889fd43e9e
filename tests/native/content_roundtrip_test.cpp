// Generated contents: whatever is built in memory is written in both layouts and read
// back to an equal content, and its hash-input value is the written document.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "records/action_content.hpp"

namespace {

using namespace ozra::records;
using ozra::json::Object;
using ozra::json::Value;

// Deterministic generator of test contents: every draw comes from the one mt19937_64 stream, so
// the same seed yields the same sequence of contents, and the order of calls inside content()
// fixes which content a seed produces.
class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    // Lowest bit of one draw; each call consumes exactly one value from the stream.
    bool coin() { return (rng_() & 1) != 0; }
    // Modulo of one draw, so n must be at least 1.
    std::uint64_t below(std::uint64_t n) { return rng_() % n; }

    // Casts the values 0 through N-1 to E, so N decides how many of E's leading underlying values
    // can appear.
    template <class E, std::size_t N>
    E pick() {
        return static_cast<E>(below(N));
    }

    // Mixes small counts, the top of the u64 range, values just past 2^53 (the largest integer a
    // double holds exactly) and fully random ones; e.g. case 2 with below(3) = 1 gives
    // 9007199254740993.
    std::uint64_t u64() {
        switch (below(4)) {
            case 0: return below(10);
            case 1: return std::numeric_limits<std::uint64_t>::max() - below(3);
            case 2: return (std::uint64_t{1} << 53) + below(3);
            default: return rng_();
        }
    }
    // Half the time a truncated full draw, otherwise 0, 1 or 2.
    std::uint32_t u32() { return coin() ? static_cast<std::uint32_t>(rng_()) : static_cast<std::uint32_t>(below(3)); }

    // Text with the characters writers must escape, multi-byte and astral ones.
    std::string text() {
        // 0x00 is appended as a literal NUL byte inside the std::string, so the writers see an
        // embedded zero character.
        static constexpr char32_t kSpecial[] = {'"', '\\', '/', 0x00, 0x08, 0x1F, 0x7F, 0xE9, 0x2028, 0xFFFF, 0x1F600};
        std::string out;
        for (std::uint64_t n = below(6); n > 0; --n) {
            char32_t c = coin() ? kSpecial[below(std::size(kSpecial))] : static_cast<char32_t>('a' + below(26));
            // One code point in eight is replaced by any scalar below 0x110000; surrogates
            // 0xD800..0xDFFF have no UTF-8 encoding in valid text, so they become 'x'.
            if (below(8) == 0) {
                c = static_cast<char32_t>(below(0x110000));
                if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
            }
            append_utf8(out, c);
        }
        return out;
    }
    // Empty half the time.
    std::optional<std::string> opt_text() { return maybe([&] { return text(); }); }
    // below(max + 1) ranges over 0..max, so between 0 and max strings, inclusive.
    std::vector<std::string> texts(std::uint64_t max) {
        std::vector<std::string> out(below(max + 1));
        for (auto& t : out) t = text();
        return out;
    }

    // Consumes one coin draw, and make's own draws only when the coin comes up true.
    template <class F>
    auto maybe(F make) -> std::optional<decltype(make())> {
        if (coin()) return make();
        return std::nullopt;
    }

    // Each case is a value that must survive writing and reading bit for bit: negative zero, the
    // smallest subnormal, the largest finite double, an exact multiple of 0.125, or random bits.
    double f64() {
        switch (below(5)) {
            case 0: return -0.0;
            case 1: return std::numeric_limits<double>::denorm_min();
            case 2: return std::numeric_limits<double>::max();
            // rng % 2000000 minus 1000000 spans -1000000..999999; dividing by 8 keeps the result
            // exact, e.g. 3 gives -999997 / 8 = -124999.625.
            case 3: return static_cast<double>(static_cast<std::int64_t>(rng_() % 2000000) - 1000000) / 8.0;
            default: {
                // Reinterprets random bits as a double; NaN and infinities are replaced by 1e300,
                // so every returned value is finite.
                double d = std::bit_cast<double>(rng_());
                return std::isfinite(d) ? d : 1e300;
            }
        }
    }

    Value value(int depth) {
        // Past depth 3 only cases 0..5 are drawn, all scalars, so arrays and objects stop nesting
        // there.
        switch (below(depth > 3 ? 6 : 8)) {
            case 0: return Value(nullptr);
            case 1: return Value(coin());
            case 2: return Value(u64());
            // below(2^63 - 1) yields 0..2^63-2; negating and subtracting 1 gives -1 down to -(2^63
            // - 1), always negative.
            case 3: return Value(-static_cast<std::int64_t>(below(std::numeric_limits<std::uint64_t>::max() >> 1)) - 1);
            case 4: return Value(f64());
            case 5: return Value(text());
            case 6: {
                Value::Array a(below(4));
                for (auto& e : a) e = value(depth + 1);
                return Value(std::move(a));
            }
            default: return Value(object(depth + 1));
        }
    }
    // Attempts 0 to 3 members with random keys; the same key can be drawn twice, and insert
    // decides what happens then.
    Object object(int depth) {
        Object o;
        for (std::uint64_t n = below(4); n > 0; --n) o.insert(text(), value(depth));
        return o;
    }

    // Braced initialization evaluates its elements left to right, so the draws happen in the order
    // written and the seed fixes the result.
    ApproverRecord approver() {
        return ApproverRecord{pick<ApproverDecision, 3>(), text(), text(), text(), maybe([&] { return u32(); })};
    }

    // Fills every member of ActionContent in a fixed order; each optional part costs one coin
    // draw, and members left unset keep their default.
    ActionContent content() {
        ActionContent c;
        c.action_version = text();
        c.captured_at = text();
        c.agent_identity = text();
        ActionDetail& a = c.action;
        a.verb = pick<Verb, 7>();
        a.domain = opt_text();
        a.action = opt_text();
        a.ert = maybe([&] {
            SignedObservedFacts f;
            f.host = opt_text();
            f.path = opt_text();
            f.method = maybe([&] { return pick<HttpMethod, 7>(); });
            f.argv_tokens = texts(2);
            f.row_count_estimate = maybe([&] { return u64(); });
            f.is_payment = coin();
            f.is_local_compute = coin();
            f.origin = maybe([&] { return pick<FactOrigin, 8>(); });
            f.observed_via = maybe([&] { return pick<ObservedVia, 5>(); });
            f.has_file_body = coin();
            f.mcp_server = opt_text();
            return Ert{f, text(), pick<Effect, 7>(), pick<Egress, 3>(), pick<Observability, 4>(), text()};
        });
        a.mandate = maybe([&] { return MandateBinding{text(), text(), pick<MandateVerdict, 3>(), text(), u64(), text()}; });
        a.tool_name = text();
        a.target_host = opt_text();
        a.workflow = text();
        a.account = text();
        // The field map starts at depth 0, so its values can nest arrays and objects a few levels
        // before the depth cap.
        a.fields = object(0);
        a.result_hash = opt_text();
        a.error = opt_text();
        c.policy.rule_id = text();
        c.policy.rule_display = text();
        // Each matched condition carries a value starting at depth 1, one level closer to the cap.
        for (std::uint64_t n = below(3); n > 0; --n) c.policy.matched_conditions.push_back({text(), text(), value(1)});
        c.policy.decision_path = pick<PolicyDecision, 4>();
        c.approver_decision = maybe([&] { return approver(); });
        c.multi_approval = maybe([&] {
            MultiApproval m{u32(), texts(3), {}};
            for (std::uint64_t n = below(3); n > 0; --n) m.approvers.push_back(approver());
            return m;
        });
        c.redaction = maybe([&] {
            RedactionRecord r{pick<RedactionMode, 2>(), {}, opt_text()};
            for (std::uint64_t n = below(3); n > 0; --n) r.markers.push_back({text(), text(), text()});
            return r;
        });
        c.guardrail = maybe([&] {
            GuardrailRecord g;
            g.decision = pick<GuardrailDecision, 2>();
            for (std::uint64_t n = below(3); n > 0; --n) {
                GuardrailFindingRecord f;
                f.category = pick<GuardrailCategory, 3>();
                f.pattern_id = text();
                f.severity = pick<GuardrailSeverity, 2>();
                // One of three surface kinds; only the argument surface carries text.
                switch (below(3)) {
                    case 0: f.surface = ToolDescriptionSurface{}; break;
                    case 1: f.surface = ToolResultSurface{}; break;
                    default: f.surface = ArgumentSurface{text()};
                }
                g.findings.push_back(f);
            }
            return g;
        });
        c.trust_level = pick<TrustLevel, 2>();
        c.action_hash = text();
        c.session_id = opt_text();
        c.seq = maybe([&] { return u64(); });
        c.prev_receipt_hash = opt_text();
        c.kind = maybe([&] { return pick<ReceiptKind, 8>(); });
        c.suspension = maybe([&] {
            Suspension s;
            s.resume_token_hash = text();
            s.context_ref = {pick<ContextScheme, 3>(), text(), text()};
            s.tool_binding_hash = opt_text();
            s.policy = {text(), text(), text()};
            s.approval.sla = text();
            s.approval.expires_at = text();
            s.approval.on_timeout = pick<OnTimeout, 3>();
            s.approval.approver_pubkeys = texts(2);
            s.approval.escalation = maybe([&] { return Escalation{text(), texts(2)}; });
            return s;
        });
        c.key_rotation = maybe([&] { return KeyRotation{pick<RotationRole, 2>(), text(), text()}; });
        c.nonce = opt_text();
        c.time_anchor = maybe([&] { return TimeAnchor{text(), text(), text(), text()}; });
        // When the coin is false, anchor_policy keeps the value ActionContent gives it by default.
        if (coin()) c.anchor_policy = AnchorPolicy::Required;
        c.attestation = maybe([&] { return Attestation{text(), text(), text(), texts(2)}; });
        c.metrics = maybe([&] {
            ObservedMetrics m;
            m.duration_ms = u32();
            m.status = pick<MetricsStatus, 6>();
            m.status_code = maybe([&] { return u32(); });
            m.tokens_in = maybe([&] { return u32(); });
            m.token_source = maybe([&] { return pick<TokenSource, 2>(); });
            m.rate_card_id = opt_text();
            m.retries = maybe([&] { return u32(); });
            return m;
        });
        return c;
    }

private:
    // UTF-8 encoding of one scalar in one to four bytes; e.g. 0xE9 gives C3 A9 and 0x1F600 gives
    // F0 9F 98 80. Callers never pass surrogates.
    static void append_utf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // The single state shared by all draws.
    std::mt19937_64 rng_;
};

// Each round writes one content compactly and indented, reads both back to an equal content, and
// checks that the generic value conversion and a clone write the same bytes as the compact writer.
TEST(ContentRoundTrip, GeneratedContentsReadBackEqualInBothLayouts) {
    // Fixed seed, so a failing round repeats on every run.
    Gen gen(20240611);
    for (int i = 0; i < 500; ++i) {
        const ActionContent c = gen.content();
        const std::string compact = ozra::json::to_json(c);
        std::string pretty;
        // The last argument cycles 0, 1, 2 over the rounds, covering several starting indent
        // levels.
        ozra::json::write_pretty(pretty, c, static_cast<std::size_t>(i % 3));

        // The compact text goes through the byte reader and the indented text through the text
        // reader, so both entry points are covered; on failure the message prints the document.
        auto from_compact = ozra::json::read_bytes<ActionContent>(compact);
        ASSERT_TRUE(from_compact.has_value()) << from_compact.error().text() << "\n" << compact;
        EXPECT_EQ(*from_compact, c) << compact;
        auto from_pretty = ozra::json::read_text<ActionContent>(pretty);
        ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error().text() << "\n" << pretty;
        EXPECT_EQ(*from_pretty, c) << pretty;

        std::string value_text;
        // Equal bytes mean the Value tree from action_content_to_value writes exactly as the typed
        // writer does.
        ozra::json::write_value(value_text, action_content_to_value(c));
        EXPECT_EQ(value_text, compact);
        // A clone must write the same compact bytes as its source.
        EXPECT_EQ(ozra::json::to_json(clone_action_content(c)), compact);
    }
}

}  // namespace
