/*
 * Holds the module's single table of Python-callable functions and two helpers that read one row
 * of it. Each FunctionSpec row pairs a Python name with its ordered parameters, each a Kind and a
 * Default, along with a no-argument flag, the docstring body and the C++ entry that receives the
 * bound Args. required() and docstring() both derive their results from the same parameter list,
 * so one row is the single source for the count of mandatory arguments and for the signature text
 * Python shows. function_table() builds the rows once and hands out the same vector on every call.
 */
#include "registry.hpp"

#include "entries.hpp"

namespace ozra::py {

// Counts the leading run of parameters without a default, that is, the parameters a caller must
// supply before the defaults begin. The loop stops at the first defaulted parameter, so a Required
// one placed after it would not be counted. Every row in the table below keeps its defaults at the
// end, so there the result equals the number of Required parameters. Example: process_sweep lists
// project_root, session_id and now as Required, then reason with Default::Timeout and
// unattended_consent with Default::False, giving 3.
std::size_t FunctionSpec::required() const {
    // n is also the index of the next parameter checked. The bound test comes first, so a row
    // whose parameters are all required, like redact_commit, ends at params.size() = 3 without
    // reading past the end, and an empty list gives 0.
    std::size_t n = 0;
    while (n < params.size() && params[n].fallback == Default::Required) ++n;
    return n;
}

// Builds the docstring in the form CPython reads a signature from. A first line name(...) followed
// by a line holding only "--" and a blank line becomes the function's __text_signature__, which
// inspect.signature and help() show, and the rest becomes the visible __doc__. Only names and
// defaults appear in the head; a parameter's Kind never does. For redact_commit this yields
// "redact_commit(fields_json, field_paths, salts)" and then the separator and its doc text.
std::string FunctionSpec::docstring() const {
    // name must not be null, since a std::string is built from it; every row supplies a string
    // literal.
    std::string head = std::string(name) + "(";
    // The separator goes before each parameter except the first, so a one-parameter row such as
    // load_key gives "load_key(path)" and a no-argument row such as generate_key gives
    // "generate_key()".
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) head += ", ";
        head += params[i].name;
        // Each default is written as Python source, so the signature still parses as Python: None,
        // False, and "timeout" with its quotes. process_sweep therefore shows reason="timeout",
        // unattended_consent=False at the end of its head.
        switch (params[i].fallback) {
            // A required parameter gets no "=" suffix.
            case Default::Required: break;
            case Default::None: head += "=None"; break;
            case Default::False: head += "=False"; break;
            // An enumerator without a case here adds no default text to the signature.
            case Default::Timeout: head += "=\"timeout\""; break;
        }
    }
    // doc is appended unchanged, so its own line breaks, such as the blank lines inside
    // verify_commitment's text, carry through into __doc__.
    return head + ")\n--\n\n" + doc;
}

namespace {

using K = Kind;
// opt is Default::None. Written as the third field of a parameter, it lets Python omit that
// argument, and docstring() shows it as =None. K is only a shorter spelling of Kind for the table
// rows.
constexpr Default opt = Default::None;

}  // namespace

