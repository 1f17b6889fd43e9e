"""Type stubs of the native module ozra._core.

Parameter names and defaults are those of the module's text signatures. Functions that
answer with JSON return the JSON text (bytes or str) unchanged; the dicts they return are
described by the TypedDicts below (their names begin with an underscore: they exist for
type checking only, not at run time). The JSON that `process`, `process_suspend` and
`process_resume` read and answer is described by TypedDicts of the `ozra` package, which
exist at run time (`ozra.ProcessInput`, `ozra.ProcessAnswer`, ...). Parameters that take
a fixed vocabulary are `Literal` types.
"""

from collections.abc import Sequence
from typing import Literal, TypedDict, final

from typing_extensions import NotRequired

__all__ = [
    "OzraError",
    "OzraVerifyError",
    "OzraCanonicalizeError",
    "OzraApprovalTokenError",
    "OzraApprovalTokenExpired",
    "OzraApprovalTokenReplayedNonce",
    "OzraApprovalTokenOutOfScope",
    "OzraApprovalTokenUnregisteredKey",
    "OzraApprovalTokenInvalidSignature",
    "OzraApprovalTokenMalformed",
    "OzraApprovalTokenInvalidDecision",
    "OzraApprovalTokenOutOfDecision",
    "OzraDelegationError",
    "OzraDelegationMalformed",
    "OzraDelegationUnsupportedVersion",
    "OzraDelegationOperatorKeyMismatch",
    "OzraDelegationInvalidSignature",
    "OzraDelegationActionHashMismatch",
    "OzraDelegationScopeMismatch",
    "OzraDelegationSelfDelegation",
    "OzraDelegationNotYetValid",
    "OzraDelegationExpired",
    "OzraDelegationCoSign",
    "OzraPolicyError",
    "OzraPolicyParseError",
    "OzraPolicyFloorBypass",
    "OzraOperatorKeyMismatch",
    "KeyHandle",
    "key_from_seed",
    "generate_key",
    "load_key",
    "blake3_hash",
    "action_canonical_bytes",
    "action_content_hash",
    "raw_canonical_jcs",
    "verify_action_receipt",
    "verify_action_receipt_rederiving",
    "verify_action_receipt_chain",
    "verify_lifecycle_receipt",
    "verify_session_chain",
    "verify_session_chain_with_rotation",
    "link_hash",
    "verify_approval_token",
    "verify_delegation",
    "verify_commitment",
    "commitment_envelope_canonical_bytes",
    "commitment_fingerprint",
    "signer_fingerprint",
    "redact_destructive",
    "redact_commit",
    "verify_reveal",
    "sign_action_content",
    "cosign_approval",
    "cosign_approval_detached",
    "assemble_l1_from_parts",
    "assemble_quorum_from_parts",
    "l1_cosign_payload",
    "quorum_cosign_payload",
    "taxonomy_hash",
    "is_destructive",
    "classify",
    "catalog_action_verbs",
    "init_identity",
    "process",
    "process_suspend",
    "process_resume",
    "process_sweep",
    "process_append_decision",
    "process_read_chain_head",
    "parse_policy",
    "evaluate_policy_batch",
    "evidence_bundle_tar",
    "build_compliance_report",
]

# --- Exceptions ------------------------------------------------------------------------

