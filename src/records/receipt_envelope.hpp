#pragma once
// The JSON envelope of an action receipt: the receipt algorithm, the signed content, the
// signatures over that content and any transparency-log proofs. Nothing here is signed or
// hashed as laid out: signatures cover the content's canonical bytes, so the envelope may
// be written compact or indented and read with its members in any order.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "platform/bytes.hpp"
#include "records/action_content.hpp"

namespace ozra::records {

// One signer's signature over the content. The reader imposes no form on any member;
// verification judges them. The validity texts are carried through, never interpreted.
struct SignatureEntry {
    std::string algorithm;  // "Ed25519" for the system's own entries
    std::string key_id;     // "operator" or "approver" for the system's own entries
    std::string public_key;
    std::string signature;
    std::optional<std::string> valid_from;
    std::optional<std::string> valid_until;

    friend bool operator==(const SignatureEntry&, const SignatureEntry&) = default;
};

// A witness's co-signature on a log checkpoint.
struct Cosignature {
    std::string witness_key;
    std::string signature;

    friend bool operator==(const Cosignature&, const Cosignature&) = default;
};

// A transparency-log inclusion proof. Carried through unchanged: nothing in the system
// fills, reads or checks one.
struct TransparencyProof {
    std::string log_id;
    std::uint64_t leaf_index = 0;
    std::vector<std::string> inclusion_proof;
    std::optional<std::string> org_root;
    std::optional<std::uint64_t> org_tree_size;
    std::optional<std::uint64_t> epoch;
    std::optional<std::string> org_id;
    std::optional<std::uint64_t> top_leaf_index;
    std::vector<std::string> top_inclusion_proof;
    std::string checkpoint;
    std::vector<Cosignature> cosignatures;

    friend bool operator==(const TransparencyProof&, const TransparencyProof&) = default;
};

struct ActionReceipt {
    std::string alg;
    ActionContent content;
    std::vector<SignatureEntry> signatures;  // the operator's entry first
    std::vector<TransparencyProof> transparency;

    friend bool operator==(const ActionReceipt&, const ActionReceipt&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto schema<records::SignatureEntry> = record<records::SignatureEntry>(
    "SignatureEntry", required("algorithm", &records::SignatureEntry::algorithm),
    required("key_id", &records::SignatureEntry::key_id), required("public_key", &records::SignatureEntry::public_key),
    required("signature", &records::SignatureEntry::signature),
    optional("valid_from", &records::SignatureEntry::valid_from),
    optional("valid_until", &records::SignatureEntry::valid_until));

template <>
inline constexpr auto schema<records::Cosignature> =
    record<records::Cosignature>("Cosignature", required("witness_key", &records::Cosignature::witness_key),
                                 required("signature", &records::Cosignature::signature));

template <>
inline constexpr auto schema<records::TransparencyProof> = record<records::TransparencyProof>(
    "TransparencyProof", required("log_id", &records::TransparencyProof::log_id),
    required("leaf_index", &records::TransparencyProof::leaf_index),
    required("inclusion_proof", &records::TransparencyProof::inclusion_proof),
    optional("org_root", &records::TransparencyProof::org_root),
    optional("org_tree_size", &records::TransparencyProof::org_tree_size),
    optional("epoch", &records::TransparencyProof::epoch), optional("org_id", &records::TransparencyProof::org_id),
    optional("top_leaf_index", &records::TransparencyProof::top_leaf_index),
    defaulted("top_inclusion_proof", &records::TransparencyProof::top_inclusion_proof).omit_when_default(),
    required("checkpoint", &records::TransparencyProof::checkpoint),
    defaulted("cosignatures", &records::TransparencyProof::cosignatures).omit_when_default());

template <>
inline constexpr auto schema<records::ActionReceipt> =
    record<records::ActionReceipt>("ActionReceipt", required("alg", &records::ActionReceipt::alg),
                                   required("content", &records::ActionReceipt::content),
                                   required("signatures", &records::ActionReceipt::signatures),
                                   defaulted("transparency", &records::ActionReceipt::transparency).omit_when_default())
        .refuse_unknown_keys();

}  // namespace ozra::json

namespace ozra::records {

// One receipt as a whole document, whitespace around it allowed. From text the system
// wrote (a chain-file line), or from bytes whose strings must hold valid UTF-8.
inline std::expected<ActionReceipt, json::Error> read_action_receipt_text(std::string_view text) {
    return json::read_text<ActionReceipt>(text);
}
inline std::expected<ActionReceipt, json::Error> read_action_receipt_json(std::span<const std::uint8_t> bytes) {
    return json::read_bytes<ActionReceipt>(bytes);
}

// A JSON array of receipts as a whole document; [] gives an empty list.
inline std::expected<std::vector<ActionReceipt>, json::Error> read_action_receipt_list_json(
    std::span<const std::uint8_t> bytes) {
    return json::read_bytes<std::vector<ActionReceipt>>(bytes);
}

// The same array, each receipt handed to `each(const ActionReceipt&)` as soon as it is read
// and dropped after it, so that a long chain is never held whole. Errors are those of the
// list reader; receipts handed over before an error count for nothing.
template <class Each>
json::Status for_each_action_receipt_json(std::span<const std::uint8_t> bytes, Each&& each) {
    json::Reader r(platform::as_text(bytes), json::Input::Bytes);
    json::Status st = json::read_elements(r, [&each](json::Reader& at) -> json::Status {
        ActionReceipt receipt{};
        if (json::Status read = json::codec<ActionReceipt>::read(at, receipt); !read) return read;
        each(static_cast<const ActionReceipt&>(receipt));
        return {};
    });
    return r.finish_document(std::move(st));
}

// A pending receipt inside a larger document: null is none.
inline std::expected<std::optional<ActionReceipt>, json::Error> read_optional_action_receipt(json::Reader& reader) {
    return json::read<std::optional<ActionReceipt>>(reader);
}

// Compact: into an enclosing document, or as new bytes. Both give identical bytes.
inline void write_action_receipt_json(json::Writer& writer, const ActionReceipt& receipt) {
    json::codec<ActionReceipt>::write(writer, receipt);
}
// `expected` is the length it is about to have, where the caller knows it roughly.
inline std::string write_action_receipt_json(const ActionReceipt& receipt, std::size_t expected = 2048) {
    std::string out;
    out.reserve(expected);  // written without regrowing
    json::write(out, receipt);
    return out;
}

// The indented layout of the session cursor's pending receipt, the value at `depth`.
inline void write_action_receipt_pretty(std::string& out, const ActionReceipt& receipt, std::size_t depth) {
    json::write_pretty(out, receipt, depth);
}

}  // namespace ozra::records
