"""The chain index as it grows by appending: cut short, damaged, put back, carried forward.

Each call that moves a session on appends to the session's index the lines it changed and a
commit, and a reader takes the last whole commit near the file's end. Whatever the index went
through (its last entry torn or its last commit damaged, the chain put back from an older copy
under a newer index, an index the earlier release wrote in its own form), process and the
lifecycle writers give the answers that a check of the chain with no index gives, and the
next call leaves an index that agrees with the chain (chain_index_support.check_index). An
index whose digests were all recomputed is believed only while it holds what its writers write:
lines of any other shape, met on the way to an action spec, in the list of keys or by a write
afresh, are not believed, and no such index crashes a call or keeps growing. A kill at each
write of the index, and a full disk, are the native tests' (pipeline_chain_index_test.cpp).
"""

import base64
import json
import pathlib
import shutil

import pytest
from chain_index_support import (FORM_LINE, HEX, action_spec, chain_verdict, check_index, compact, craft_index,
                                 index_lines, put_trie, read_index, session_files)
from project_support import keyed_project

from ozra import _core

SESSION = "s-1"
ACTION = {"verb": "tool_call", "tool_name": "shell", "workflow": "wf", "account": "acct", "reclassify": False}
ALLOW = ("[[rule]]\nid = 'allow'\norder = 1\nenabled = true\nsubject = { kind = 'any' }\n"
         "verb = 'tool_call'\nscope = '*'\ndecision = 'allow'\n")
REFUSED = ("pipeline process: session chain would not verify: IllegalTransition { seq: %d, detail: \"Action follows "
           "a fast `action`; only a single `completed` may follow the fast allow path\" }; this session already holds "
           "this action (its link at seq %d): if a crash cut short the call that sent it, act on that link, its "
           "answer, and do not send it again; otherwise give it its own session_id")
PARKED = ("pipeline process: session chain would not verify: IllegalTransition { seq: %d, detail: \"%s\" }; this "
          "session already holds this action (its latest link at seq %d): give it its own session_id")
PARK_REFUSED = ("suspend: session chain would not verify: IllegalTransition { seq: %d, detail: \"Suspended follows a "
                "fast `action`; only a single `completed` may follow the fast allow path\" }")
SUSPEND = ("2d", "2099-01-01T00:00:00Z", "deny", "none", b"")
EARLIER_RELEASE = pathlib.Path(__file__).parent / "fixtures" / "earlier_release"


def action(cmd, session=None):
    out = {**ACTION, "fields": {"cmd": cmd}}
    if session is not None:
        out["session_id"] = session
    return json.dumps(out).encode()


@pytest.fixture
def root(tmp_path, monkeypatch):
    monkeypatch.delenv("OZRA_KEY_PASSPHRASE", raising=False)
    monkeypatch.delenv("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", raising=False)
    return keyed_project(tmp_path / "p", ALLOW)


def run(root, cmd, session=SESSION):
    return json.loads(_core.process(action(cmd, session), str(root)))["receipt"]["content"]["seq"]


def refusal(call):
    with pytest.raises(_core.OzraError) as caught:
        call()
    return caught.value.args[0]


def park(root, cmd, session=SESSION):
    return json.loads(_core.process_suspend(action(cmd), str(root), session, *SUSPEND))


def commit_starts(data):
    """Where each commit line of the index starts, in file order."""
    return [at for at, line in index_lines(data).items() if line.startswith(b'{"chain_length":')]


def tear(index, how):
    data = index.read_bytes()
    if how == "in its last commit":
        index.write_bytes(data[:-40])
    elif how == "before its last commit's line feed":
        index.write_bytes(data[:-1])
    elif how == "in the first line of the last call":
        before = commit_starts(data)[-2]
        index.write_bytes(data[:before + len(index_lines(data)[before]) + 1 + 10])
    elif how == "its last commit's digest changed":
        digit = data[-4:-3]
        index.write_bytes(data[:-4] + (b"0" if digit != b"0" else b"1") + data[-3:])


