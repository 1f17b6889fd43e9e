"""Deeply nested TOML through every function that reads a TOML document, each called on a
thread whose stack is 512 KiB: a document that nests too deep is refused with an error,
never a crash of the host, however the nesting is written."""

import json
import threading

import pytest

from ozra import _core

KEY = ".".join(["k"] * 33)  # 32 dots: the most one line may hold


def inline_tables_over_lines(lines):
    return f"{KEY} = {{\n" * lines + "v = 1\n" + "}\n" * lines


def arrays_of_tables(parts, brackets):
    headers = "".join("[[" + ".".join(["a"] * p) + "]]\n" for p in range(1, parts + 1))
    return headers + f"{KEY} = " + "[" * brackets + "]" * brackets + "\n"


def nested_arrays_of_inline_tables(levels):
    return "a = " + "[\n{ k.k = " * levels + "1" + " }]" * levels + "\n"


DEEP = {
    "inline tables over lines": inline_tables_over_lines(127),
    "key parts that look like numbers": "1.1 = {\n" * 200 + "}\n" * 200,
    "arrays of tables": arrays_of_tables(30, 37),
    "arrays in tables in arrays": nested_arrays_of_inline_tables(60),
}


def sanitized():
    """Whether the process runs under AddressSanitizer, whose guard zones around the
    variables of every stack frame make the frames several times larger."""
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


STACK = 512 * 1024 * (4 if sanitized() else 1)


def on_small_stack(call):
    """The call's result or the exception it raised, from a thread with a 512 KiB stack
    (proportionally more under AddressSanitizer)."""
    outcome = {}

    def body():
        try:
            outcome["value"] = call()
        except Exception as error:  # the refusal under test
            outcome["error"] = error

    previous = threading.stack_size(STACK)
    try:
        thread = threading.Thread(target=body)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    return outcome


class Project:
    def __init__(self, root, policy):
        (root / "key.seed").write_bytes(bytes(range(32)))
        (root / "ozra.toml").write_text(policy)
        self.root = root

    def process(self):
        document = {"verb": "tool_call", "tool_name": "search", "workflow": "wf", "account": "acct",
                    "session_id": "s-1", "fields": {}}
        return _core.process(json.dumps(document).encode(), str(self.root))


ENTRY_POINTS = {
    "parse_policy": lambda text, tmp: _core.parse_policy(text),
    "evaluate_policy_batch": lambda text, tmp: _core.evaluate_policy_batch(text, "[]"),
    "taxonomy_hash": lambda text, tmp: _core.taxonomy_hash(text.encode()),
    "classify": lambda text, tmp: _core.classify(b'{"method": "GET"}', text.encode()),
    "process": lambda text, tmp: Project(tmp, text).process(),
}


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("name", DEEP)
def test_deep_documents_are_refused_on_a_small_stack(entry, name, tmp_path):
    outcome = on_small_stack(lambda: ENTRY_POINTS[entry](DEEP[name], tmp_path))
    assert "error" in outcome, outcome
    message = str(outcome["error"])
    assert "TOML parse error at line " in message
    assert message.endswith("\nrecursion limit exceeded\n"), message
    if entry == "process":
        assert not (tmp_path / "ozra-local-data" / "audit.jsonl").exists()


def test_policy_at_the_depth_limit_reads_and_gates():
    # A condition value nested to the limit (128 levels below the root) is read; the loader
    # then refuses it as deeper than a signed receipt can carry, and takes 121 levels.
    prefix = "[[rule]]\nid = 'r'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\nverb = 'tool_call'\n" \
             "scope = '*'\ndecision = 'block'\n[[rule.conditions]]\nfield = 'x'\nop = 'eq'\n"
    # rule (1), its table (2), conditions (3), its table (4): the value's arrays start at 5.
    fits = prefix + "value = " + "[" * 124 + "]" * 124 + "\n"
    outcome = on_small_stack(lambda: _core.parse_policy(fits))
    assert str(outcome["error"]).startswith("rule `r`: the value of its condition on `x` nests deeper than 121 ")
    signable = prefix + "value = " + "[" * 121 + "]" * 121 + "\n"
    assert on_small_stack(lambda: _core.parse_policy(signable)) == {"value": None}
    over = prefix + "value = " + "[" * 125 + "]" * 125 + "\n"
    outcome = on_small_stack(lambda: _core.parse_policy(over))
    assert str(outcome["error"]).endswith("\nrecursion limit exceeded\n")


def test_numeric_looking_key_parts_count_their_dots():
    # 66 key parts: each "1.1" is two of them.
    text = "1.1 . " * 32 + "1.1 = 1\n"
    outcome = on_small_stack(lambda: _core.parse_policy(text))
    assert str(outcome["error"]) == (
        "TOML parse error at line 1, column 98\n"
        "  |\n"
        f"1 | {text[:-1]}\n"
        "  |" + " " * 98 + "^\n"
        "more than 32 dotted-key dots on one line\n"
    )
