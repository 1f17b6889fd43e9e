#include "evidence/verification_report.hpp"

#include <string_view>

#include "protocol/chain_outcome_text.hpp"
#include "protocol/debug_text.hpp"
#include "protocol/verdict_members.hpp"
#include "protocol/verdict_text.hpp"

namespace ozra::evidence {

namespace {

class JsonMembers final : public protocol::VerdictMemberSink {
public:
    explicit JsonMembers(json::Writer& writer) : writer_(writer) {}
    bool text(const char* key, std::string_view value) override {
        writer_.plain_key(key);
        writer_.string(value);
        return true;
    }
    bool number(const char* key, std::uint64_t value) override {
        writer_.plain_key(key);
        writer_.u64(value);
        return true;
    }

private:
    json::Writer& writer_;
};

std::string_view exit_name(VerifyExit exit) {
    switch (exit) {
        case VerifyExit::Valid: return "valid";
        case VerifyExit::Invalid: return "invalid";
        case VerifyExit::WrongAlgorithmOrHash: return "wrong algorithm or hash";
        case VerifyExit::Usage: return "usage";
    }
    return "invalid";
}

void append_number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

void receipt_text(std::string& out, const ReceiptFinding& finding) {
    out += "line ";
    append_number(out, finding.line);
    out += ": ";
    out += protocol::verify_outcome_name(finding.verdict);
    if (const auto* valid = std::get_if<protocol::VerifyOutcome::Valid>(&finding.verdict.value)) {
        out += ' ';
        out += protocol::trust_level_text(valid->trust_level);
        if (finding.gen_time) {
            out += " anchored ";
            out += *finding.gen_time;
        }
    } else if (const auto detail = protocol::verify_outcome_detail(finding.verdict)) {
        out += ' ';
        protocol::append_debug_quoted(out, *detail);
    }
    switch (finding.key) {
        case PinnedKeyCheck::NotChecked:
        case PinnedKeyCheck::Pinned: break;
        case PinnedKeyCheck::OtherKey:
            out += ", but signed by ";
            protocol::append_debug_quoted(out, finding.signer);
            out += ", not the pinned public key";
            break;
        case PinnedKeyCheck::DecisionKey:
            out += ", decision signed by ";
            protocol::append_debug_quoted(out, finding.signer);
            out += " (the decision key is not pinned)";
            break;
        case PinnedKeyCheck::OperatorDecision:
            out += ", but the decision is signed by the pinned operator key";
            break;
    }
    out += '\n';
}

void receipt_json(json::Writer& w, const ReceiptFinding& finding) {
    w.begin_object();
    w.plain_key("line");
    w.u64(finding.line);
    w.plain_key("session");
    if (finding.session) {
        w.string(*finding.session);
    } else {
        w.null();
    }
    w.plain_key("seq");
    if (finding.seq) {
        w.u64(*finding.seq);
    } else {
        w.null();
    }
    w.plain_key("verdict");
    w.begin_object();
    JsonMembers members(w);
    protocol::verdict_members(finding.verdict,
                              finding.gen_time ? std::optional<std::string_view>(*finding.gen_time) : std::nullopt,
                              members);
    w.end_object();
    w.plain_key("pinned_key");
    w.string(pinned_key_check_name(finding.key));
    if (finding.key != PinnedKeyCheck::NotChecked) {
        w.plain_key("signer");
        w.string(finding.signer);
    }
    w.end_object();
}

}  // namespace

void VerificationReport::begin() {
    if (begun_) return;
    begun_ = true;
    if (form_ == Form::Json) {
        writer_.begin_object();
        writer_.plain_key("receipts");
        writer_.begin_array();
    }
}

void VerificationReport::receipt(const ReceiptFinding& finding) {
    begin();
    if (form_ == Form::Json) {
        receipt_json(writer_, finding);
    } else {
        receipt_text(out_, finding);
    }
}

void VerificationReport::finish(const ReceiptsVerification& verification) {
    begin();
    const std::vector<SessionFinding> sessions = verification.sessions();
    const VerifyExit exit = verification.exit_code();
    if (form_ == Form::Json) {
        writer_.end_array();
        writer_.plain_key("sessions");
        writer_.begin_array();
        for (const SessionFinding& session : sessions) {
            writer_.begin_object();
            writer_.plain_key("session");
            writer_.string(session.session);
            writer_.plain_key("verdict");
            writer_.begin_object();
            JsonMembers members(writer_);
            protocol::chain_outcome_members(session.verdict, members);
            writer_.end_object();
            writer_.end_object();
        }
        writer_.end_array();
        writer_.plain_key("exit_code");
        writer_.u64(static_cast<std::uint64_t>(exit));
        writer_.end_object();
        out_ += '\n';
        return;
    }
    std::uint64_t intact = 0;
    for (const SessionFinding& session : sessions) {
        out_ += "session ";
        protocol::append_debug_quoted(out_, session.session);
        out_ += ": ";
        protocol::chain_outcome_debug(out_, session.verdict);
        out_ += '\n';
        if (session.verdict.valid()) ++intact;
    }
    out_ += "summary: ";
    append_number(out_, verification.receipts());
    out_ += " receipt(s), ";
    append_number(out_, verification.valid_receipts());
    out_ += " verified; ";
    append_number(out_, sessions.size());
    out_ += " session chain(s), ";
    append_number(out_, intact);
    out_ += " intact; ";
    append_number(out_, verification.standalone_receipts());
    out_ += " receipt(s) without a session; exit ";
    append_number(out_, static_cast<std::uint64_t>(exit));
    out_ += " (";
    out_ += exit_name(exit);
    out_ += ")\n";
}

}  // namespace ozra::evidence
