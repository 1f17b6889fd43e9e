"""Agent-compliance kernel: the native module lives in ozra._core.

The types below describe the JSON that the main road reads and answers: `ProcessInput`
for the action given to `process`, `process_suspend` and `process_resume`, and the answers
of those three as `json.loads` returns them (`ProcessAnswer`, `SuspendAnswer`,
`ResumeAnswer`). They exist at run time, for annotations; they check nothing themselves.
Each lists only members its JSON can have; a member an answer may leave out is optional.
"""

from typing import Any, Literal, TypedDict, Union

# The package's version; the build reads it from here for the wheel's metadata.
__version__ = "0.1.0"

__all__ = [
    "Verb",
    "RedactStrategy",
    "AnchorPolicy",
    "SignalHints",
    "ObservedMetrics",
    "ProcessInput",
    "SignatureEntry",
    "Receipt",
    "Commitment",
    "PendingTicketStatus",
    "Ticket",
    "Reveal",
    "Sidecar",
    "AllowedAnswer",
    "BlockedAnswer",
    "SuspendedAnswer",
    "ProcessAnswer",
    "SuspendAnswer",
    "ResumeAnswer",
]

Verb = Literal["llm_call", "tool_call", "http_request", "payment", "data_export", "account_change", "delete"]
RedactStrategy = Literal["destructive", "commit_and_reveal"]
AnchorPolicy = Literal["off", "best_effort", "required"]


class SignalHints(TypedDict, total=False):
    """Classification hints (`ProcessInput["signal"]`); every hint is optional."""

    surface: str
    mcp_server: str
    path: str
    method: str
    fs_path: str
    origin: str
    observed_via: str
    effect: str
    has_file_body: bool
    is_payment: bool
    is_secret: bool
    row_count_estimate: int
    is_identity_change: bool
    is_model_call: bool
    body: str


class ObservedMetrics(TypedDict, total=False):
    """What an executed action cost (`ProcessInput["metrics"]`)."""

    duration_ms: int
    status_code: int
    tokens_in: int
    tokens_out: int
    bytes_in: int
    bytes_out: int
    retries: int
    status: str
    token_source: str
    rate_card_id: str


class _ProcessInputRequired(TypedDict):
    verb: Verb
    tool_name: str
    workflow: str
    account: str


class ProcessInput(_ProcessInputRequired, total=False):
    """The action, as the JSON object `process`, `process_suspend` and `process_resume` read."""

    domain: Union[str, None]
    action: Union[str, None]
    target_host: Union[str, None]
    session_id: Union[str, None]
    standalone: bool
    fields: dict[str, Any]
    result_hash: Union[str, None]
    error: Union[str, None]
    redact_fields: list[str]
    redact_strategy: RedactStrategy
    clock_override: Union[str, None]
    signal: SignalHints
    reclassify: bool
    tsa_url: Union[str, None]
    anchor_policy: AnchorPolicy
    key_passphrase: Union[str, None]
    metrics: Union[ObservedMetrics, None]


class SignatureEntry(TypedDict):
    """One signature of a receipt the answers carry (`key_id` "operator")."""

    algorithm: Literal["Ed25519"]
    key_id: str
    public_key: str
    signature: str


class Receipt(TypedDict):
    """A signed receipt. `content` is the signed action content (its members depend on the
    action: `seq` and `session_id` only when chained, `redaction` and `guardrail` only when
    they happened, ...)."""

    alg: Literal["ozra-action/v2+ed25519"]
    content: dict[str, Any]
    signatures: list[SignatureEntry]


class Commitment(TypedDict):
    """The operator's signed commitment to a receipt."""

    envelope: dict[str, Any]
    signature: str
    signer_fpr: str
    signer_pubkey_b64: str


class PendingTicketStatus(TypedDict):
    state: Literal["pending"]


class Ticket(TypedDict):
    """The approval ticket a suspended answer queued."""

    action_hash: str
    workflow: str
    account: str
    rule_id: str
    enqueued_at: str
    status: PendingTicketStatus


class Reveal(TypedDict):
    field_path: str
    salt_hex: str
    value_json: str


class Sidecar(TypedDict):
    reveals: list[Reveal]


class _AllowedRequired(TypedDict):
    status: Literal["allowed"]
    receipt: Receipt
    commitment: Commitment


class AllowedAnswer(_AllowedRequired, total=False):
    """Perform the action; `sidecar` only with commit-and-reveal redactions."""

    sidecar: Sidecar


class BlockedAnswer(TypedDict):
    """Do not perform the action; nothing was signed or recorded."""

    status: Literal["blocked"]
    rule_id: str
    reason: str


class _SuspendedRequired(TypedDict):
    status: Literal["suspended"]
    ticket: Ticket
    receipt: Receipt
    commitment: Commitment


class SuspendedAnswer(_SuspendedRequired, total=False):
    """Do not perform the action yet; the receipt is signed but not chained. `sidecar` only
    with commit-and-reveal redactions: keep it with the parked action."""

    sidecar: Sidecar


# The answer of `process`; `status` tells the three apart (type checkers narrow on it).
ProcessAnswer = Union[AllowedAnswer, BlockedAnswer, SuspendedAnswer]


class SuspendAnswer(TypedDict):
    """The answer of `process_suspend`; `resume_token` is handed out only here."""

    session_id: str
    resume_token: str
    action_spec: str
    chain_path: str


class _ResumeRequired(TypedDict):
    decision: Literal["fire", "replay", "pending", "terminal", "uncertain", "refused"]
    committed: bool


class ResumeAnswer(_ResumeRequired, total=False):
    """The answer of `process_resume`: `kind` only with "terminal", `reason` only with
    "refused"."""

    kind: Literal["denied", "expired"]
    reason: str
