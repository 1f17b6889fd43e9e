"""verify_action_receipt_rederiving: a receipt verified as verify_action_receipt does, then
its signed classification re-derived from its own signed facts.

Receipts come from receipt_builder (rfc8785, blake3, PyNaCl), never from the module. The
classifications they sign are the worked examples of the built-in taxonomy, written out
here by hand, so a Valid verdict means the module's classifier agrees with them.
"""

import copy

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import receipt_builder as rb
from ozra import _core
from receipt_builder import APPROVER, FULL, MINIMAL, compact

NO_TIME = {"time_status": "NoTrustedTime"}
BUILTIN_HASH = _core.taxonomy_hash()


def rederive(receipt, taxonomy_src=None):
    data = receipt if isinstance(receipt, bytes) else compact(receipt)
    return _core.verify_action_receipt_rederiving(data, taxonomy_src)


def verdict(kind, detail=None):
    out = {"kind": kind}
    if detail is not None:
        out["detail"] = detail
    return {**out, **NO_TIME}


VALID_L0 = {"kind": "Valid", "trust_level": "L0", **NO_TIME}


def ert(facts, resource_class, effect, egress, observability, taxonomy_hash=BUILTIN_HASH):
    return {"observed_facts": facts, "resource_class": resource_class, "effect": effect, "egress": egress,
            "observability": observability, "taxonomy_hash": taxonomy_hash}


def classified(verb, record, base=MINIMAL, approvers=(), **changes):
    """An operator-signed receipt whose action has the given verb and classification record."""
    action = {**base["action"], "verb": verb, "ert": record}
    return rb.action_receipt(rb.content(base, action=action, **changes), approvers)


# The built-in taxonomy's worked examples: facts, then the verb and the record they sign.
EXAMPLES = [
    ("no-facts", {}, "tool_call", ("unresolved", "effect_unknown", "crosses_unknown", "blind")),
    ("unknown-host", {"host": "intranet.corp.invalid"}, "http_request",
     ("generic_network", "transfer_out", "crosses_trust_boundary", "wire")),
    ("delete-method", {"method": "DELETE"}, "delete", ("destructive_op", "destroy", "crosses_unknown", "wire")),
    ("rm-tokens", {"argv_tokens": ["rm", "rf", "tmp"]}, "delete", ("destructive_op", "destroy", "local", "symbol")),
    ("ssh-key", {"realpath": "/home/u/.ssh/id_rsa"}, "data_export",
     ("secret_store", "transfer_out", "crosses_unknown", "args")),
    ("chat-completions", {"path": "/v1/chat/completions", "method": "POST"}, "llm_call",
     ("model_endpoint", "observe", "crosses_unknown", "wire")),
    ("rows-1000", {"row_count_estimate": 1000}, "data_export", ("bulk_data", "transfer_out", "crosses_unknown", "args")),
    ("rows-999", {"row_count_estimate": 999}, "tool_call", ("unresolved", "effect_unknown", "crosses_unknown", "args")),
    ("local-compute", {"is_local_compute": True}, "tool_call", ("local_compute", "mutate", "local", "blind")),
    ("payment-before-delete", {"is_payment": True, "method": "DELETE"}, "payment",
     ("payment_endpoint", "spend", "crosses_unknown", "wire")),
]


@pytest.mark.parametrize(("facts", "verb", "classification"), [e[1:] for e in EXAMPLES], ids=[e[0] for e in EXAMPLES])
def test_a_classification_that_follows_from_its_facts_is_valid(facts, verb, classification):
    receipt = classified(verb, ert(facts, *classification))
    assert rederive(receipt) == VALID_L0
    assert rederive(receipt, None) == _core.verify_action_receipt(compact(receipt))


def test_full_receipt_re_derives_with_its_trust_level():
    record = ert({"is_payment": True, "host": "api.pay.example", "method": "POST", "origin": "payment_sdk"},
                 "payment_endpoint", "spend", "crosses_trust_boundary", "wire")
    receipt = classified("payment", record, base=FULL, approvers=[APPROVER])
    assert rederive(receipt) == {"kind": "Valid", "trust_level": "L1", **NO_TIME}


# A caller's taxonomy: DELETE is an erase, everything else unresolved.
OWN_TAXONOMY = b"""
[[class]]
id = "erase"
coarse_verb = "delete"
effect = "destroy"

[[class.predicate]]
kind = "method_set"
methods = ["DELETE"]

[[class]]
id = "unresolved"
coarse_verb = "tool_call"
effect = "effect_unknown"

[[class.predicate]]
kind = "always"
"""
OWN_HASH = _core.taxonomy_hash(OWN_TAXONOMY)