@pytest.mark.parametrize("how", ["in its last commit", "before its last commit's line feed",
                                 "in the first line of the last call", "its last commit's digest changed"])
@pytest.mark.parametrize("writer", ["process", "suspend"])
def test_an_index_torn_at_its_end_goes_on_from_the_commit_before(root, how, writer):
    for cmd in ("ls", "pwd", "id"):
        run(root, cmd)
    index = session_files(root, SESSION)["index"]
    data = index.read_bytes()
    before = commit_starts(data)[-2]
    kept = data[:before + len(index_lines(data)[before]) + 1]  # up to the end of the commit before
    tear(index, how)
    # The commit before names the chain without its last link: the link past it is checked.
    assert refusal(lambda: run(root, "id")) == REFUSED % (3, 2)
    if writer == "suspend":
        assert refusal(lambda: park(root, "ls")) == PARK_REFUSED % 3
        park(root, "new")
    else:
        assert refusal(lambda: run(root, "ls")) == REFUSED % (3, 0)
        assert run(root, "new") == 3
    # The torn end was cut, and the next lines appended after the commit before.
    assert index.read_bytes().startswith(kept) and len(index.read_bytes()) > len(kept)
    check_index(root, SESSION)
    assert all(line.startswith(b"{") for line in index_lines(index.read_bytes()).values())
    assert chain_verdict(_core, root, SESSION) == {"kind": "Valid", "length": 4}


def test_a_chain_put_back_under_a_newer_index_is_read_as_it_is(root):
    """A chain and its cursor put back from a copy older than the index: the index names links
    the chain no longer holds, and is not believed. The actions of those links go in again."""
    for cmd in ("ls", "pwd"):
        run(root, cmd)
    paths = session_files(root, SESSION)
    kept = {name: paths[name].read_bytes() for name in ("chain", "cursor")}
    for cmd in ("id", "date"):
        run(root, cmd)
    newer = paths["index"].read_bytes()
    for name, data in kept.items():
        paths[name].write_bytes(data)
    assert refusal(lambda: run(root, "pwd")) == REFUSED % (2, 1)
    assert paths["index"].read_bytes() != newer  # the chain as it is, written afresh
    assert run(root, "id") == 2
    park(root, "date")
    check_index(root, SESSION)
    assert chain_verdict(_core, root, SESSION) == {"kind": "Valid", "length": 4}


def test_a_project_the_earlier_release_wrote_is_carried_forward(root):
    """A project as the earlier release left it (tests/fixtures/earlier_release, made by its
    make_project.py): its indexes, one JSON object each, are not of this form. Each session's
    chain is checked in full once, and its index written afresh in this form; every answer is
    the one that chain gives."""
    shutil.rmtree(root)
    shutil.copytree(EARLIER_RELEASE / "project", root)
    token = json.loads((EARLIER_RELEASE / "host.json").read_bytes())["s-1 deploy resume token"]
    for session in ("s-1", "s-2"):
        assert not session_files(root, session)["index"].read_bytes().startswith(FORM_LINE)
    # s-1: three actions, "deploy" parked and approved.
    assert refusal(lambda: run(root, "pwd")) == REFUSED % (5, 1)
    assert run(root, "uname") == 5
    out = json.loads(_core.process_resume(action("deploy"), str(root), "s-1", token, b""))
    assert out == {"decision": "fire", "committed": True}
    assert refusal(lambda: park(root, "id")) == PARK_REFUSED % 7
    # s-2: "ls", "rm" parked and denied, "pwd" (folded into its index by process).
    assert refusal(lambda: run(root, "pwd", "s-2")) == REFUSED % (4, 3)
    assert refusal(lambda: run(root, "ls", "s-2")) == REFUSED % (4, 0)
    assert run(root, "id", "s-2") == 4
    for session, links in (("s-1", 7), ("s-2", 5)):
        check_index(root, session)
        assert chain_verdict(_core, root, session) == {"kind": "Valid", "length": links}


