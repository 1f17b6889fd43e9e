/*
 * Declares the entry function of every module function under one shared signature: each takes the
 * bound arguments of a call and returns either a new Python object or a Failure. The macro that
 * writes the signature is removed at the end, so it does not leak into any code that includes this
 * header.
 */
#pragma once
// Entry points of the module functions, one family per file.
#include "args.hpp"

namespace ozra::py {

// Token pasting gives each entry its name. For example, OZRA_ENTRY(process) declares `Outcome<Ref>
// process_entry(const Args& args)`, which must match the spelling of the definition, as
// blake3_hash_entry does.
#define OZRA_ENTRY(name) Outcome<Ref> name##_entry(const Args& args)

// Keys.
OZRA_ENTRY(key_from_seed);
OZRA_ENTRY(generate_key);
OZRA_ENTRY(load_key);
OZRA_ENTRY(init_identity);
// Hashing and canonical bytes.
OZRA_ENTRY(blake3_hash);
OZRA_ENTRY(action_canonical_bytes);
OZRA_ENTRY(action_content_hash);
OZRA_ENTRY(raw_canonical_jcs);
OZRA_ENTRY(link_hash);
// Verification.
OZRA_ENTRY(verify_action_receipt);
OZRA_ENTRY(verify_action_receipt_rederiving);
OZRA_ENTRY(verify_action_receipt_chain);
OZRA_ENTRY(verify_lifecycle_receipt);
OZRA_ENTRY(verify_session_chain);
OZRA_ENTRY(verify_session_chain_with_rotation);
// Tokens, delegations, commitments.
OZRA_ENTRY(verify_approval_token);
OZRA_ENTRY(verify_delegation);
OZRA_ENTRY(verify_commitment);
OZRA_ENTRY(commitment_envelope_canonical_bytes);
OZRA_ENTRY(commitment_fingerprint);
OZRA_ENTRY(signer_fingerprint);
// Redaction.
OZRA_ENTRY(redact_destructive);
OZRA_ENTRY(redact_commit);
OZRA_ENTRY(verify_reveal);
// Signing and assembly.
OZRA_ENTRY(sign_action_content);
OZRA_ENTRY(cosign_approval);
OZRA_ENTRY(cosign_approval_detached);
OZRA_ENTRY(assemble_l1_from_parts);
OZRA_ENTRY(assemble_quorum_from_parts);
OZRA_ENTRY(l1_cosign_payload);
OZRA_ENTRY(quorum_cosign_payload);
// Classification.
OZRA_ENTRY(taxonomy_hash);
OZRA_ENTRY(is_destructive);
OZRA_ENTRY(classify);
OZRA_ENTRY(catalog_action_verbs);
// Pipeline.
OZRA_ENTRY(process);
OZRA_ENTRY(process_suspend);
OZRA_ENTRY(process_resume);
OZRA_ENTRY(process_sweep);
OZRA_ENTRY(process_append_decision);
OZRA_ENTRY(process_read_chain_head);
// Policy.
OZRA_ENTRY(parse_policy);
OZRA_ENTRY(evaluate_policy_batch);
// Evidence.
OZRA_ENTRY(evidence_bundle_tar);
OZRA_ENTRY(build_compliance_report);

#undef OZRA_ENTRY

}  // namespace ozra::py
