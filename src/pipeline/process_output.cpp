/*
 * Writes a ProcessOutput as one compact JSON object. OutcomeWriter is visited on the variant, and
 * each case writes "status" before anything else. The receipt gets its "receipt" key here. An
 * empty commitment or sidecar is left out rather than written as null.
 */
#include "pipeline/process_output.hpp"

#include "json/writer.hpp"

namespace ozra::pipeline {
namespace {

void write_status(json::Writer& w, std::string_view status) {
    w.key("status");
    w.string(status);
}

void write_receipt(json::Writer& w, const records::ActionReceipt& receipt) {
    w.key("receipt");
    records::write_action_receipt_json(w, receipt);
}

void write_commitment(json::Writer& w, const std::optional<protocol::SignedCommitment>& commitment) {
    // write_commitment_entry writes its own member key, unlike write_receipt, which writes
    // "receipt" first.
    if (commitment) protocol::write_commitment_entry(w, *commitment);
}

void write_sidecar(json::Writer& w, const std::optional<protocol::RevealSidecar>& sidecar) {
    if (sidecar) json::write_member(w, "sidecar", *sidecar);
}

struct OutcomeWriter {
    json::Writer& w;

    void operator()(const ProcessOutput::Allowed& allowed) const {
        write_status(w, "allowed");
        write_receipt(w, allowed.receipt);
        write_commitment(w, allowed.commitment);
        write_sidecar(w, allowed.sidecar);
    }
    void operator()(const ProcessOutput::Blocked& blocked) const {
        write_status(w, "blocked");
        w.key("rule_id");
        w.string(blocked.rule_id);
        w.key("reason");
        w.string(blocked.reason);
    }
    void operator()(const ProcessOutput::Suspended& suspended) const {
        write_status(w, "suspended");
        json::write_member(w, "ticket", suspended.ticket);
        write_receipt(w, suspended.receipt);
        write_commitment(w, suspended.commitment);
        write_sidecar(w, suspended.sidecar);
    }
};

}  // namespace

std::string write_process_outcome_json(const ProcessOutput& output) {
    std::string out;
    // This is only a starting size; the string grows as needed for larger receipts.
    out.reserve(4096);
    json::Writer w(out);
    w.begin_object();
    // The object is already open, so "status" becomes its first member whichever case is held.
    std::visit(OutcomeWriter{w}, output.value);
    w.end_object();
    return out;
}

}  // namespace ozra::pipeline