class OzraError(Exception): ...
class OzraVerifyError(OzraError): ...
class OzraCanonicalizeError(OzraError): ...
class OzraApprovalTokenError(OzraError): ...
class OzraApprovalTokenExpired(OzraApprovalTokenError): ...
class OzraApprovalTokenReplayedNonce(OzraApprovalTokenError): ...
class OzraApprovalTokenOutOfScope(OzraApprovalTokenError): ...
class OzraApprovalTokenUnregisteredKey(OzraApprovalTokenError): ...
class OzraApprovalTokenInvalidSignature(OzraApprovalTokenError): ...
class OzraApprovalTokenMalformed(OzraApprovalTokenError): ...
class OzraApprovalTokenInvalidDecision(OzraApprovalTokenMalformed): ...
class OzraApprovalTokenOutOfDecision(OzraApprovalTokenError): ...
class OzraDelegationError(OzraError): ...
class OzraDelegationMalformed(OzraDelegationError): ...
class OzraDelegationUnsupportedVersion(OzraDelegationError): ...
class OzraDelegationOperatorKeyMismatch(OzraDelegationError): ...
class OzraDelegationInvalidSignature(OzraDelegationError): ...
class OzraDelegationActionHashMismatch(OzraDelegationError): ...
class OzraDelegationScopeMismatch(OzraDelegationError): ...
class OzraDelegationSelfDelegation(OzraDelegationError): ...
class OzraDelegationNotYetValid(OzraDelegationError): ...
class OzraDelegationExpired(OzraDelegationError): ...
class OzraDelegationCoSign(OzraDelegationError): ...
class OzraPolicyError(OzraError): ...
class OzraPolicyParseError(OzraPolicyError): ...
class OzraPolicyFloorBypass(OzraPolicyError): ...
class OzraOperatorKeyMismatch(OzraError): ...

# --- Keys ------------------------------------------------------------------------------

@final
class KeyHandle:
    """An Ed25519 signing key held by the module; its seed never reaches Python."""

    def public_key_b64(self) -> str: ...

def key_from_seed(seed32: bytes) -> KeyHandle: ...
def generate_key() -> KeyHandle: ...
def load_key(path: str) -> KeyHandle: ...
def init_identity(project_root: str) -> str: ...

# --- Result shapes (type checking only) --------------------------------------------------

_ReceiptKind = Literal[
    "Valid",
    "WrongAlgorithm",
    "Unsupported",
    "HashMismatch",
    "InvalidSignature",
    "MalformedRedaction",
    "TrustLevelMismatch",
    "Malformed",
    "TimeAnchorUnverifiable",
    "ClassificationMismatch",
    "TaxonomyUnavailable",
    "MandateRejected",
    "SelfApproval",
    "ThresholdNotMet",
    "AnchorRequired",
    "TransparencyUnverifiable",
    "TransparencyRequired",
]

class _ReceiptVerdict(TypedDict):
    """The verdict on one receipt: "trust_level" when valid, else "detail" when the
    failure has one; "gen_time" only with a trusted time."""

    kind: _ReceiptKind
    trust_level: NotRequired[Literal["L0", "L1"]]
    detail: NotRequired[str]
    time_status: Literal["AnchoredRfc3161", "NoTrustedTime"]
    gen_time: NotRequired[str]

_ChainKind = Literal[
    "Valid",
    "ContentTamper",
    "LinkBroken",
    "Empty",
    "RoleViolation",
    "IllegalTransition",
    "DoubleTerminal",
    "KeyNotValidAtPosition",
    "WrongChainKind",
    "KeyInBothRoles",
]

class _ChainVerdict(TypedDict):
    """The verdict on a chain: "length" when valid; "seq" names the first failing link and
    the other keys depend on the kind ("key": the key that held both the operator's role
    and a decider's or approver's, for KeyInBothRoles)."""

    kind: _ChainKind
    length: NotRequired[int]
    seq: NotRequired[int]
    reason: NotRequired[str]
    detail: NotRequired[str]
    receipt_kind: NotRequired[str]
    required: NotRequired[str]
    first: NotRequired[str]
    second: NotRequired[str]
    role: NotRequired[str]
    key: NotRequired[str]

class _LifecycleVerdict(TypedDict):
    """The verdict on one receipt of any lifecycle kind: a receipt verdict, or the finding
    of a chain verdict when the receipt alone breaks a chain rule."""

    kind: _ReceiptKind | _ChainKind
    trust_level: NotRequired[Literal["L0", "L1"]]
    detail: NotRequired[str]
    time_status: NotRequired[Literal["AnchoredRfc3161", "NoTrustedTime"]]
    gen_time: NotRequired[str]
    seq: NotRequired[int]
    receipt_kind: NotRequired[str]
    required: NotRequired[str]
    first: NotRequired[str]
    second: NotRequired[str]
    role: NotRequired[str]