class Document(bytes):
    """A subclass of bytes, which the functions accept as bytes."""


DELETE_UNDER_OWN = classified("delete", ert({"method": "DELETE"}, "erase", "destroy", "crosses_unknown", "wire",
                                            taxonomy_hash=OWN_HASH))
DELETE_UNDER_BUILTIN = classified("delete", ert({"method": "DELETE"}, "destructive_op", "destroy", "crosses_unknown",
                                                "wire"))


@pytest.mark.parametrize(
    ("receipt", "taxonomy_src", "expected"),
    [
        (DELETE_UNDER_OWN, OWN_TAXONOMY, VALID_L0),
        (DELETE_UNDER_OWN, None, verdict("TaxonomyUnavailable", OWN_HASH)),
        (DELETE_UNDER_BUILTIN, OWN_TAXONOMY, verdict("TaxonomyUnavailable", BUILTIN_HASH)),
        (DELETE_UNDER_BUILTIN, Document(OWN_TAXONOMY), verdict("TaxonomyUnavailable", BUILTIN_HASH)),
        # Hashes are compared as texts: the same digest in capitals is another taxonomy.
        (classified("delete", ert({"method": "DELETE"}, "destructive_op", "destroy", "crosses_unknown", "wire",
                                  taxonomy_hash=BUILTIN_HASH.upper())),
         None, verdict("TaxonomyUnavailable", BUILTIN_HASH.upper())),
        # Whatever the record names is reported unchanged, well-formed digest or not.
        (classified("delete", ert({"method": "DELETE"}, "destructive_op", "destroy", "crosses_unknown", "wire",
                                  taxonomy_hash="not a digest")),
         None, verdict("TaxonomyUnavailable", "not a digest")),
    ],
    ids=["own-taxonomy", "own-hash-under-builtin", "builtin-hash-under-own", "bytes-subclass", "upper-case-hash",
         "not-a-digest"],
)
def test_the_taxonomy_the_record_names(receipt, taxonomy_src, expected):
    assert rederive(receipt, taxonomy_src) == expected
    assert _core.verify_action_receipt(compact(receipt)) == VALID_L0


DELETE_FACTS = {"method": "DELETE"}
MISMATCHES = [
    ("resource-class", "delete", ("payment_endpoint", "destroy", "crosses_unknown", "wire"),
     "signed resource_class `payment_endpoint` but facts re-derive `destructive_op`"),
    ("effect", "delete", ("destructive_op", "spend", "crosses_unknown", "wire"),
     "signed effect `Spend` but facts re-derive `Destroy` (class `destructive_op`)"),
    ("egress", "delete", ("destructive_op", "destroy", "local", "wire"),
     "signed egress `Local` but facts re-derive `CrossesUnknown` (class `destructive_op`)"),
    ("verb", "payment", ("destructive_op", "destroy", "crosses_unknown", "wire"),
     "re-derived class `destructive_op` maps to coarse verb `Delete` but the receipt's signed verb is `Payment`"),
    # The first difference is the one reported.
    ("class-before-effect", "payment", ("payment_endpoint", "spend", "local", "wire"),
     "signed resource_class `payment_endpoint` but facts re-derive `destructive_op`"),
    ("effect-before-egress", "payment", ("destructive_op", "spend", "local", "wire"),
     "signed effect `Spend` but facts re-derive `Destroy` (class `destructive_op`)"),
    ("egress-before-verb", "payment", ("destructive_op", "destroy", "crosses_trust_boundary", "wire"),
     "signed egress `CrossesTrustBoundary` but facts re-derive `CrossesUnknown` (class `destructive_op`)"),
]


@pytest.mark.parametrize(("verb", "classification", "text"), [m[1:] for m in MISMATCHES], ids=[m[0] for m in MISMATCHES])
def test_a_signed_classification_that_does_not_follow(verb, classification, text):
    receipt = classified(verb, ert(DELETE_FACTS, *classification))
    assert _core.verify_action_receipt(compact(receipt)) == VALID_L0
    assert rederive(receipt) == verdict("ClassificationMismatch", text)


def test_observability_is_not_compared():
    assert rederive(classified("delete", ert(DELETE_FACTS, "destructive_op", "destroy", "crosses_unknown",
                                             "blind"))) == VALID_L0


def test_a_changed_fact_re_signed_no_longer_re_derives():
    # The operator signs again over the changed fact, so only re-derivation notices.
    receipt = copy.deepcopy(DELETE_UNDER_BUILTIN)
    receipt["content"]["action"]["ert"]["observed_facts"]["method"] = "GET"
    resigned = rb.action_receipt({k: v for k, v in receipt["content"].items() if k != "action_hash"})
    assert _core.verify_action_receipt(compact(resigned)) == VALID_L0
    assert rederive(resigned) == verdict(
        "ClassificationMismatch", "signed resource_class `destructive_op` but facts re-derive `generic_network`")


