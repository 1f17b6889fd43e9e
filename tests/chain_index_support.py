"""The session files and the chain index as a test sees them, computed without the module:
the blake3 and rfc8785 packages give every hash the index holds, and the index is read here
as its form says, each line it leads to checked against the reference that names it."""

import json

import blake3
import rfc8785

LINK_TAG = b"ozra-rcpt-chain/v1\x00"
HEX = "0123456789abcdef"
FORM_LINE = b'{"form":"ozra-chain-index/v3"}'
COMMIT_TAG = b"ozra-chain-index-commit/v3\x00"
LINE_TAG = b"ozra-chain-index-line/v3\x00"
APPENDED_TAG = b"ozra-chain-index-appended/v1\x00"


def hexkey(session):
    return blake3.blake3(session.encode()).hexdigest()


def session_files(root, session):
    chains = root / "ozra-local-data" / "chains"
    return {name: chains / (hexkey(session) + ext)
            for name, ext in (("chain", ".jsonl"), ("cursor", ".json"), ("index", ".index.json"))}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()


def link_hash(content):
    framed = b"".join(len(part).to_bytes(8, "little") + part for part in (
        content["session_id"].encode(), content["seq"].to_bytes(8, "little"), content["action_hash"].encode()))
    return blake3.blake3(LINK_TAG + framed).hexdigest()


def action_spec(content):
    detail = content["action"]
    return blake3.blake3(LINK_TAG + rfc8785.dumps({k: detail.get(k) for k in (
        "verb", "domain", "action", "tool_name", "target_host", "workflow", "account", "fields")})).hexdigest()


def appended_fold(lines):
    """The fold of lines appended after the hashed prefix: each step hashes the fold so far
    (hex, empty at first) and the line."""
    fold = b""
    for line in lines:
        fold = blake3.blake3(APPENDED_TAG + fold + line).hexdigest().encode()
    return fold.decode()


def line_digest(line):
    return blake3.blake3(LINE_TAG + line).hexdigest()


def commit_digest(line):
    """The digest a commit line carries: of the line with its own 64 digits left out."""
    return blake3.blake3(COMMIT_TAG + line[:-66] + b'"}').hexdigest()


def commit_line(commit, written=compact, digest=None):
    """The line of a commit, `written` as the writers write it (compact) unless a test says
    otherwise, its digest computed afresh over that line unless one is given."""
    text = written({**commit, "digest": ""})
    return text[:-2] + (digest or blake3.blake3(COMMIT_TAG + text).hexdigest()).encode() + b'"}'


def index_lines(data):
    """Each complete line of the file, by where it starts, without its line feed."""
    lines, at = {}, 0
    while (end := data.find(b"\n", at)) >= 0:
        lines[at] = data[at:end]
        at = end + 1
    return lines


def read_index(path):
    """The index's last commit, with the latest kind of each action spec and the keys in the
    order the chain first showed them, as the trie and the list it leads to hold them."""
    data = path.read_bytes()
    assert data.startswith(FORM_LINE + b"\n") and data.endswith(b"\n")
    lines = index_lines(data)
    commit_at = max(lines)
    text = lines[commit_at]
    commit = json.loads(text)
    assert text == compact(commit) and commit_digest(text) == commit["digest"]

    def line_at(ref, before):
        assert ref["at"] < before
        line = lines[ref["at"]]
        assert line_digest(line) == ref["blake3"]
        value = json.loads(line)
        assert line == compact(value)
        return value

    specs = {}

    def walk(ref, before, prefix, only_child=False):
        node = line_at(ref, before)
        if "spec" in node:
            # One action spec alone below a branch would stand there as a leaf.
            assert set(node) == {"spec", "kind"} and node["spec"].startswith(prefix) and not only_child
            specs[node["spec"]] = node["kind"]
            return
        # A branch stands above two action specs that share its digits, before their last.
        digits = [child["digit"] for child in node["children"]]
        assert digits == sorted(set(digits)) and set(node) == {"children"} and len(prefix) < 64
        for child in node["children"]:
            walk(child, ref["at"], prefix + HEX[child["digit"]], len(digits) == 1)

    if "specs" in commit:
        walk(commit["specs"], commit_at, "")
    keys, ref, before = [], commit.get("keys"), commit_at
    for _ in range(commit["key_count"]):
        key = line_at(ref, before)
        keys.append(key["key"])
        before, ref = ref["at"], key.get("previous")
    assert ref is None
    return commit, specs, keys[::-1]


DECISION_KINDS = ("approved", "denied", "expired", "escalated")


