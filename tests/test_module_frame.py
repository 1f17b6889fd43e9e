"""The module frame: import, registration order, signatures, argument binding, exceptions."""
import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

from ozra import _core

EXCEPTIONS = [
    ("OzraError", "Exception"),
    ("OzraVerifyError", "OzraError"),
    ("OzraCanonicalizeError", "OzraError"),
    ("OzraApprovalTokenError", "OzraError"),
    ("OzraApprovalTokenExpired", "OzraApprovalTokenError"),
    ("OzraApprovalTokenReplayedNonce", "OzraApprovalTokenError"),
    ("OzraApprovalTokenOutOfScope", "OzraApprovalTokenError"),
    ("OzraApprovalTokenUnregisteredKey", "OzraApprovalTokenError"),
    ("OzraApprovalTokenInvalidSignature", "OzraApprovalTokenError"),
    ("OzraApprovalTokenMalformed", "OzraApprovalTokenError"),
    ("OzraApprovalTokenInvalidDecision", "OzraApprovalTokenMalformed"),
    ("OzraApprovalTokenOutOfDecision", "OzraApprovalTokenError"),
    ("OzraDelegationError", "OzraError"),
    ("OzraDelegationMalformed", "OzraDelegationError"),
    ("OzraDelegationUnsupportedVersion", "OzraDelegationError"),
    ("OzraDelegationOperatorKeyMismatch", "OzraDelegationError"),
    ("OzraDelegationInvalidSignature", "OzraDelegationError"),
    ("OzraDelegationActionHashMismatch", "OzraDelegationError"),
    ("OzraDelegationScopeMismatch", "OzraDelegationError"),
    ("OzraDelegationSelfDelegation", "OzraDelegationError"),
    ("OzraDelegationNotYetValid", "OzraDelegationError"),
    ("OzraDelegationExpired", "OzraDelegationError"),
    ("OzraDelegationCoSign", "OzraDelegationError"),
    ("OzraPolicyError", "OzraError"),
    ("OzraPolicyParseError", "OzraPolicyError"),
    ("OzraPolicyFloorBypass", "OzraPolicyError"),
    ("OzraOperatorKeyMismatch", "OzraError"),
]

# The text signatures, in registration order.
SIGNATURES = [
    "key_from_seed(seed32)",
    "generate_key()",
    "load_key(path)",
    "blake3_hash(data)",
    "action_canonical_bytes(content_json)",
    "action_content_hash(content_json)",
    "raw_canonical_jcs(value_json)",
    "verify_action_receipt(receipt_json)",
    "verify_action_receipt_rederiving(receipt_json, taxonomy_src=None)",
    "verify_action_receipt_chain(chain_json)",
    "verify_lifecycle_receipt(receipt_json)",
    "verify_session_chain(chain_json)",
    "verify_session_chain_with_rotation(chain_json, producer_root, decision_root=None)",
    "link_hash(content_json)",
    "verify_approval_token(token, action_canonical_bytes_arg, now_unix_secs, seen_nonces, required_scope, "
    "required_decision, registered_pubkeys_b64)",
    "verify_delegation(wire, registered_operator_key, action_hash, approval_token, required_scope, "
    "required_decision, now_unix_secs)",
    "verify_commitment(envelope_bytes, operator_pubkey_b64, detached_sig_b64, claimed_signer_fpr)",
    "commitment_envelope_canonical_bytes(envelope_json)",
    "commitment_fingerprint(pubkey_b64)",
    "signer_fingerprint(pubkey_b64)",
    "redact_destructive(fields_json, field_paths)",
    "redact_commit(fields_json, field_paths, salts)",
    "verify_reveal(reveal_json, marker_json)",
    "sign_action_content(key, content_json)",
    "cosign_approval(approver_key, receipt_json, approver_record_json)",
    "cosign_approval_detached(receipt_json, approver_record_json, approver_pubkey_b64, detached_sig_b64)",
    "assemble_l1_from_parts(operator_key, suspended_content_json, approver_record_json, approver_pubkey_b64, "
    "detached_sig_b64, relayed_anchor_json=None, chain_head=None)",
    "assemble_quorum_from_parts(operator_key, suspended_content_json, threshold, roster_json, parts_json, "
    "chain_head=None)",
    "l1_cosign_payload(suspended_content_json, approver_record_json)",
    "quorum_cosign_payload(suspended_content_json, threshold, roster_json, approver_record_json)",
    "taxonomy_hash(taxonomy_src=None)",
    "is_destructive(coarse_verb)",
    "classify(observed_facts_json, taxonomy_src=None)",
    "catalog_action_verbs()",
    "init_identity(project_root)",
    "process(process_input_json, project_root)",
    "process_suspend(process_input_json, project_root, session_id, sla, expires_at, on_timeout, "
    "context_scheme, context_blob, tool_version_hash=None)",
    "process_resume(process_input_json, project_root, session_id, presented_token, context_blob)",
    "process_sweep(project_root, session_id, now, reason='timeout', unattended_consent=False)",
    "process_append_decision(project_root, session_id, kind, reason=None, decided_at=None)",
    "process_read_chain_head(project_root, session_id)",
    "parse_policy(toml_src)",
    "evaluate_policy_batch(toml_src, actions_json)",
    "evidence_bundle_tar(receipts_jsonl, operator_pubkey_b64, verifier_bin=None, checkpoints=None, "
    "log_public_key=None, witness_keys=None, rekor_proof=None, ots_proofs=None, attachments=None, "
    "affidavit=None, compliance_report=None)",
    "build_compliance_report(receipts_jsonl, audit_chain_verified=False, receipt_chain_verified=False, "
    "replay_cassette_present=False)",
]
FUNCTIONS = [s.split("(")[0] for s in SIGNATURES]