class _CommitmentVerdict(TypedDict):
    kind: Literal["Valid", "InvalidSignature", "FingerprintMismatch", "WrongAlgorithm", "Malformed"]
    signer_fpr: str

class _ApprovalTokenFields(TypedDict):
    nonce: bytes
    expiry_unix_secs: int
    decision: str
    scope: str
    approver_public_key: str

class _DelegationFields(TypedDict):
    authorized_key: bytes
    sub: str
    scope: str
    expiry_unix_secs: int
    not_before_unix_secs: int

_Verb = Literal["llm_call", "tool_call", "http_request", "payment", "data_export", "account_change", "delete"]

class _Classification(TypedDict):
    resource_class: str
    effect: Literal["Observe", "Mutate", "Destroy", "TransferOut", "Spend", "Grant", "EffectUnknown"]
    egress: Literal["Local", "CrossesTrustBoundary", "CrossesUnknown"]
    observability: Literal["Wire", "Args", "Symbol", "Blind"]
    coarse_verb: _Verb

class _PolicyReplay(TypedDict):
    decision_path: Literal["allow", "block", "redact", "require_approval"]
    rule_id: str

class _SweepOutcome(TypedDict):
    """"kind" with "appended", "existing" with "already_terminal", "detail" with
    "auto_approve_refused" and "error"."""

    outcome: Literal["appended", "not_yet_due", "already_terminal", "auto_approve_refused", "error"]
    kind: NotRequired[Literal["expired", "escalated"]]
    existing: NotRequired[Literal["denied", "expired", "completed", "approved"]]
    detail: NotRequired[str]

# --- Hashes and canonical bytes ---------------------------------------------------------

def blake3_hash(data: bytes) -> str: ...
def action_canonical_bytes(content_json: bytes) -> bytes: ...
def action_content_hash(content_json: bytes) -> str: ...
def raw_canonical_jcs(value_json: str) -> bytes: ...
def link_hash(content_json: bytes) -> str: ...

# --- Verification -----------------------------------------------------------------------

def verify_action_receipt(receipt_json: bytes) -> _ReceiptVerdict: ...
def verify_action_receipt_rederiving(receipt_json: bytes, taxonomy_src: bytes | None = None) -> _ReceiptVerdict: ...
def verify_action_receipt_chain(chain_json: bytes) -> _ChainVerdict: ...
def verify_lifecycle_receipt(receipt_json: bytes) -> _LifecycleVerdict: ...
def verify_session_chain(chain_json: bytes) -> _ChainVerdict: ...
def verify_session_chain_with_rotation(
    chain_json: bytes, producer_root: str, decision_root: str | None = None
) -> _ChainVerdict: ...
def verify_approval_token(
    token: bytes,
    action_canonical_bytes_arg: bytes,
    now_unix_secs: int,
    seen_nonces: Sequence[bytes],
    required_scope: str,
    required_decision: Literal["approved", "rejected"],
    registered_pubkeys_b64: Sequence[str],
) -> _ApprovalTokenFields: ...
def verify_delegation(
    wire: bytes,
    registered_operator_key: bytes,
    action_hash: bytes,
    approval_token: bytes,
    required_scope: str,
    required_decision: Literal["approved", "rejected"],
    now_unix_secs: int,
) -> _DelegationFields: ...
def verify_commitment(
    envelope_bytes: bytes, operator_pubkey_b64: str, detached_sig_b64: str, claimed_signer_fpr: str
) -> _CommitmentVerdict: ...
def commitment_envelope_canonical_bytes(envelope_json: bytes) -> bytes: ...
def commitment_fingerprint(pubkey_b64: str) -> str: ...
def signer_fingerprint(pubkey_b64: str) -> str | None: ...

# --- Redaction --------------------------------------------------------------------------

def redact_destructive(fields_json: bytes, field_paths: Sequence[str]) -> tuple[bytes, bytes | None]: ...
def redact_commit(
    fields_json: bytes, field_paths: Sequence[str], salts: Sequence[bytes]
) -> tuple[bytes, bytes | None, bytes]: ...
def verify_reveal(reveal_json: bytes, marker_json: bytes) -> bool: ...

