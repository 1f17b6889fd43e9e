/*
 * Supplies two JSON texts of one action content that the hash and record tests parse, write back
 * and compare with the writer's output byte for byte, so each text must keep exactly the writer's
 * member order, escaping and number spelling. Tests also edit copies of these texts by position:
 * several insert members just before the last character, which is the closing brace, and one
 * replaces kMinimal's action object by its exact spelling, so reformatting either text breaks
 * those edits.
 */
#pragma once
// Action contents shared by the content tests: one with only its required members (every
// text empty) and one with every member set, both in written form (declaration order, no
// null at the top level, no false flag, no empty optional list), compact.
#include <string>

namespace content_fixtures {

// Holds the seven members a content cannot lack, with verb llm_call, decision_path allow and trust
// level L0; the empty action_hash is still written, and the tests that append members rely on the
// text ending in the content's own closing brace.
inline const std::string kMinimal =
    R"({"action_version":"","captured_at":"","agent_identity":"","action":{"verb":"llm_call","tool_name":"",)"
    R"("workflow":"","account":"","fields":{}},"policy":{"rule_id":"","rule_display":"","matched_conditions":[],)"
    R"("decision_path":"allow"},"trust_level":"L0","action_hash":""})";

// Sets every optional member and puts edge values where readers and hashers must be exact:
// 18446744073709551615, the largest u64, as amount_minor and seq, the smallest i64 in fields.a,
// 9007199254740993 (2^53 + 1) as fields.big, and 4294967295 as duration_ms. The spellings 1e+16,
// 1.0, -0.0, 0.00001 and 1e-6 are how the writer prints those doubles. The action_hash and
// time_anchor inside fields check that the hashes drop only top-level members of those names, and
// element 11 of fields.a is the object the clone test edits.
inline const std::string kFull =
    R"({"action_version":"ozra-action/2.0","captured_at":"2025-01-02T03:04:05Z",)"
    R"("agent_identity":"O2onvM62pC1io6jQKm8Nc2UyFXcd4kOmOsBIoYtZ2ik=",)"
    R"("action":{"verb":"payment","domain":"payments","action":"card_charge",)"
    R"("ert":{"observed_facts":{"host":"api.pay.example","path":"/v1/charges","realpath":"/srv/charges",)"
    R"("method":"POST","argv_tokens":["pay","--now"],"row_count_estimate":0,"is_payment":true,"is_secret":true,)"
    R"("is_identity_change":true,"is_model_call":true,"effect_destructive":true,"is_local_compute":true,)"
    R"("origin":"payment_sdk","observed_via":"http_delete","has_file_body":true,"mcp_server":"srv"},)"
    R"("resource_class":"payment_endpoint","effect":"spend","egress":"crosses_trust_boundary",)"
    R"("observability":"wire","taxonomy_hash":"abab"},)"
    R"("mandate":{"mandate_id":"m-1","mandate_hash":"cdcd","verdict":"valid","payee":"shop",)"
    R"("amount_minor":18446744073709551615,"currency":"EUR"},)"
    R"("tool_name":"stripe.charge","target_host":"api.pay.example","workflow":"checkout","account":"acct-7",)"
    R"("fields":{"b":1,"a":[null,true,false,-5,-9223372036854775808,1.5,1e+16,1.0,-0.0,0.00001,1e-6,)"
    "{\"x\":\"\xC3\xA9\\u001f/\x7f\\\"\\\\\"},[],{}],"
    R"("action_hash":"nested members of this name stay","time_anchor":{},"big":9007199254740993},)"
    R"("result_hash":"efef","error":"boom"},)"
    R"("policy":{"rule_id":"r1","rule_display":"payments need approval","matched_conditions":[)"
    R"({"field":"amount","op":"gt","value":100},{"field":"note","op":"eq","value":null}],)"
    R"("decision_path":"require_approval"},)"
    R"("approver_decision":{"decision":"approved","approver_identity":"alice","reason":"fine",)"
    R"("decided_at":"2025-01-02T03:05:00Z","sla_minutes":0},)"
    R"("multi_approval":{"threshold":2,"roster":["k1","k2","k3"],"approvers":[)"
    R"({"decision":"approved","approver_identity":"k1","reason":"","decided_at":"t1","sla_minutes":30},)"
    R"({"decision":"rejected","approver_identity":"k2","reason":"no","decided_at":"t2"}]},)"
    R"("redaction":{"mode":"commit_and_reveal","markers":[{"field_path":"fields.card",)"
    R"("algorithm":"blake3-salted","commitment":"0000"}],"merkle_root":"1111"},)"
    R"("guardrail":{"findings":[{"category":"prompt_injection","surface":"tool_description","pattern_id":"p1",)"
    R"("severity":"suspicious"},{"category":"tool_poisoning","surface":{"argument":{"path":""}},)"
    R"("pattern_id":"p2","severity":"malicious"}],"decision":"block"},)"
    R"("trust_level":"L1","action_hash":"9999","session_id":"sess-1","seq":18446744073709551615,)"
    R"("prev_receipt_hash":"2222","kind":"key_rotation",)"
    R"("suspension":{"resume_token_hash":"3333","context_ref":{"scheme":"langgraph","key":"k","hash":"4444"},)"
    R"("tool_binding_hash":"5555","policy":{"policy_id":"pid","policy_hash":"6666","rule":"Payment gate"},)"
    R"("approval":{"sla":"PT1H","expires_at":"2025-01-02T04:00:00Z","on_timeout":"escalate",)"
    R"("approver_pubkeys":["k1"],"escalation":{"after":"PT30M","to":["boss"]}}},)"
    R"("key_rotation":{"role":"decision","outgoing_public_key":"old","incoming_public_key":"new"},)"
    R"("nonce":"n-1","time_anchor":{"kind":"rfc3161","token_b64":"AAAA","tsa":"tsa.example",)"
    R"("anchored_hash":"7777"},"anchor_policy":"required",)"
    R"("attestation":{"kind":"tee","evidence":"ev","bound_field":"action_hash","collateral":["c1","c2"]},)"
    R"("metrics":{"duration_ms":4294967295,"status":"ok","status_code":200,"tokens_in":1,"tokens_out":2,)"
    R"("token_source":"provider_reported","rate_card_id":"rc","bytes_in":3,"bytes_out":4,"retries":0}})";

}  // namespace content_fixtures