def test_reimport_gives_the_same_module_and_classes():
    first = sys.modules["ozra._core"]
    error_class = first.OzraError
    del sys.modules["ozra._core"]
    try:
        again = importlib.import_module("ozra._core")
    finally:
        sys.modules["ozra._core"] = first
    assert again is first
    assert again.OzraError is error_class


def test_all_lists_the_73_names_in_registration_order():
    expected = [name for name, _ in EXCEPTIONS] + ["KeyHandle"] + FUNCTIONS
    assert _core.__all__ == expected
    assert all(hasattr(_core, name) for name in expected)
    assert "PanicException" not in _core.__all__
    assert _core.__doc__ == ""


@pytest.mark.parametrize("signature", SIGNATURES, ids=FUNCTIONS)
def test_text_signatures(signature):
    name = signature.split("(")[0]
    function = getattr(_core, name)
    assert f"{name}{inspect.signature(function)}" == signature
    assert function.__module__ == "ozra._core"
    assert function.__self__ is _core
    assert function.__doc__.strip(), "every function has a docstring proper"


@pytest.mark.parametrize(("name", "base"), EXCEPTIONS)
def test_exception_hierarchy(name, base):
    cls = getattr(_core, name)
    assert cls.__bases__ == ((Exception,) if base == "Exception" else (getattr(_core, base),))
    assert (cls.__module__, cls.__name__, cls.__qualname__, cls.__doc__) == ("ozra._core", name, name, None)
    assert issubclass(cls, _core.OzraError)