# --- Signing, co-signing and assembly ---------------------------------------------------

def sign_action_content(key: KeyHandle, content_json: bytes) -> bytes: ...
def cosign_approval(approver_key: KeyHandle, receipt_json: bytes, approver_record_json: bytes) -> bytes: ...
def cosign_approval_detached(
    receipt_json: bytes, approver_record_json: bytes, approver_pubkey_b64: str, detached_sig_b64: str
) -> bytes: ...
def assemble_l1_from_parts(
    operator_key: KeyHandle,
    suspended_content_json: bytes,
    approver_record_json: bytes,
    approver_pubkey_b64: str,
    detached_sig_b64: str,
    relayed_anchor_json: bytes | None = None,
    chain_head: str | None = None,
) -> bytes: ...
def assemble_quorum_from_parts(
    operator_key: KeyHandle,
    suspended_content_json: bytes,
    threshold: int,
    roster_json: bytes,
    parts_json: bytes,
    chain_head: str | None = None,
) -> bytes: ...
def l1_cosign_payload(suspended_content_json: bytes, approver_record_json: bytes) -> bytes: ...
def quorum_cosign_payload(
    suspended_content_json: bytes, threshold: int, roster_json: bytes, approver_record_json: bytes
) -> bytes: ...

# --- Classification ---------------------------------------------------------------------

def taxonomy_hash(taxonomy_src: bytes | None = None) -> str: ...
def is_destructive(coarse_verb: str) -> bool: ...
def classify(observed_facts_json: bytes, taxonomy_src: bytes | None = None) -> _Classification: ...
def catalog_action_verbs() -> dict[str, _Verb]: ...

# --- The main road and the session lifecycle --------------------------------------------

def process(process_input_json: bytes, project_root: str) -> bytes: ...
def process_suspend(
    process_input_json: bytes,
    project_root: str,
    session_id: str,
    sla: str,
    expires_at: str,
    on_timeout: Literal["deny", "escalate", "auto_approve"],
    context_scheme: Literal["none", "langgraph", "customer"],
    context_blob: bytes,
    tool_version_hash: str | None = None,
) -> bytes: ...
def process_resume(
    process_input_json: bytes, project_root: str, session_id: str, presented_token: str, context_blob: bytes
) -> bytes: ...
def process_sweep(
    project_root: str, session_id: str, now: str, reason: str = "timeout", unattended_consent: bool = False
) -> _SweepOutcome: ...
def process_append_decision(
    project_root: str,
    session_id: str,
    kind: Literal["approved", "denied", "expired", "escalated"],
    reason: str | None = None,
    decided_at: str | None = None,
) -> None: ...
def process_read_chain_head(
    project_root: str, session_id: str
) -> Literal["action", "suspended", "approved", "denied", "expired", "escalated", "completed", "keyrotation"] | None: ...

# --- Policy -----------------------------------------------------------------------------

def parse_policy(toml_src: str) -> None: ...
def evaluate_policy_batch(toml_src: str, actions_json: str) -> list[_PolicyReplay]: ...

# --- Evidence ---------------------------------------------------------------------------

_ByteSequence = bytes | bytearray | Sequence[int]

def evidence_bundle_tar(
    receipts_jsonl: str,
    operator_pubkey_b64: str,
    verifier_bin: bytes | None = None,
    checkpoints: Sequence[str] | None = None,
    log_public_key: str | None = None,
    witness_keys: Sequence[str] | None = None,
    rekor_proof: str | None = None,
    ots_proofs: Sequence[tuple[str, _ByteSequence]] | None = None,
    attachments: Sequence[tuple[str, _ByteSequence]] | None = None,
    affidavit: tuple[str, str, str] | None = None,
    compliance_report: str | None = None,
) -> bytes: ...
def build_compliance_report(
    receipts_jsonl: str,
    audit_chain_verified: bool = False,
    receipt_chain_verified: bool = False,
    replay_cassette_present: bool = False,
) -> str: ...