// Built on the first call as a function-local static, which C++ initializes once even under
// concurrent first calls. It is returned by reference, so every caller shares one vector rather
// than copying its specs.
const std::vector<FunctionSpec>& function_table() {
    // Rows are in registration order, and within a row the parameters are listed in the order
    // docstring() prints them. The table holds 45 rows, the value of kFunctionCount. Only
    // generate_key and catalog_action_verbs set no_args, and both have empty parameter lists.
    // Every other row is false even when, as in taxonomy_hash, all its parameters have defaults.
    // Each name and doc is a string literal, so the const char* fields stay valid for the life of
    // the program.
    static const std::vector<FunctionSpec> table = {
        {"key_from_seed", {{"seed32", K::Bytes}}, false,
         "Construct a `KeyHandle` from a 32-byte seed.\n"
         "\n"
         "This is the PREFERRED constructor at the FFI boundary: it is deterministic\n"
         "so the zero-seed golden vector (pubkey `O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=`)\n"
         "can be reproduced from Python.",
         key_from_seed_entry},
        {"generate_key", {}, true, "Generate a fresh random `KeyHandle` from OS entropy.", generate_key_entry},
        {"load_key", {{"path", K::Str}}, false, "Load a `KeyHandle` from a 32-byte seed file on disk.", load_key_entry},
        {"blake3_hash", {{"data", K::Bytes}}, false,
         "Return the BLAKE3 digest of `data` as 64 lowercase hexadecimal digits.", blake3_hash_entry},
        {"action_canonical_bytes", {{"content_json", K::Bytes}}, false,
         "Return the RFC 8785 canonical bytes of an action content, without `action_hash`.",
         action_canonical_bytes_entry},
        {"action_content_hash", {{"content_json", K::Bytes}}, false,
         "Return the action hash of an action content: BLAKE3 of its canonical bytes, as hex.",
         action_content_hash_entry},
        {"raw_canonical_jcs", {{"value_json", K::Str}}, false,
         "Return the RFC 8785 canonical bytes of any JSON value.", raw_canonical_jcs_entry},
        {"verify_action_receipt", {{"receipt_json", K::Bytes}}, false,
         "Verify one action receipt offline and return its verdict as a dict.", verify_action_receipt_entry},
        {"verify_action_receipt_rederiving", {{"receipt_json", K::Bytes}, {"taxonomy_src", K::Bytes, opt}}, false,
         "Verify a receipt and re-derive its classification from its signed facts.\n"
         "\n"
         "`taxonomy_src` None selects the built-in taxonomy. Returns the same dict as\n"
         "`verify_action_receipt`, extended with the \"ClassificationMismatch\" and\n"
         "\"TaxonomyUnavailable\" outcomes.",
         verify_action_receipt_rederiving_entry},
        {"verify_action_receipt_chain", {{"chain_json", K::Bytes}}, false,
         "Verify a JSON array of receipts as one hash chain and return the verdict as a dict.",
         verify_action_receipt_chain_entry},
        {"verify_lifecycle_receipt", {{"receipt_json", K::Bytes}}, false,
         "Verify one receipt of any lifecycle kind and return its verdict as a dict.",
         verify_lifecycle_receipt_entry},
        {"verify_session_chain", {{"chain_json", K::Bytes}}, false,
         "Verify a session chain of lifecycle receipts and return the verdict as a dict.",
         verify_session_chain_entry},
        {"verify_session_chain_with_rotation",
         {{"chain_json", K::Bytes}, {"producer_root", K::Str}, {"decision_root", K::Str, opt}}, false,
         "Verify a session chain whose signing keys may rotate, from the given root keys.",
         verify_session_chain_with_rotation_entry},
        {"link_hash", {{"content_json", K::Bytes}}, false,
         "Return the chain-link hash of an action content as 64 hexadecimal digits.", link_hash_entry},
        {"verify_approval_token",
         {{"token", K::Bytes},
          {"action_canonical_bytes_arg", K::Bytes},
          {"now_unix_secs", K::U64},
          {"seen_nonces", K::BytesList},
          {"required_scope", K::Str},
          {"required_decision", K::Str},
          {"registered_pubkeys_b64", K::StrList}},
         false, "Verify an approver's signed approval token; return its fields as a dict.",
         verify_approval_token_entry},
        {"verify_delegation",
         {{"wire", K::Bytes},
          {"registered_operator_key", K::Bytes},
          {"action_hash", K::Bytes},
          {"approval_token", K::Bytes},
          {"required_scope", K::Str},
          {"required_decision", K::Str},
          {"now_unix_secs", K::U64}},
         false, "Verify an operator's delegation envelope and its human co-sign; return its fields as a dict.",
         verify_delegation_entry},
        {"verify_commitment",
         {{"envelope_bytes", K::Bytes},
          {"operator_pubkey_b64", K::Str},
          {"detached_sig_b64", K::Str},
          {"claimed_signer_fpr", K::Str}},
         false, "Verify a commitment envelope and its detached Ed25519 signature offline.\n\n"
         "Returns a new dict with \"kind\" (\"Valid\", \"InvalidSignature\", \"FingerprintMismatch\",\n"
         "\"WrongAlgorithm\" or \"Malformed\") and \"signer_fpr\" (the recomputed commitment\n"
         "fingerprint when valid, else \"\"). Every fault of the envelope, key, signature or\n"
         "claimed fingerprint is a verdict; only an argument of the wrong type raises TypeError.",
         verify_commitment_entry},
        {"commitment_envelope_canonical_bytes", {{"envelope_json", K::Bytes}}, false,
         "Return the RFC 8785 canonical bytes of a commitment envelope: exactly the bytes that\n"
         "follow the commitment domain tag in the message the operator signs.\n\n"
         "Accepts the object form (any member order, null for an absent optional member) and\n"
         "the twelve-element array form. Raises OzraCanonicalizeError when the envelope cannot\n"
         "be read (\"parse CommitmentEnvelope: \" and the reader's message) or canonicalized.",
         commitment_envelope_canonical_bytes_entry},
        {"commitment_fingerprint", {{"pubkey_b64", K::Str}}, false,
         "Return the commitment fingerprint of a base64 Ed25519 public key: BLAKE3 of its\n"
         "32 bytes as 64 lowercase hexadecimal digits.\n\n"
         "Raises ValueError when the text is not base64 of exactly 32 bytes.",
         commitment_fingerprint_entry},
        {"signer_fingerprint", {{"pubkey_b64", K::Str}}, false,
         "Return the signer fingerprint of a base64 Ed25519 public key: \"ozra:\" and the first\n"
         "32 hexadecimal digits of its commitment fingerprint.\n\n"
         "Returns None when the text is not base64 of exactly 32 bytes.",
         signer_fingerprint_entry},
        {"redact_destructive", {{"fields_json", K::Bytes}, {"field_paths", K::StrList}}, false,
         "Remove the given fields for good; return the fields and the redaction record.",
         redact_destructive_entry},
        {"redact_commit", {{"fields_json", K::Bytes}, {"field_paths", K::StrList}, {"salts", K::BytesList}}, false,
         "Replace the given fields by salted commitments; return fields, record and reveals.",
         redact_commit_entry},
        {"verify_reveal", {{"reveal_json", K::Bytes}, {"marker_json", K::Bytes}}, false,
         "Check that a revealed field value matches its redaction marker.", verify_reveal_entry},
        {"sign_action_content", {{"key", K::Key}, {"content_json", K::Bytes}}, false,
         "Sign an action content with the operator key; return the receipt as compact JSON bytes.\n\n"
         "The content's agent_identity becomes the key's public key and its action_hash is\n"
         "recomputed; nothing else is changed. Raises OzraCanonicalizeError when content_json\n"
         "is not a valid action content.",
         sign_action_content_entry},
        {"cosign_approval",
         {{"approver_key", K::Key}, {"receipt_json", K::Bytes}, {"approver_record_json", K::Bytes}}, false,
         "Co-sign a receipt as an approver; return the updated receipt JSON.", cosign_approval_entry},
        {"cosign_approval_detached",
         {{"receipt_json", K::Bytes},
          {"approver_record_json", K::Bytes},
          {"approver_pubkey_b64", K::Str},
          {"detached_sig_b64", K::Str}},
         false, "Attach an approver's detached co-signature to a receipt; return the updated receipt JSON.",
         cosign_approval_detached_entry},
        {"assemble_l1_from_parts",
         {{"operator_key", K::Key},
          {"suspended_content_json", K::Bytes},
          {"approver_record_json", K::Bytes},
          {"approver_pubkey_b64", K::Str},
          {"detached_sig_b64", K::Str},
          {"relayed_anchor_json", K::Bytes, opt},
          {"chain_head", K::Str, opt}},
         false, "Assemble an approver-co-signed receipt from a suspended content and its parts.",
         assemble_l1_from_parts_entry},
        {"assemble_quorum_from_parts",
         {{"operator_key", K::Key},
          {"suspended_content_json", K::Bytes},
          {"threshold", K::U32},
          {"roster_json", K::Bytes},
          {"parts_json", K::Bytes},
          {"chain_head", K::Str, opt}},
         false, "Assemble a k-of-n quorum receipt from a suspended content and its approvers' parts.",
         assemble_quorum_from_parts_entry},
        {"l1_cosign_payload", {{"suspended_content_json", K::Bytes}, {"approver_record_json", K::Bytes}}, false,
         "Return the bytes an approver signs to co-sign a suspended action.", l1_cosign_payload_entry},
        {"quorum_cosign_payload",
         {{"suspended_content_json", K::Bytes},
          {"threshold", K::U32},
          {"roster_json", K::Bytes},
          {"approver_record_json", K::Bytes}},
         false, "Return the bytes one quorum approver signs.", quorum_cosign_payload_entry},
        {"taxonomy_hash", {{"taxonomy_src", K::Bytes, opt}}, false,
         "Return the BLAKE3 hash of the built-in or the given taxonomy; None selects the built-in one.",
         taxonomy_hash_entry},
        {"is_destructive", {{"coarse_verb", K::Str}}, false,
         "Return True when the coarse verb is delete, payment or account_change.", is_destructive_entry},
        {"classify", {{"observed_facts_json", K::Bytes}, {"taxonomy_src", K::Bytes, opt}}, false,
         "Classify an action's signal hints; return resource_class, effect, egress, observability and "
         "coarse_verb.",
         classify_entry},
        {"catalog_action_verbs", {}, true,
         "Return the fine-grained action catalog as a dict from action id to coarse verb.",
         catalog_action_verbs_entry},
        {"init_identity", {{"project_root", K::Str}}, false,
         "Mint the project's operator identity once; return its base64 public key.", init_identity_entry},
        {"process", {{"process_input_json", K::Bytes}, {"project_root", K::Str}}, false,
         "Record one agent action end to end; return the outcome JSON.", process_entry},
        {"process_suspend",
         {{"process_input_json", K::Bytes},
          {"project_root", K::Str},
          {"session_id", K::Str},
          {"sla", K::Str},
          {"expires_at", K::Str},
          {"on_timeout", K::Str},
          {"context_scheme", K::Str},
          {"context_blob", K::Bytes},
          {"tool_version_hash", K::Str, opt}},
         false, "Suspend an action for a human decision; return the resume token JSON.", process_suspend_entry},
        {"process_resume",
         {{"process_input_json", K::Bytes},
          {"project_root", K::Str},
          {"session_id", K::Str},
          {"presented_token", K::Str},
          {"context_blob", K::Bytes}},
         false, "Resume a suspended action exactly once; return the resume decision JSON.", process_resume_entry},
        {"process_sweep",
         {{"project_root", K::Str},
          {"session_id", K::Str},
          {"now", K::Str},
          {"reason", K::Str, Default::Timeout},
          {"unattended_consent", K::Bool, Default::False}},
         false, "Decide a suspended action whose deadline has passed; return the outcome as a dict.",
         process_sweep_entry},
        {"process_append_decision",
         {{"project_root", K::Str},
          {"session_id", K::Str},
          {"kind", K::Str},
          {"reason", K::Str, opt},
          {"decided_at", K::Str, opt}},
         false, "Append a decision link to a session chain.", process_append_decision_entry},
        {"process_read_chain_head", {{"project_root", K::Str}, {"session_id", K::Str}}, false,
         "Return the kind of a session chain's last link, or None.", process_read_chain_head_entry},
        {"parse_policy", {{"toml_src", K::Str}}, false,
         "Load a policy text exactly as `process` loads ozra.toml, and return None when it loads.\n"
         "\n"
         "A deploy-time check: a policy that the pipeline would refuse is refused here before\n"
         "it is adopted. Raises OzraPolicyParseError (TOML syntax or schema; the TOML reader's\n"
         "text) or OzraPolicyFloorBypass (an allow rule that the dangerous-lane floor refuses;\n"
         "the floor's sentence), both subclasses of OzraPolicyError.",
         parse_policy_entry},
        {"evaluate_policy_batch", {{"toml_src", K::Str}, {"actions_json", K::Str}}, false,
         "Replay a JSON array of captured actions against a policy text.\n"
         "\n"
         "Returns one dict {\"decision_path\": ..., \"rule_id\": ...} per readable action, in\n"
         "array order, after the rules, the deny-unknown default and the run-time floors.\n"
         "Elements that do not read as an action detail are skipped silently, so that one\n"
         "malformed record cannot abort a replay. The policy is loaded as by parse_policy and\n"
         "raises the same exceptions; an actions_json that is not a JSON array raises\n"
         "OzraPolicyParseError.",
         evaluate_policy_batch_entry},
        {"evidence_bundle_tar",
         {{"receipts_jsonl", K::Str},
          {"operator_pubkey_b64", K::Str},
          {"verifier_bin", K::Bytes, opt},
          {"checkpoints", K::StrList, opt},
          {"log_public_key", K::Str, opt},
          {"witness_keys", K::StrList, opt},
          {"rekor_proof", K::Str, opt},
          {"ots_proofs", K::Object, opt},
          {"attachments", K::Object, opt},
          {"affidavit", K::Object, opt},
          {"compliance_report", K::Str, opt}},
         false, "Build a deterministic, offline-verifiable evidence archive of receipts.",
         evidence_bundle_tar_entry},
        {"build_compliance_report",
         {{"receipts_jsonl", K::Str},
          {"audit_chain_verified", K::Bool, Default::False},
          {"receipt_chain_verified", K::Bool, Default::False},
          {"replay_cassette_present", K::Bool, Default::False}},
         false, "Grade receipts against the built-in control catalogue; return the report JSON.",
         build_compliance_report_entry},
    };
    // The reference stays valid until program exit, so callers may keep pointers into the rows,
    // such as a name or doc, without copying them.
    return table;
}

}  // namespace ozra::py