def operator_keys(links):
    """The keys the chain shows in the operator's role, in the order it first shows them: the
    operator entry of each link the producer signs, and each key a producer key rotation hands
    the role on to."""
    keys = []
    for link in links:
        content = link["content"]
        kind, rotation = content.get("kind", "action"), content.get("key_rotation") or {}
        if kind in DECISION_KINDS or (kind == "key_rotation" and rotation.get("role") == "decision"):
            continue
        keys += [entry["public_key"] for entry in link["signatures"] if entry["key_id"] == "operator"]
        if kind == "key_rotation" and rotation.get("role") == "producer":
            keys.append(rotation["incoming_public_key"])
    return list(dict.fromkeys(keys))


def check_index(root, session, hashed_whole=None):
    """The index's last commit names the whole chain file, its length, the BLAKE3 of a prefix
    ending a line and the fold of the lines after it, its links and its last line, and carries
    the digest of its other members; the trie it leads to holds the latest kind of each action
    spec, and the list the keys the chain shows in the operator's role. `hashed_whole`: whether
    the last writer hashed the whole chain (True) or process appended without reading it
    (False)."""
    paths = session_files(root, session)
    chain = paths["chain"].read_bytes()
    links = [json.loads(line) for line in chain.splitlines() if line.strip()]
    index, specs, keys = read_index(paths["index"])
    assert index["chain_length"] == len(chain)
    hashed = index["hashed_length"]
    assert 0 <= hashed <= len(chain) and (hashed == 0 or chain[hashed - 1:hashed] == b"\n")
    assert index["chain_blake3"] == blake3.blake3(chain[:hashed]).hexdigest()
    assert index["appended_blake3"] == appended_fold(chain[hashed:].splitlines(keepends=True))
    if hashed_whole is not None:
        assert (hashed == len(chain)) == hashed_whole
    assert index["links"] == len(links)
    assert index["genesis_session_id"] == links[0]["content"]["session_id"]
    assert index["last_link"] == link_hash(links[-1]["content"])
    # Its last line: where it starts, and the BLAKE3 of its bytes, line feed included.
    last_line = chain.splitlines(keepends=True)[-1]
    assert index["last_line"] == {"start": len(chain) - len(last_line), "blake3": blake3.blake3(last_line).hexdigest()}
    # Key rotations leave every action's state as it was.
    latest = {action_spec(link["content"]): link["content"].get("kind", "action") for link in links
              if link["content"].get("kind") != "key_rotation"}
    assert specs == latest
    assert keys == operator_keys(links)
    assert index["key_count"] == len(keys)


def craft_index(path, build):
    """The index with lines put before its last commit and that commit changed, its digest
    computed afresh (as only a hand that knows the form would write it) unless the changes
    name the one it keeps. `build(put, commit)` puts the lines and answers the changes, or the
    changes and how the commit's line is written (commit_line): `put(value)` puts a value's
    compact JSON (bytes as they are) and answers the reference to its line."""
    data = path.read_bytes()
    commit_at = max(index_lines(data))
    out = bytearray(data[:commit_at])

    def put(value):
        line = value if isinstance(value, bytes) else compact(value)
        ref = {"at": len(out), "blake3": line_digest(line)}
        out.extend(line + b"\n")
        return ref

    commit = json.loads(data[commit_at:])
    changes = build(put, commit)
    changes, written = changes if isinstance(changes, tuple) else (changes, compact)
    digest = changes.pop("digest", None)
    path.write_bytes(bytes(out) + commit_line({**commit, **changes}, written, digest) + b"\n")


def replace_commit(path, **changes):
    """The index's last commit with `changes`, its digest computed afresh."""
    craft_index(path, lambda put, commit: changes)


def put_trie(put, specs, twist=lambda put, node, digits: node, digits=""):
    """The trie of `specs` (each action spec's latest kind) put as a writer puts it, leaves
    first, each node given to `twist(put, node, digits)` (the digits that lead to it) for the
    value put in its place: the reference to its root."""
    if len(specs) == 1:
        [(spec, kind)] = specs.items()
        node = {"spec": spec, "kind": kind}
    else:
        below = {digit: {spec: kind for spec, kind in specs.items() if spec[len(digits)] == digit}
                 for digit in sorted({spec[len(digits)] for spec in specs})}
        node = {"children": [{"digit": HEX.index(digit), **put_trie(put, part, twist, digits + digit)}
                             for digit, part in below.items()]}
    return put(twist(put, node, digits))


def chain_verdict(module, root, session):
    lines = [line for line in session_files(root, session)["chain"].read_bytes().splitlines() if line.strip()]
    return module.verify_session_chain(b"[" + b",".join(lines) + b"]")
