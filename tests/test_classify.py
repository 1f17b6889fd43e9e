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