# --- what is not re-derived --------------------------------------------------------------------

WRONG_RECORD = ert(DELETE_FACTS, "payment_endpoint", "spend", "local", "wire", taxonomy_hash="ab" * 32)


@pytest.mark.parametrize(
    "receipt",
    [
        rb.action_receipt(MINIMAL),
        classified("delete", WRONG_RECORD, trust_level="L1"),
        {**classified("delete", WRONG_RECORD), "alg": "other"},
    ],
    ids=["no-ert", "trust-level-mismatch", "wrong-algorithm"],
)
@pytest.mark.parametrize("taxonomy_src", [None, OWN_TAXONOMY], ids=["builtin", "own"])
def test_a_receipt_without_record_or_valid_base_verdict_is_left_as_it_is(receipt, taxonomy_src):
    assert rederive(receipt, taxonomy_src) == _core.verify_action_receipt(compact(receipt))


def test_a_valid_lifecycle_receipt_is_re_derived_too():
    receipt = rb.lifecycle_receipt("completed", [(rb.OPERATOR, rb.ACTION_TAG, "operator")],
                                   action={**MINIMAL["action"], "ert": WRONG_RECORD})
    assert _core.verify_action_receipt(compact(receipt)) == VALID_L0
    assert rederive(receipt) == verdict("TaxonomyUnavailable", "ab" * 32)


# --- the taxonomy argument -----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("taxonomy_src", "message"),
    [
        (b"\xff", "taxonomy_src UTF-8: invalid utf-8 sequence of 1 bytes from index 0"),
        (b"id = 1\n\xe2\x82", "taxonomy_src UTF-8: incomplete utf-8 byte sequence from index 7"),
        (b"", "parse taxonomy: taxonomy is not total"),
        (b"[[class]\n", "parse taxonomy: "),
    ],
    ids=["lone-byte", "cut-sequence", "empty", "not-toml"],
)
@pytest.mark.parametrize("receipt", [DELETE_UNDER_BUILTIN, rb.action_receipt(MINIMAL),
                                     {**rb.action_receipt(MINIMAL), "alg": "other"}],
                         ids=["classified", "unclassified", "not-valid"])
def test_a_taxonomy_that_does_not_load_raises_for_any_readable_receipt(taxonomy_src, message, receipt):
    with pytest.raises(_core.OzraVerifyError) as info:
        rederive(receipt, taxonomy_src)
    assert type(info.value) is _core.OzraVerifyError
    assert info.value.args[0].startswith(message)


def test_unreadable_receipt_is_judged_before_the_taxonomy():
    result = rederive(b"{}", b"\xff")
    assert result == verdict("Malformed", "input is not a well-formed action receipt: missing field `alg` at line 1 "
                                          "column 2")


@pytest.mark.parametrize(
    ("args", "kwargs", "argument"),
    [
        (("{}",), {}, "receipt_json"),
        ((bytearray(b"{}"),), {}, "receipt_json"),
        ((None,), {}, "receipt_json"),
        ((b"{}", "[[class]]"), {}, "taxonomy_src"),
        ((b"{}",), {"taxonomy_src": 1}, "taxonomy_src"),
    ],
    ids=["str-receipt", "bytearray-receipt", "none-receipt", "str-taxonomy", "int-taxonomy"],
)
def test_argument_types(args, kwargs, argument):
    with pytest.raises(TypeError) as info:
        _core.verify_action_receipt_rederiving(*args, **kwargs)
    assert argument in info.value.args[0]


@pytest.mark.parametrize(("args", "kwargs"), [((), {}), ((b"{}",), {"taxonomy": None}), ((b"{}", None, None), {})],
                         ids=["missing", "unknown-keyword", "too-many"])
def test_call_shapes_that_are_refused(args, kwargs):
    with pytest.raises(TypeError):
        _core.verify_action_receipt_rederiving(*args, **kwargs)


def test_keyword_arguments():
    data = compact(DELETE_UNDER_OWN)
    assert _core.verify_action_receipt_rederiving(receipt_json=data, taxonomy_src=OWN_TAXONOMY) == VALID_L0


@settings(max_examples=200, deadline=None)
@given(st.binary(max_size=300))
def test_arbitrary_bytes_give_the_verdict_of_verify_action_receipt(data):
    assert _core.verify_action_receipt_rederiving(data) == _core.verify_action_receipt(data)