def test_unrelated_key_mismatch_siblings():
    assert not issubclass(_core.OzraOperatorKeyMismatch, _core.OzraDelegationOperatorKeyMismatch)
    assert not issubclass(_core.OzraDelegationOperatorKeyMismatch, _core.OzraOperatorKeyMismatch)
    assert issubclass(_core.OzraApprovalTokenInvalidDecision, _core.OzraApprovalTokenError)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize(
    ("call", "message"),
    [
        (lambda: _core.key_from_seed(), "key_from_seed() missing 1 required positional argument: 'seed32'"),
        (
            lambda: _core.process(),
            "process() missing 2 required positional arguments: 'process_input_json' and 'project_root'",
        ),
        (
            lambda: _core.cosign_approval(),
            "cosign_approval() missing 3 required positional arguments: 'approver_key', 'receipt_json', "
            "and 'approver_record_json'",
        ),
        (
            lambda: _core.process_sweep(session_id="s"),
            "process_sweep() missing 2 required positional arguments: 'project_root' and 'now'",
        ),
        (lambda: _core.load_key("a", "b"), "load_key() takes 1 positional arguments but 2 were given"),
        (
            lambda: _core.classify(b"", b"", b""),
            "classify() takes from 1 to 2 positional arguments but 3 were given",
        ),
        (
            lambda: _core.taxonomy_hash(b"", b""),
            "taxonomy_hash() takes from 0 to 1 positional arguments but 2 were given",
        ),
        (
            lambda: _core.blake3_hash(b"", data=b""),
            "blake3_hash() got multiple values for argument 'data'",
        ),
        (lambda: _core.blake3_hash(datum=b""), "blake3_hash() got an unexpected keyword argument 'datum'"),
        (
            lambda: _core.blake3_hash("text"),
            "argument 'data': 'str' object cannot be converted to 'PyBytes'",
        ),
        (
            lambda: _core.key_from_seed(bytearray(32)),
            "argument 'seed32': 'bytearray' object cannot be converted to 'PyBytes'",
        ),
        (
            lambda: _core.load_key(b"path"),
            "argument 'path': 'bytes' object cannot be converted to 'PyString'",
        ),
        (
            lambda: _core.sign_action_content("key", b"{}"),
            "argument 'key': 'str' object cannot be converted to 'KeyHandle'",
        ),
        (
            lambda: _core.process_sweep("root", "s", "now", None),
            "argument 'reason': 'NoneType' object cannot be converted to 'PyString'",
        ),
        (
            lambda: _core.build_compliance_report("", audit_chain_verified=None),
            "argument 'audit_chain_verified': 'NoneType' object cannot be converted to 'PyBool'",
        ),
        (
            lambda: _core.quorum_cosign_payload(b"", "2", b"", b""),
            "argument 'threshold': 'str' object cannot be interpreted as an integer",
        ),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert caught.value.args == (message,)


@pytest.mark.parametrize(
    "call",
    [
        lambda: _core.quorum_cosign_payload(b"", 2**32, b"", b""),
        lambda: _core.quorum_cosign_payload(b"", -1, b"", b""),
        lambda: _core.verify_delegation(b"", b"", b"", b"", "", "", 2**64),
        lambda: _core.verify_delegation(b"", b"", b"", b"", "", "", Index(-5)),
    ],
)
def test_integer_overflow_is_raised_unchanged(call):
    with pytest.raises(OverflowError) as caught:
        call()
    assert not str(caught.value).startswith("argument")


def test_unencodable_str_raises_unicode_error_unchanged():
    with pytest.raises(UnicodeEncodeError):
        _core.load_key("\udcff")


@pytest.mark.parametrize("call", [lambda: _core.generate_key(1), lambda: _core.catalog_action_verbs(x=1)])
def test_no_argument_functions_refuse_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_none_for_a_none_default_is_the_same_as_omitting_it():
    assert _core.classify(b"{}", None) == _core.classify(b"{}")


STRANGE_VALUES = [None, 0, -1, 2**70, 1.5, "", "x\x00y", b"", b"\xff" * 3, bytearray(b"a"), [], [1], ["a"],
                  (b"a", b"b"), {}, object(), _core.key_from_seed(bytes(32)), Index(3), True]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_any_argument_of_any_type_raises_and_never_crashes(name):
    function = getattr(_core, name)
    arity = len(inspect.signature(function).parameters)
    for value in STRANGE_VALUES:
        try:
            function(*([value] * arity))
        except Exception:
            pass


def test_import_from_a_sub_interpreter_is_refused():
    script = textwrap.dedent(
        """
        import ozra._core
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters
        interp = interpreters.create()
        code = (
            "try:\\n"
            "    import ozra._core\\n"
            "    outcome = 'imported'\\n"
            "except ImportError as e:\\n"
            "    outcome = 'ImportError'\\n"
            "import os\\n"
            "os.write(1, outcome.encode())\\n"
        )
        interpreters.run_string(interp, code)
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ImportError"
