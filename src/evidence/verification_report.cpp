/*
 * Renders each receipt's findings, and then the totals of a whole receipts file, into the report's
 * `out_` buffer, either as text lines or as one JSON document through a `json::Writer` bound to
 * that same buffer. `receipt()` and `finish()` both call `begin()` first, and `begin()` acts only
 * once: in JSON it opens the top-level object and the "receipts" array. `finish()` closes that
 * array and then writes the sessions, the keys shown later in the operator's role, the
 * unpinned-key notes and the closing members. The helpers in the anonymous namespace each write
 * one piece in one form, and `key_note` gives the signer wording that a receipt line uses. Between
 * calls the caller takes what has built up through `pending()`.
 */
#include "evidence/verification_report.hpp"

#include <string_view>

#include "protocol/chain_outcome_text.hpp"
#include "protocol/debug_text.hpp"
#include "protocol/verdict_members.hpp"
#include "protocol/verdict_text.hpp"

namespace ozra::evidence {

namespace {

// Adapts the protocol's member sink to the JSON writer. Each member the protocol hands over
// becomes a key and a value inside whatever object the caller has already opened, and both methods
// always return true.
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

// The word that ends the summary line. The return after the switch is only reached by a value that
// is none of the listed enumerators.
std::string_view exit_name(VerifyExit exit) {
    switch (exit) {
        case VerifyExit::Valid: return "valid";
        case VerifyExit::Invalid: return "invalid";
        case VerifyExit::WrongAlgorithmOrHash: return "wrong algorithm or hash";
        case VerifyExit::Usage: return "usage";
        case VerifyExit::Incomplete: return "verification did not complete";
        case VerifyExit::ReportNotWritten: return "report not written";
    }
    return "invalid";
}

// Appends the number in decimal through std::to_string, with no padding and no separators.
void append_number(std::string& out, std::uint64_t n) { out += std::to_string(n); }

// What a receipt line says of its signer: after the verdict, a text or the signer quoted
// between two texts; and when the verdict is Valid but the signer is not the key it must be,
// the name of that failure before the verdict, so that the line reads as a failure from its
// first word.
struct KeyNote {
    // Empty for the cases that need no failure prefix; the text is written just before the verdict
    // name.
    std::string_view failure;
    std::string_view before;
    // When false, receipt_text writes neither the quoted signer nor `after` nor the tail, so only
    // `before` follows the verdict.
    bool signer = false;
    std::string_view after;
};

KeyNote key_note(PinnedKeyCheck check) {
    switch (check) {
        case PinnedKeyCheck::NotChecked:
        case PinnedKeyCheck::Pinned:
        case PinnedKeyCheck::DecisionPinned: return {};
        case PinnedKeyCheck::OtherKey:
            return {"SignedByAnotherKey: ", ", but signed by ", true, ", not the pinned public key"};
        case PinnedKeyCheck::DecisionKey: return {{}, ", decision signed by ", true, " (the decision key is not pinned)"};
        case PinnedKeyCheck::OperatorDecision:
            return {"DecisionByOperator: ", ", but the decision is signed by the pinned operator key", false, {}};
        case PinnedKeyCheck::Rotated: return {{}, ", signed by ", true, ", the key the pinned public key was rotated to"};
        case PinnedKeyCheck::DecisionRotated:
            return {{}, ", decision signed by ", true, ", the key the pinned decision key was rotated to"};
        case PinnedKeyCheck::DecisionOtherKey:
            return {"DecisionByAnotherKey: ", ", but the decision is signed by ", true, ", not the pinned decision key"};
        case PinnedKeyCheck::OperatorDecisionRotated:
            return {"DecisionByOperator: ", ", but the decision is signed by ", true,
                    ", the key the pinned operator key was rotated to"};
        case PinnedKeyCheck::RotatedOut:
            return {"SignedByAnotherKey: ", ", but signed by ", true,
                    ", the pinned public key, already rotated out at this position"};
        case PinnedKeyCheck::DecisionRotatedOut:
            return {"DecisionByAnotherKey: ", ", but the decision is signed by ", true,
                    ", the pinned decision key, already rotated out at this position"};
        case PinnedKeyCheck::OperatorDecisionElsewhere:
            return {"DecisionByOperator: ", ", but the decision is signed by ", true,
                    ", the key the pinned operator key was rotated to"};
        case PinnedKeyCheck::RefusedRotation:
            return {"SignedByAnotherKey: ", ", but signed by ", true, ", the key the producer key rotation at line "};
        case PinnedKeyCheck::DecisionRefusedRotation:
            return {"DecisionByAnotherKey: ", ", but the decision is signed by ", true,
                    ", the key the decision key rotation at line "};
    }
    return {};
}

// ` in session "S" at line N`: where the file shows a key in the operator's role.
void operator_role_text(std::string& out, const OperatorRoleShown& shown) {
    out += " in session ";
    protocol::append_debug_quoted(out, shown.session);
    out += " at line ";
    append_number(out, shown.line);
}

// What follows a key note: where the file shows the signer as the operator's, or which
// rotation would have handed it its role and why that rotation was refused.
void key_note_tail(std::string& out, const ReceiptFinding& finding) {
    // Writes the operator-role place first and then the refused rotation's line number and its
    // chain verdict in diagnostic form. It is only called after a note whose `signer` is true.
    if (finding.operator_role) operator_role_text(out, *finding.operator_role);
    if (const auto& refused = finding.refused_rotation) {
        append_number(out, refused->line);
        out += " would have handed the role on to; that rotation was refused: ";
        protocol::chain_outcome_debug(out, refused->verdict);
    }
}

// What an approver key's line says of the pinned key that covers it.
std::string_view approver_note(ApproverKeyCheck check) {
    // OperatorRotated and OperatorElsewhere share one text. The return after the switch covers
    // values outside the enumerators.
    switch (check) {
        case ApproverKeyCheck::NotPinned: return "not pinned";
        case ApproverKeyCheck::Operator: return "the pinned operator key";
        case ApproverKeyCheck::OperatorRotated:
        case ApproverKeyCheck::OperatorElsewhere: return "a key the pinned operator key was rotated to";
        case ApproverKeyCheck::DecisionPinned: return "the pinned decision key";
        case ApproverKeyCheck::DecisionRotated: return "a key the pinned decision key was rotated to";
    }
    return "not pinned";
}

// "K1", "K2": each key quoted, separated by ", ".
void quoted_keys(std::string& out, const std::vector<std::string>& keys) {
    // Puts ", " only between keys, so an empty list appends nothing and one key appends just that
    // key quoted.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += ", ";
        protocol::append_debug_quoted(out, keys[i]);
    }
}

// When no pinned key covers any of them: "K1", "K2" (approver keys are not pinned); else
// each key with the pinned key that covers it: "K1" (not pinned), "K2" (the pinned decision key).
void approvers_text(std::string& out, const std::vector<ApproverKey>& approvers) {
    // Decided over the whole list before anything is written. If any single approver is covered,
    // every key gets its own parenthesis, including "(not pinned)" ones; only when none is covered
    // does one shared note close the list.
    bool covered = false;
    for (const ApproverKey& approver : approvers) covered = covered || approver.check != ApproverKeyCheck::NotPinned;
    for (std::size_t i = 0; i < approvers.size(); ++i) {
        if (i > 0) out += ", ";
        protocol::append_debug_quoted(out, approvers[i].key);
        if (!covered) continue;
        out.append(" (").append(approver_note(approvers[i].check));
        if (approvers[i].operator_role) operator_role_text(out, *approvers[i].operator_role);
        out += ')';
    }
    if (!covered) out += " (approver keys are not pinned)";
}

void receipt_text(std::string& out, const ReceiptFinding& finding) {
    out += "line ";
    append_number(out, finding.line);
    out += ": ";
    const KeyNote note = key_note(finding.key);
    out += note.failure;
    // The approval prefix is used only when the key note has no failure prefix, so a line never
    // starts with two failure names.
    if (note.failure.empty() && finding.approved_by_operator()) out += "ApprovalByOperator: ";
    out += protocol::verify_outcome_name(finding.verdict);
    if (const auto* valid = std::get_if<protocol::VerifyOutcome::Valid>(&finding.verdict.value)) {
        out += ' ';
        out += protocol::trust_level_text(valid->trust_level);
        // The anchor time is written only inside the Valid branch; a time on any other verdict
        // stays out of the text.
        if (finding.gen_time) {
            out += " anchored ";
            out += *finding.gen_time;
        }
    } else if (const auto detail = protocol::verify_outcome_detail(finding.verdict)) {
        out += ' ';
        protocol::append_debug_quoted(out, *detail);
    }
    // `before` is written even when `signer` is false, which is how OperatorDecision's whole
    // phrase gets onto the line.
    out += note.before;
    if (note.signer) {
        protocol::append_debug_quoted(out, finding.signer);
        out += note.after;
        key_note_tail(out, finding);
    }
    if (!finding.approvers.empty()) {
        out += ", co-signed by approver key(s) ";
        approvers_text(out, finding.approvers);
    }
    out += '\n';
}

// An absent value becomes JSON null rather than an omitted member, so the key is always present.
void string_or_null(json::Writer& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

// Writes a key and then an object, so the caller must be inside an open object.
void operator_role_json(json::Writer& w, const OperatorRoleShown& shown) {
    w.plain_key("operator_key_in");
    w.begin_object();
    w.plain_key("session");
    w.string(shown.session);
    w.plain_key("line");
    w.u64(shown.line);
    w.end_object();
}

// The chain verdict's members, as the protocol lists them, wrapped in an object of their own.
void chain_fault_json(json::Writer& w, const protocol::ChainOutcome& verdict) {
    w.begin_object();
    JsonMembers members(w);
    protocol::chain_outcome_members(verdict, members);
    w.end_object();
}

void string_array(json::Writer& w, const std::vector<std::string>& texts) {
    w.begin_array();
    for (const std::string& text : texts) w.string(text);
    w.end_array();
}

// line, session, seq, verdict, pinned_key and passed are always written; session and seq are null
// when absent. The anchor time goes into the verdict object only when the finding has one.
void receipt_json(json::Writer& w, const ReceiptFinding& finding) {
    w.begin_object();
    w.plain_key("line");
    w.u64(finding.line);
    w.plain_key("session");
    string_or_null(w, finding.session);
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
    // The signer is written for every checked outcome, even those whose text line does not name
    // it; only NotChecked leaves it out.
    if (finding.key != PinnedKeyCheck::NotChecked) {
        w.plain_key("signer");
        w.string(finding.signer);
    }
    if (finding.operator_role) operator_role_json(w, *finding.operator_role);
    if (const auto& refused = finding.refused_rotation) {
        w.plain_key("refused_rotation");
        w.begin_object();
        w.plain_key("line");
        w.u64(refused->line);
        w.plain_key("verdict");
        chain_fault_json(w, refused->verdict);
        w.end_object();
    }
    // "approvers" lists every key. "approvers_pinned" is opened lazily at the first covered
    // approver, so it is absent when none is covered; `covered` also records whether there is an
    // array to close.
    if (!finding.approvers.empty()) {
        w.plain_key("approvers");
        w.begin_array();
        for (const ApproverKey& approver : finding.approvers) w.string(approver.key);
        w.end_array();
        // The approvers a pinned key covers, with the key that covers each.
        bool covered = false;
        for (const ApproverKey& approver : finding.approvers) {
            if (approver.check == ApproverKeyCheck::NotPinned) continue;
            if (!covered) {
                w.plain_key("approvers_pinned");
                w.begin_array();
                covered = true;
            }
            w.begin_object();
            w.plain_key("key");
            w.string(approver.key);
            w.plain_key("pinned_key");
            w.string(approver_key_check_name(approver.check));
            if (approver.operator_role) operator_role_json(w, *approver.operator_role);
            w.end_object();
        }
        if (covered) w.end_array();
    }
    // The pass decision comes from passed(finding), not from the verdict member alone.
    w.plain_key("passed");
    w.boolean(passed(finding));
    w.end_object();
}

// line 3 by "key", and for a rotation the key it hands on to.
void decision_link_text(std::string& out, const DecisionLink& link) {
    out += "line ";
    append_number(out, link.line);
    out += " by ";
    protocol::append_debug_quoted(out, link.signer);
    if (link.rotated_to) {
        out += " (a rotation to ";
        protocol::append_debug_quoted(out, *link.rotated_to);
        out += ')';
    }
}

// rotated_to is omitted, not null, when the link is not a rotation.
void decision_link_json(json::Writer& w, const DecisionLink& link) {
    w.begin_object();
    w.plain_key("line");
    w.u64(link.line);
    w.plain_key("signer");
    w.string(link.signer);
    if (link.rotated_to) {
        w.plain_key("rotated_to");
        w.string(*link.rotated_to);
    }
    w.end_object();
}

// What a note on keys no pinned key covers says around its numbers and keys.
struct UnpinnedNote {
    // Written first, before the count of receipts.
    std::string_view title;
    std::string_view counted;  // after the number of receipts
    std::string_view keys;     // after the number of keys
    // Ends with a newline, so each note is a line of its own.
    std::string_view advice;
};

// With 4 links and keys K1 and K2 this reads `decision key not pinned: 4 decision link(s) signed
// by 2 key(s) that no pinned key covers: "K1", "K2"; run again with --decision-key ...`.
constexpr UnpinnedNote kUnpinnedDecisions{
    "decision key not pinned: ", " decision link(s) signed by ", " key(s) that no pinned key covers: ",
    "; run again with --decision-key FILE (the decision public key in base64, obtained from the operator by another "
    "channel) to check who decided\n"};
constexpr UnpinnedNote kUnpinnedApprovers{
    "approver keys not pinned: ", " L1 or quorum receipt(s) co-signed by ",
    " approver key(s) that no pinned key covers: ",
    "; --decision-key does not cover approvers: compare these keys with the approver roster obtained by another "
    "channel to check who approved\n"};

// What the key signed at the line a late line names.
std::string_view signed_text(SignedAs signed_as) {
    // Approval leaves the switch and shares the final return with any value outside the
    // enumerators.
    switch (signed_as) {
        case SignedAs::Decision: return ": DecisionByOperator: it signed the decision at line ";
        case SignedAs::DecisionKeyRotation: return ": DecisionByOperator: it signed the decision key rotation at line ";
        case SignedAs::Approval: break;
    }
    return ": ApprovalByOperator: it co-signed the receipt at line ";
}

// key "K": DecisionByOperator: it signed the decision at line 3 (session "B") and is the key
// the pinned operator key was rotated to in session "A" at line 10
void shown_later_text(std::string& out, const OperatorRoleShownLater& later) {
    // The only difference between a decision and an approval, apart from the verb, is the trailing
    // " as an approver".
    out += "key ";
    protocol::append_debug_quoted(out, later.key);
    out += signed_text(later.signed_as);
    append_number(out, later.line);
    if (later.session) {
        out += " (session ";
        protocol::append_debug_quoted(out, *later.session);
        out += ')';
    } else {
        out += " (a receipt without a session)";
    }
    if (later.signed_as == SignedAs::Approval) out += " as an approver";
    out += " and is the key the pinned operator key was rotated to";
    operator_role_text(out, later.shown);
    out += '\n';
}

// pinned_key reuses the names of the Elsewhere cases from the per-receipt enums, so a later-shown
// key is named the same way as on a receipt line.
void shown_later_json(json::Writer& w, const OperatorRoleShownLater& later) {
    w.begin_object();
    w.plain_key("key");
    w.string(later.key);
    w.plain_key("pinned_key");
    w.string(later.signed_as == SignedAs::Approval ? approver_key_check_name(ApproverKeyCheck::OperatorElsewhere)
                            : pinned_key_check_name(PinnedKeyCheck::OperatorDecisionElsewhere));
    w.plain_key("line");
    w.u64(later.line);
    w.plain_key("session");
    string_or_null(w, later.session);
    operator_role_json(w, later.shown);
    w.end_object();
}

// The counts come from `unpinned`; the words around them come from `note`, so one function serves
// both notes.
void unpinned_text(std::string& out, const UnpinnedKeys& unpinned, const UnpinnedNote& note) {
    out += note.title;
    append_number(out, unpinned.receipts);
    out += note.counted;
    append_number(out, unpinned.keys.size());
    out += note.keys;
    quoted_keys(out, unpinned.keys);
    out += note.advice;
}

// "name": {"<count_name>": n, "keys": [...]}
void unpinned_json(json::Writer& w, const char* name, const char* count_name, const UnpinnedKeys& unpinned) {
    // count_name is "links" for decisions and "receipts" for approvers, as the JSON layout in the
    // header gives.
    w.plain_key(name);
    w.begin_object();
    w.plain_key(count_name);
    w.u64(unpinned.receipts);
    w.plain_key("keys");
    string_array(w, unpinned.keys);
    w.end_object();
}

}  // namespace

// begun_ makes repeated calls harmless. In JSON it also ensures that finish() finds an open
// receipts array even when no receipt was reported; in text nothing is opened.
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

// Every value is gathered from the verification before either form is written, so both forms use
// the same sessions and exit code.
void VerificationReport::finish(const ReceiptsVerification& verification) {
    begin();
    const std::vector<SessionFinding> sessions = verification.sessions();
    const VerifyExit exit = verification.exit_code();
    const UnpinnedKeys unpinned = verification.unpinned_decisions();
    const UnpinnedKeys approvers = verification.unpinned_approvers();
    const std::vector<OperatorRoleShownLater> later = verification.operator_roles_shown_later();
    if (form_ == Form::Json) {
        // Closes the receipts array that begin() opened.
        writer_.end_array();
        writer_.plain_key("sessions");
        writer_.begin_array();
        for (const SessionFinding& session : sessions) {
            writer_.begin_object();
            writer_.plain_key("session");
            writer_.string(session.session);
            writer_.plain_key("verdict");
            chain_fault_json(writer_, session.verdict);
            writer_.plain_key("faults");
            writer_.begin_array();
            for (const ChainFault& fault : session.faults) {
                writer_.begin_object();
                writer_.plain_key("line");
                writer_.u64(fault.line);
                writer_.plain_key("verdict");
                chain_fault_json(writer_, fault.verdict);
                writer_.end_object();
            }
            writer_.end_array();
            // Written only when non-empty, unlike "faults", which is always present even when
            // empty.
            if (!session.decision_keys_without_rotation.empty()) {
                writer_.plain_key("decision_keys_without_rotation");
                writer_.begin_array();
                for (const DecisionLink& link : session.decision_keys_without_rotation)
                    decision_link_json(writer_, link);
                writer_.end_array();
            }
            writer_.end_object();
        }
        writer_.end_array();
        if (!later.empty()) {
            writer_.plain_key("operator_keys_in_other_roles");
            writer_.begin_array();
            for (const OperatorRoleShownLater& shown : later) shown_later_json(writer_, shown);
            writer_.end_array();
        }
        // A count of zero leaves the member out entirely.
        if (unpinned.receipts > 0) unpinned_json(writer_, "decision_key_not_pinned", "links", unpinned);
        if (approvers.receipts > 0) unpinned_json(writer_, "approver_keys_not_pinned", "receipts", approvers);
        writer_.plain_key("receipts_read");
        writer_.u64(verification.receipts());
        writer_.plain_key("receipts_sha256");
        writer_.string(verification.sha256_hex());
        writer_.plain_key("exit_code");
        writer_.u64(static_cast<std::uint64_t>(exit));
        writer_.end_object();
        // The JSON document ends with one newline.
        out_ += '\n';
        return;
    }
    // Counts the sessions that have no fault, for the summary's "intact" figure.
    std::uint64_t intact = 0;
    for (const SessionFinding& session : sessions) {
        bool first = true;
        for (const ChainFault& fault : session.faults) {
            out_ += "session ";
            protocol::append_debug_quoted(out_, session.session);
            out_ += first ? ": " : ": also ";
            protocol::chain_outcome_debug(out_, fault.verdict);
            out_ += " at line ";
            append_number(out_, fault.line);
            out_ += '\n';
            first = false;
        }
        // Only a session with no fault gets a line showing its chain verdict, and only such
        // sessions count as intact.
        if (session.faults.empty()) {
            out_ += "session ";
            protocol::append_debug_quoted(out_, session.session);
            out_ += ": ";
            protocol::chain_outcome_debug(out_, session.verdict);
            out_ += '\n';
            ++intact;
        }
        if (!session.decision_keys_without_rotation.empty()) {
            out_ += "session ";
            protocol::append_debug_quoted(out_, session.session);
            out_ += ": decision key changed with no decision key rotation handing it on: ";
            for (std::size_t i = 0; i < session.decision_keys_without_rotation.size(); ++i) {
                if (i > 0) out_ += ", ";
                decision_link_text(out_, session.decision_keys_without_rotation[i]);
            }
            out_ += '\n';
        }
    }
    // These lines come after every session's lines and before the receipts-file line.
    for (const OperatorRoleShownLater& shown : later) shown_later_text(out_, shown);
    out_ += "receipts file: ";
    append_number(out_, verification.receipts());
    out_ += " receipt(s) read, SHA-256 ";
    out_ += verification.sha256_hex();
    out_ += '\n';
    if (unpinned.receipts > 0) unpinned_text(out_, unpinned, kUnpinnedDecisions);
    if (approvers.receipts > 0) unpinned_text(out_, approvers, kUnpinnedApprovers);
    // For example `summary: 5 receipt(s), 4 verified; 2 session chain(s), 1 intact; 1 receipt(s)
    // without a session; exit 1 (invalid)`.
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
