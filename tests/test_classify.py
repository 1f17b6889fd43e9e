"""classify, is_destructive and catalog_action_verbs."""

import pytest

from ozra import _core


@pytest.mark.parametrize(
    "verb, expected",
    [
        ("delete", True),
        ("payment", True),
        ("account_change", True),
        ("Delete", False),
        (" delete", False),
        ("tool_call", False),
        ("", False),
        ("drop", False),
    ],
)
def test_is_destructive(verb, expected):
    assert _core.is_destructive(verb) is expected


def test_is_destructive_takes_only_str():
    with pytest.raises(TypeError, match="coarse_verb"):
        _core.is_destructive(b"delete")


# Every fine action of the built-in catalog with its coarse verb, in catalog order.
CATALOG = [
    ("llm_completion", "llm_call"),
    ("embedding_request", "llm_call"),
    ("agent_delegation", "llm_call"),
    ("tool_plan_emitted", "llm_call"),
    ("memory_write", "tool_call"),
    ("shell_exec", "tool_call"),
    ("run_code", "tool_call"),
    ("package_install", "tool_call"),
    ("datastore_read", "tool_call"),
    ("process_control", "tool_call"),
    ("navigate", "http_request"),
    ("click", "tool_call"),
    ("type_text", "tool_call"),
    ("key_press", "tool_call"),
    ("clipboard", "tool_call"),
    ("submit_form", "http_request"),
    ("observe_page", "tool_call"),
    ("http_read", "http_request"),
    ("http_write", "http_request"),
    ("send_message", "http_request"),
    ("read_message", "http_request"),
    ("authorize_payment", "payment"),
    ("refund_payment", "payment"),
    ("change_billing", "payment"),
    ("export", "data_export"),
    ("bulk_read", "data_export"),
    ("share_external", "data_export"),
    ("read_secret", "data_export"),
    ("write_file", "tool_call"),
    ("read_file", "tool_call"),
    ("transfer_object", "http_request"),
    ("change_access", "account_change"),
    ("manage_principal", "account_change"),
    ("change_credential", "account_change"),
    ("create_trigger", "account_change"),
    ("delete_file", "delete"),
    ("delete_remote", "delete"),
    ("db_write", "delete"),
    ("infra_destroy", "delete"),
]


def test_catalog_action_verbs_lists_every_action_in_order():
    verbs = _core.catalog_action_verbs()
    assert type(verbs) is dict
    assert list(verbs.items()) == CATALOG
    # A fresh dict on every call: the caller may change it freely.
    verbs.clear()
    assert len(_core.catalog_action_verbs()) == 39