LONG = 900


def test_a_repeat_is_refused_deep_in_a_long_session(root):
    """A session of 900 links, its index written afresh early on (so that it holds a trie
    written whole and one grown call by call over it, mostly three branches deep), and again
    from itself once the copies of branches that each call leaves behind outgrew it (past some
    2 KiB a link and a megabyte more): an action of any link is refused, naming that link, by
    process and by a lifecycle writer."""
    index = session_files(root, SESSION)["index"]
    sizes = []
    for n in range(LONG):
        if n == 100:
            index.unlink()
        assert run(root, str(n)) == n
        sizes.append(index.stat().st_size)
    assert any(later < earlier for earlier, later in zip(sizes[101:], sizes[102:]))
    for n in (0, 1, 99, 100, LONG // 2, LONG - 1):
        assert refusal(lambda: run(root, str(n))) == REFUSED % (LONG, n)
    assert refusal(lambda: park(root, str(LONG // 3))) == PARK_REFUSED % LONG
    assert run(root, "new") == LONG
    check_index(root, SESSION)
    assert len(read_index(index)[1]) == LONG + 1


@pytest.mark.parametrize("decision, detail", [
    ("approved", "Action follows `approved`; only `completed` (the fire) is legal"),
    ("denied", "Action follows a terminal for the same action spec — the lifecycle is closed"),
])
def test_a_parked_action_is_looked_up_with_its_decision(root, decision, detail):
    """The decision on a parked action changes the kind its leaf holds: process, which takes the
    index without reading the chain, refuses the action for following the decision."""
    run(root, "ls")
    park(root, "deploy")
    _core.process_append_decision(str(root), SESSION, decision)
    assert refusal(lambda: run(root, "deploy")) == PARKED % (3, detail, 2)
    check_index(root, SESSION)


def spec_of(root, cmd):
    """The action spec of `cmd`, taken as the session's first link took its own."""
    content = json.loads(session_files(root, SESSION)["chain"].read_bytes().splitlines()[0])["content"]
    return action_spec({**content, "action": {**content["action"], "fields": {"cmd": cmd}}})


def leaf_lines(data):
    """Where the leaf of each action spec starts, for an index that wrote one leaf per spec."""
    return {json.loads(line)["spec"]: at for at, line in index_lines(data).items() if line.startswith(b'{"spec":')}


@pytest.mark.parametrize("swap", ["with another action's", "with its own of another kind"])
def test_a_leaf_swapped_for_another_is_not_believed(root, swap):
    """The leaf of the first action swapped, byte for byte, for another leaf its writer could
    have written: only the reference that names the line tells them apart."""
    for cmd in ("ls", "pwd", "id"):
        run(root, cmd)
    index = session_files(root, SESSION)["index"]
    data = bytearray(index.read_bytes())
    leaves = leaf_lines(data)
    ls_at = leaves[spec_of(root, "ls")]
    ls_line = index_lines(data)[ls_at]
    if swap == "with another action's":
        other_at = next(at for at in leaves.values() if at != ls_at)
        other_line = index_lines(data)[other_at]
        data[ls_at:ls_at + len(ls_line)], data[other_at:other_at + len(other_line)] = other_line, ls_line
    else:
        data[ls_at:ls_at + len(ls_line)] = ls_line.replace(b'"kind":"action"', b'"kind":"denied"')
    index.write_bytes(data)
    assert refusal(lambda: run(root, "ls")) == REFUSED % (3, 0)
    assert refusal(lambda: run(root, "pwd")) == REFUSED % (3, 1)
    assert run(root, "new") == 3
    check_index(root, SESSION)


def at_leaf(twist):
    """A trie its writer would write but for the leaf of the action spec looked up, given to
    `twist`."""
    return lambda put, node, digits, spec: twist(put, node, digits, spec) if node.get("spec") == spec else node


def at_root(twist):
    return lambda put, node, digits, spec: node if digits else twist(put, node, spec)


def below_its_last_digit(put, node, digits, spec):
    """One-child branches on the way to the action spec down to a branch below its last digit."""
    ref = put({"children": [{"digit": 0, **put(node)}]})
    for depth in range(len(spec) - 1, len(digits), -1):
        ref = put({"children": [{"digit": HEX.index(spec[depth]), **ref}]})
    return {"children": [{"digit": HEX.index(spec[len(digits)]), **ref}]}


def digit_twice(put, node, spec):
    """The root's child on the way to the action spec, then another of its digit, to a leaf of
    another action spec: a lookup takes the first, and a writer that took the second would lose
    the first action spec."""
    other = {"digit": HEX.index(spec[0]), **put({"spec": spec[0] + "0" * 63, "kind": "action"})}
    return {"children": sorted(node["children"] + [other], key=lambda child: child["digit"])}


DEEP = 30_000


def deep_under_unused_digit(put, node, spec):
    """A chain of one-child branches ending in a leaf, under a digit no action spec starts with:
    some 3 MB, which makes the index outgrown, so that the next call copies what its root leads
    to."""
    unused = min(set(range(16)) - {child["digit"] for child in node["children"]})
    ref = put({"spec": HEX[unused] + "0" * 63, "kind": "action"})
    for _ in range(DEEP):
        ref = put({"children": [{"digit": 0, **ref}]})
    return {"children": sorted(node["children"] + [{"digit": unused, **ref}], key=lambda child: child["digit"])}


TRIES = {
    "a leaf under digits its action spec does not start with": at_leaf(
        lambda put, node, digits, spec: {**node, "spec": HEX[(HEX.index(spec[0]) + 1) % 16] + spec[1:]}),
    "a branch whose only child is a leaf": at_leaf(
        lambda put, node, digits, spec: {"children": [{"digit": HEX.index(spec[len(digits)]), **put(node)}]}),
    "a branch below an action spec's last digit": at_leaf(below_its_last_digit),
    "a digit twice": at_root(digit_twice),
    "a line written otherwise": at_leaf(lambda put, node, digits, spec: json.dumps(node).encode()),
    "a deep chain of branches no lookup takes": at_root(deep_under_unused_digit),
}


def spaced(value):
    """A value's JSON as a reader takes it, but not as the writers write it: with spaces."""
    return json.dumps(value).encode()


def key_after(key, written=compact):
    """One more key at the end of the list, its line `written` as given."""
    return lambda put, commit, specs, keys, spec: {
        "keys": put(written({"key": key, "previous": commit["keys"]})), "key_count": commit["key_count"] + 1}


def trie(twist):
    return lambda put, commit, specs, keys, spec: {
        "specs": put_trie(put, specs, lambda put, node, digits: twist(put, node, digits, spec))}


def outgrown(put):
    """Lines no reference reaches, some 1.3 MB: the next call that appends to the index finds it
    outgrown and writes it afresh, copying only what its commit leads to."""
    for _ in range(15_000):
        put({"spec": "0" * 64, "kind": "action"})


def where_no_lookup_goes(twist):
    """An outgrown index whose trie is its writer's but for `twist` at the leaf of an action
    spec that no later call looks up (one away from the first action's path): only the copy
    of the write afresh meets it."""
    def craft(put, commit, specs, keys, spec):
        other = next(other for other in specs if other[0] != spec[0])
        outgrown(put)
        return trie(twist)(put, commit, specs, keys, other)
    return craft


def more_leaves_than_links(put, commit, specs, keys, spec):
    """Two leaves more than the chain has actions, under a digit no action spec starts with."""
    unused = HEX[min(set(range(16)) - {HEX.index(other[0]) for other in specs})]
    outgrown(put)
    return {"specs": put_trie(put, {**specs, unused + "0" * 63: "action", unused + "1" + "0" * 62: "action"})}


def without_the_first_action(written=compact, digest=lambda commit: None):
    """A commit that names a trie without the first action, its line `written` as given, with
    the digest `digest(commit)` gives (none: computed afresh)."""
    return lambda put, commit, specs, keys, spec: ({
        "specs": put_trie(put, {other: kind for other, kind in specs.items() if other != spec}),
        "digest": digest(commit)}, written)


def more_keys_than_twice_the_links(put, commit, specs, keys, spec):
    """Keys as a signer carries them, each once, seven for a chain of three links."""
    ref = commit["keys"]
    for n in range(2, 8):
        ref = put({"key": base64.b64encode(bytes([n]) * 32).decode(), "previous": ref})
    return {"keys": ref, "key_count": commit["key_count"] + 6}


# A key as a signer carries it (not the chain's), and texts of another shape.
SOME_KEY = base64.b64encode(bytes([1]) * 32).decode()
INDEXES = {
    **{name: trie(twist) for name, twist in TRIES.items()},
    "a key listed twice": lambda put, commit, specs, keys, spec: key_after(keys[0])(put, commit, specs, keys, spec),
    "a key line written otherwise": key_after(SOME_KEY, spaced),
    "a key of 100 characters": key_after("A" * 100),
    "a key of 44 characters, the base64 of 33 bytes": key_after(base64.b64encode(bytes(33)).decode()),
    "a commit written otherwise that names no link of the first action": without_the_first_action(spaced),
    "a commit that names no link of the first action, its digest not recomputed": without_the_first_action(
        digest=lambda commit: commit["digest"]),
    "more keys than twice the links": more_keys_than_twice_the_links,
    "more leaves than links, where no lookup goes": more_leaves_than_links,
    "a branch whose only child is a leaf, where no lookup goes": where_no_lookup_goes(
        TRIES["a branch whose only child is a leaf"]),
}


@pytest.mark.parametrize("craft", INDEXES.values(), ids=INDEXES)
def test_an_index_its_writer_would_not_write_is_not_believed(root, craft):
    """An index put together by a hand that knows its form, every reference and the commit's
    digest recomputed, but with lines no writer writes: met on the way to the first action's
    spec, in the list of keys, as the commit at the end or by the write afresh of an outgrown
    index, it is not believed, and the answers are those of the chain. The next calls leave an
    index as its writers write it."""
    for cmd in ("ls", "pwd", "id"):
        run(root, cmd)
    index = session_files(root, SESSION)["index"]
    _, specs, keys = read_index(index)
    spec = spec_of(root, "ls")
    craft_index(index, lambda put, commit: craft(put, commit, specs, keys, spec))
    assert refusal(lambda: run(root, "ls")) == REFUSED % (3, 0)
    assert run(root, "new") == 3
    assert refusal(lambda: run(root, "new")) == REFUSED % (4, 3)
    check_index(root, SESSION)
    assert chain_verdict(_core, root, SESSION) == {"kind": "Valid", "length": 4}


def test_a_node_met_again_at_another_place_is_checked_again(root):
    """An index one link behind the chain ("ls" and "pwd"; "id" follows): the branch where the
    action specs of "ls" and "id" part leads both digits to one leaf, of an action spec that
    starts as "id"'s does. A call looks up "id" (the link past the index) and meets that leaf
    where it fits, then "ls" (the action it is given) and meets it again, from what it read, at
    a place where it does not: not believed there either, so "ls" is refused as the chain says,
    not taken for an action never seen."""
    for cmd in ("ls", "pwd"):
        run(root, cmd)
    index = session_files(root, SESSION)["index"]
    behind = index.read_bytes()
    run(root, "id")
    index.write_bytes(behind)
    ls, pwd, id_ = (spec_of(root, cmd) for cmd in ("ls", "pwd", "id"))
    depth = next(at for at in range(64) if ls[at] != id_[at])

    def one_leaf_for_both(put, node, digits):
        if digits != ls[:depth]:
            return node
        leaf = put({"spec": id_[:depth + 1] + "0" * (63 - depth), "kind": "action"})
        both = {HEX.index(ls[depth]), HEX.index(id_[depth])}
        return {"children": [{"digit": child["digit"], **leaf} if child["digit"] in both else child
                             for child in node["children"]]}

    craft_index(index, lambda put, commit: {
        "specs": put_trie(put, {ls: "action", pwd: "action", id_: "action"}, one_leaf_for_both)})
    assert refusal(lambda: run(root, "ls")) == REFUSED % (3, 0)
    assert run(root, "new") == 3
    check_index(root, SESSION)
    assert chain_verdict(_core, root, SESSION) == {"kind": "Valid", "length": 4}


def read_by(call):
    """What `call` answers, and how many bytes this process read meanwhile (every thread and
    descriptor together)."""
    def bytes_read():
        with open("/proc/self/io") as io:
            return int(next(line for line in io if line.startswith("rchar:")).split()[1])

    before = bytes_read()
    answer = call()
    return answer, bytes_read() - before


HUGE = {
    "a trie's root of 8 MB": lambda put, commit: {"specs": put(b'{"children":[' + b" " * (8 << 20) + b"]}")},
    "a key of 4 MB": lambda put, commit: {
        "keys": put({"key": "A" * (4 << 20), "previous": commit["keys"]}), "key_count": commit["key_count"] + 1},
}


@pytest.mark.skipif(not pathlib.Path("/proc/self/io").exists(), reason="no /proc/self/io to count the bytes read")
@pytest.mark.parametrize("craft", HUGE.values(), ids=HUGE)
def test_a_line_longer_than_its_writers_write_is_not_read_whole(root, craft):
    """A line a lookup meets (the trie's root) or a key, each many megabytes where its writers
    write at most a few hundred bytes (a node names 16 children at most, a key is 44
    characters): neither process in its session nor a decision in another, which takes that
    session's keys from its index, reads it past that bound. The index is not believed, and the
    one written afresh is a few kilobytes."""
    for cmd in ("ls", "pwd", "id"):
        run(root, cmd)
    park(root, "deploy", "s-2")
    index = session_files(root, SESSION)["index"]
    craft_index(index, craft)
    _, read = read_by(lambda: _core.process_append_decision(str(root), "s-2", "approved"))
    assert read < 1 << 20
    refused, read = read_by(lambda: refusal(lambda: run(root, "ls")))
    assert refused == REFUSED % (3, 0) and read < 1 << 20
    assert run(root, "new") == 3
    assert index.stat().st_size < 1 << 14
    check_index(root, SESSION)


def test_an_outgrown_index_with_a_damaged_live_line_does_not_keep_growing(root):
    """An index outgrown by the copies of lines its calls left behind, with one byte changed in
    the live leaf of an action that no later call looks up: the call that finds it outgrown
    cannot copy that leaf, and drops the index; the next call checks the chain in full and
    writes the index afresh."""
    for cmd in ("ls", "pwd", "id"):
        run(root, cmd)
    index = session_files(root, SESSION)["index"]
    ls = spec_of(root, "ls")
    data = index.read_bytes()
    ls_at = leaf_lines(data)[ls]

    def left_behind(put, commit):  # copies of a leaf that no reference reaches, some 1.4 MB
        for _ in range(15_000):
            put(index_lines(data)[ls_at])
        return {}

    craft_index(index, left_behind)
    data = bytearray(index.read_bytes())
    spot = ls_at + len(b'{"spec":"') + 10
    data[spot:spot + 1] = b"0" if data[spot:spot + 1] != b"0" else b"1"
    index.write_bytes(data)
    # Actions whose action specs lead away from the damaged leaf.
    others = (cmd for cmd in (f"new-{n}" for n in range(100)) if spec_of(root, cmd)[0] != ls[0])
    for seq in range(3, 6):
        assert run(root, next(others)) == seq
    assert index.stat().st_size < len(data) / 4
    check_index(root, SESSION)
    assert refusal(lambda: run(root, "ls")) == REFUSED % (6, 0)
