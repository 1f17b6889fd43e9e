"""The session files and the chain index as a test sees them, computed without the module:
the blake3 and rfc8785 packages give every hash the index holds."""

import json

import blake3
import rfc8785

LINK_TAG = b"ozra-rcpt-chain/v1\x00"
INDEX_TAG = b"ozra-chain-index/v2\x00"
APPENDED_TAG = b"ozra-chain-index-appended/v1\x00"


def hexkey(session):
    return blake3.blake3(session.encode()).hexdigest()


def session_files(root, session):
    chains = root / "ozra-local-data" / "chains"
    return {name: chains / (hexkey(session) + ext)
            for name, ext in (("chain", ".jsonl"), ("cursor", ".json"), ("index", ".index.json"))}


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
    """The index names the whole chain file, its length, the BLAKE3 of a prefix ending a
    line and the fold of the lines after it, its links, its last line, the latest kind of each action spec and
    the keys the chain shows in the operator's role, and carries the digest of its other
    members. `hashed_whole`: whether the last writer
    hashed the whole chain (True) or process appended without reading it (False). It also names
    the keys the chain shows in the operator's role."""
    paths = session_files(root, session)
    chain = paths["chain"].read_bytes()
    links = [json.loads(line) for line in chain.splitlines() if line.strip()]
    index = json.loads(paths["index"].read_bytes())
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
    assert {entry["spec"]: entry["kind"] for entry in index["specs"]} == latest
    assert len(index["specs"]) == len(latest)
    assert index["operator_keys"] == operator_keys(links)
    # The digest: of the file's bytes with its own 64 digits left out.
    text = paths["index"].read_bytes()
    assert text.endswith(b'"digest":"' + index["digest"].encode() + b'"}')
    assert index["digest"] == blake3.blake3(INDEX_TAG + text[:-66] + b'"}').hexdigest()
    assert text == json.dumps(index, separators=(",", ":"), ensure_ascii=False).encode()


def chain_verdict(module, root, session):
    lines = [line for line in session_files(root, session)["chain"].read_bytes().splitlines() if line.strip()]
    return module.verify_session_chain(b"[" + b",".join(lines) + b"]")
