"""The host code of docs/guide.md as one file, written from the guide by
`python tests/guide_code.py --host-file examples/ozra_host.py`; a test keeps the two the same.
Beside it, ozra_policy.toml is the policy the guide recommends, written and kept by the same.

What each deployment calls (the rest is what those use):

- every agent host, filling each action from what will run: http_action, NO_REDIRECTS, mail_action,
  read_action, declared_write, command_action, sql_action, tool_action, payment_action,
  export_action.
- every agent host, sending each action and recovering after a crash: lasting_records, send,
  recover_in_flight, sessions_in_flight, settle_session, kept_receipts, answer_in_chain,
  record_answer, record_lost_answer.
- an agent host that parks actions and fires them: as_signed, park, suspends_in_flight, resume_once,
  record_lost_fire, claim_marker, release_claim.
- the approvers' side, which holds the decision seed: decide, sweep, settle_decisions,
  settle_parked, carry_decisions, after_lost_fire, after_lost_token.
- two machines with no shared folder: session_parcel, take_session.
- the operator: cursors, the audit log, the queue, keys, upgrades: restore_cursor,
  settle_copied_cursor, rotate_audit_log, resolve_ticket, set_aside_queue_line, new_operator_key,
  new_decision_key, session_goes_on, open_sessions, carried_unparked, record_road_ended,
  record_performed, performed_in_flight, carry_records_forward, carry_records_back.
- the auditor and the evidence: audit_log_verifies, audit_series_verifies, verify_pinned,
  chain_verifies, receipts_by_keys, receipts_beyond_chains.
"""
import os
import json
import pathlib
import re
import time
from typing import Any
import ozra
from ozra import _core
import blake3
import rfc8785
import math
import urllib.parse
import contextlib
import ipaddress
import sqlite3
import unicodedata
import urllib.request
import fcntl
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import Literal, TypedDict, cast
import errno
import hashlib
from typing import BinaryIO
import stat
from typing import BinaryIO, Literal


def write_private_once(path: pathlib.Path, data: bytes) -> None:
    """Creates `path`, readable by its owner only, unless it exists already."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        return
    with os.fdopen(fd, "wb") as out:
        out.write(data)


def utc_now() -> str:
    """The current UTC time in the one form the module compares: YYYY-MM-DDTHH:MM:SSZ."""
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


RECORDS_MARK = "records-version.json"


EARLIER_NAMES = re.compile(r"[0-9a-f]{64}(\.[0-9]+)?(\.lost-[0-9a-f]{64})?\.json"
                           r"|answer-[0-9a-f]{64}(\.lost-[0-9a-f]{64})?\.json")


def outside_project(project: pathlib.Path, lasting: pathlib.Path) -> pathlib.Path:
    """`lasting`, made when missing. Raises ValueError for a folder inside the project folder,
    where a restore of the project would take it back."""
    if lasting.resolve().is_relative_to(project.resolve()):
        raise ValueError(f"the host's lasting records {lasting} are inside the project folder {project}: "
                         "a restore of the project would take them back")
    lasting.mkdir(parents=True, exist_ok=True)
    return lasting


def lasting_records(project: pathlib.Path, lasting: pathlib.Path) -> pathlib.Path:
    """The host's lasting records of `project`: the folder `lasting`, outside the project folder,
    where the host keeps what no restore of the project may take back (the record of performed
    actions: performed_record, record_answer; `export-tally.sqlite`, `audit-rotations.jsonl`);
    made when missing, and marked as this version's (RECORDS_MARK) while it holds no record an
    earlier version of this code named. Raises ValueError for a folder inside the project folder,
    where a restore of the project would take it back, and RuntimeError for a folder this version
    has not marked that holds such a record (EARLIER_NAMES: the lasting records of an earlier
    version, or put back from a backup taken before the upgrade), whose records this version
    would not find: run carry_records_forward first, which carries them and marks the folder."""
    outside_project(project, lasting)
    if not (lasting / RECORDS_MARK).exists():
        with os.scandir(lasting) as entries:
            if any(EARLIER_NAMES.fullmatch(entry.name) for entry in entries):
                raise RuntimeError(f"the host's lasting records {lasting} hold records that an earlier version of "
                                   "this code named, which this version does not find by those names: every process of "
                                   "the project stopped, run carry_records_forward(project, lasting) once")
        write_private_once(lasting / RECORDS_MARK, json.dumps({"records": "named after their acts"}).encode())
    return lasting


def as_signed(action: dict[str, Any]) -> bytes:
    """The input that parks and resumes an action as a receipt of `process` signed it
    (`content.action`): its fields as redacted, never the caller's own."""
    parked: ozra.ProcessInput = {
        "verb": action["verb"], "domain": action.get("domain"), "action": action.get("action"),
        "tool_name": action["tool_name"], "target_host": action.get("target_host"),
        "workflow": action["workflow"], "account": action["account"], "fields": action["fields"],
        "reclassify": False,
    }
    return json.dumps(parked).encode()


def json_lines(path: pathlib.Path, *, chain: bool = False) -> list[str]:
    """The lines of a file of JSON lines (a session's chain, the audit log, the host's own
    records), split at line feeds only. A last piece without a line feed, which an append cut
    short leaves, is no line; in a chain (`chain`) one that reads as JSON whole is, as the
    module reads it: a link that lost only its line feed."""
    return lines_of(path.read_bytes(), chain=chain)


def lines_of(whole: bytes, *, chain: bool = False) -> list[str]:
    """The lines of the JSON lines `whole`, as json_lines reads a file of them."""
    ended = whole.rfind(b"\n") + 1
    lines = [line for line in whole[:ended].decode("utf-8").split("\n") if line]
    if chain:
        try:
            json.loads(whole[ended:])
            lines.append(whole[ended:].decode("utf-8"))
        except ValueError:
            pass  # nothing, or a line cut short: the module's next append cuts it
    return lines


def audit_log_verifies(path: pathlib.Path) -> bool:
    """True when every line of the audit log links to the one before it and hashes right."""
    previous = "0" * 64
    for seq, line in enumerate(json_lines(path)):
        entry = json.loads(line)
        stored = entry.pop("entry_hash")
        recomputed = blake3.blake3(b"ozra-audit/v1\x00" + rfc8785.dumps({"audit_entry": entry})).hexdigest()
        if entry["seq"] != seq or entry["prev_hash"] != previous or recomputed != stored:
            return False
        previous = stored
    return True


def receipts_by_keys(project: pathlib.Path, keys: list[tuple[str, str]]) -> dict[tuple[str, str], str]:
    """Every receipt of every session chain of a project, as JSON lines, each chain whole and
    in its order, under the first pair of keys in `keys` (operator key, decision key) with which
    it verified pinned; raises ValueError naming a chain that verifies with none."""
    grouped: dict[tuple[str, str], list[str]] = {pair: [] for pair in keys}
    for chain_path in sorted((project / "ozra-local-data" / "chains").glob("*.jsonl")):
        links = json_lines(chain_path, chain=True)
        chain_json = ("[" + ",".join(links) + "]").encode()
        pair = next((pair for pair in keys if not links
                     or _core.verify_session_chain_with_rotation(chain_json, *pair)["kind"] == "Valid"), None)
        if pair is None:
            raise ValueError(f"{chain_path} does not verify with the keys pinned")
        grouped[pair] += links
    return {pair: "\n".join(links) for pair, links in grouped.items()}


def bare_host(where: str) -> str:
    """The form `target_host` must have: the bare lower-case host name of a URL, or of a host as
    written, without scheme, port, path or final dot. Raises ValueError for what URL readers
    read differently: a backslash, white space or a control character anywhere; in the
    authority a user part (a client may send it as credentials of the agent's choosing), a
    percent-escape, a character outside ASCII, an IPv4 address not written as four decimal
    numbers, or a bracket but around an IPv6 address before the port (`[::1]x`, which urllib reads
    as `::1`); no host, or a port that is not a number."""
    with_scheme = re.match(r"[A-Za-z][A-Za-z0-9+.-]*://", where) is not None
    parts = urllib.parse.urlsplit(where if with_scheme else "//" + where)
    host = (parts.hostname or "").rstrip(".")
    ends_in_a_number = re.fullmatch(r"[0-9]+|0x[0-9a-f]*", host.rsplit(".", 1)[-1]) is not None
    if (any(c == "\\" or c.isspace() or not c.isprintable() for c in where) or re.search("[%@]", parts.netloc)
            or not parts.netloc.isascii() or not host or not (with_scheme or parts.netloc == where)
            or re.search(r"[][]", parts.netloc) and not re.fullmatch(r"\[[0-9A-Fa-f:.]+\](:[0-9]*)?", parts.netloc)
            or (ends_in_a_number and not re.fullmatch(r"(0|[1-9][0-9]{0,2})(\.(0|[1-9][0-9]{0,2})){3}", host))):
        raise ValueError("URL readers read this URL differently: take the host from the request you send")
    parts.port  # raises ValueError for a port that is not a number
    return host


def recipient_domain(*recipients: object) -> str:
    """The domain of every address a mail reaches, for a rule to test with `in`: give it every one
    of `to`, `cc` and `bcc` as your mail client will send them, and the reply-to and the sender
    (a reply and a bounce go there), each a text of addresses separated by commas or
    semicolons (blanks and tabs around them), a list of such texts, or None. The one
    lower-case domain of all the addresses, or the domains joined by commas when they differ.
    Raises ValueError for anything else (a display name, quotes, a comment, a line break, a
    character outside ASCII, a value of another type) and when there is no address at all,
    rather than guess what a mail client makes of it."""
    addresses: list[str] = []
    for given in recipients:
        for text in given if isinstance(given, list) else [] if given is None else [given]:
            if not isinstance(text, str):
                raise ValueError("recipients are texts of mail addresses, or lists of them")
            if text.strip(" \t"):
                addresses += re.split(r"[,;]", text)
    if not addresses:
        raise ValueError("no recipient")
    domains = set()
    for address in addresses:
        plain = re.fullmatch(r"[A-Za-z0-9._+-]+@([A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+)", address.strip(" \t"))
        if plain is None:
            raise ValueError("not a plain list of mail addresses")
        domains.add(plain.group(1).lower())
    return ",".join(sorted(domains))


REPOSITORY_NAMES = {".git", ".gitattributes", ".gitmodules", "head"}


HOST_NAMES = re.compile(r"ozra\.toml|ozra-local-data|host-records|key\.seed|export-tally\.sqlite.*"
                        r"|audit-rotations\.jsonl|[0-9a-f]{64}(\.[0-9]+(\.lost-[0-9a-f]{64})?)?\.json"
                        r"|answer-[0-9a-f]{64}(\.lost-[0-9a-f]{64})?\.json|[0-9a-f]{64}\.claim(\.[0-9]+)?"
                        r"|act-[0-9a-f]{64}\.[0-9]+(\.lost-[0-9a-f]{64})?\.json|goes-on-[0-9a-f]{64}\.json"
                        r"|records-version\.json")


def case_folded(name: str) -> str:
    """A name or path folded as the file systems that ignore case compare names: upper-cased, as
    NTFS does (a dotless i is I, a long s S), then case-folded, as macOS's file systems do (a
    Kelvin sign is k)."""
    return name.upper().casefold()


def name_as_opened(name: str, *, streams: bool = True) -> str:
    """A file name as Windows and macOS open it, read as git's own checks read it: without the
    code points HFS+ ignores (U+200C to U+200F, U+202A to U+202E, U+206A to U+206F, U+FEFF),
    cut at the `:` of an NTFS stream (`.git::$INDEX_ALLOCATION`; with `streams` false a `:` is
    kept, as Linux and macOS keep it), without the dots and spaces NTFS drops at its end, and
    folded as both compare names (case_folded)."""
    seen = re.sub("[\u200c-\u200f\u202a-\u202e\u206a-\u206f\ufeff]", "", name)
    return case_folded((seen.partition(":")[0] if streams else seen).rstrip(". "))


def path_as_opened(path: str, *, streams: bool = True) -> str:
    """A path as the secret paths of the rules are matched against it: each of its names as
    Windows and macOS open it (name_as_opened), parted by / (a \\ parts them on Windows too).
    An NTFS stream is cut where it names the file's own data (`key.pem::$DATA`,
    `.ssh::$INDEX_ALLOCATION`); a name with a stream's own name after its `:` is kept whole
    (`host:443.key`), since Linux opens it as a file of that name, and Windows a stream that
    holds none of the file's data. With `streams` false every name is kept whole at its `:`,
    as Linux opens it (`prod::tls.key`)."""
    names = re.split(r"[\\/]", path)
    return "/".join(name_as_opened(name, streams=streams and re.match("[^:]*:[^:$]", name) is None)
                    for name in names)


def secret_path(path: str) -> bool:
    """Whether the taxonomy reads `path`, as a file's real path, as one of its secret paths."""
    return _core.classify(json.dumps({"fs_path": path}).encode())["resource_class"] == "secret_store"


LARGEST_EXACT = 2**53 - 1  # the largest whole number a receipt's hash binds exactly (it reads every number as a double)


def filled_action(verb: ozra.Verb, tool: str, fields: dict[str, Any], *, account: str, session_id: str | None,
                  workflow: str, host: str | None = None, signal: ozra.SignalHints | None = None) -> ozra.ProcessInput:
    """An action as the host code fills it: taken for `account`, in `workflow` and in the session
    `session_id` (None: the workflow's own), each as your host gives it. Raises ValueError for
    an account or a workflow that is not a text with something in it, a session that is
    neither a text nor None, a tool's name that is not a text, anything in the fields that is
    no JSON value (a name that is not a text, bytes, a set, a number that is not finite), a
    whole number past LARGEST_EXACT anywhere in the fields (a receipt's hash reads every number
    as a double, so it would bind another number than the tool receives), and a text anywhere
    in the input that UTF-8 cannot encode (a lone surrogate), which the module would refuse to
    read once the host had recorded the action in flight."""
    if (not all(isinstance(text, str) and text for text in (account, workflow)) or not isinstance(tool, str)
            or not (session_id is None or isinstance(session_id, str))):
        raise ValueError("an account and a workflow are texts, a tool's name is a text, a session a text or None")
    pending: list[object] = [fields]
    while pending:
        value = pending.pop()
        if isinstance(value, dict):
            if not all(isinstance(name, str) for name in value):
                raise ValueError("a field's name is a text, as JSON has it")
            pending += value.values()
        elif isinstance(value, (list, tuple)):
            pending += value
        elif not (value is None or isinstance(value, (str, int, float))) or (
                isinstance(value, float) and not math.isfinite(value)):
            raise ValueError("a field holds what JSON does not (bytes, a set, an object of your own, a number that "
                             "is not finite): give it as text")
        elif isinstance(value, int) and not isinstance(value, bool) and abs(value) > LARGEST_EXACT:
            raise ValueError("a whole number past 2**53 - 1, which a receipt would bind as another: give it as text")
    action: ozra.ProcessInput = {"verb": verb, "tool_name": tool, "workflow": workflow, "account": account,
                                 "fields": fields}
    if session_id is not None:
        action["session_id"] = session_id
    if host is not None:
        action["target_host"] = host
    if signal is not None:
        action["signal"] = signal
    try:
        json.dumps(action, ensure_ascii=False).encode()
    except UnicodeEncodeError:
        raise ValueError("a text that UTF-8 cannot encode (a lone surrogate): give it as the tool will receive "
                         "it") from None
    return action


def file_fields(agent_path: str, tool_cwd: str, workspace: str) -> dict[str, Any]:
    """What a rule reads of a file the tool will open: `path`, the real path of the path the
    agent named, resolved from the folder the tool runs in (every symbolic link followed), and
    `is_outside_workspace`, true for a file outside the workspace, for a file with more than
    one link (a hard link is another name of a file that may lie anywhere, and no path shows
    where), for what a listed command reads to know what to run: a name of REPOSITORY_NAMES
    as Windows or macOS opens it (name_as_opened), and any NTFS short name (a ~ and a digit,
    GIT~1), which may stand for one; and for what decides for the agent, wherever it lies in
    the workspace: a name of HOST_NAMES as those open it (the project's policy, the module's
    folder, the host's records and lasting records). Call it right before the tool opens the
    file, and have the tool open this path. Raises ValueError for a path that is no text."""
    if not isinstance(agent_path, str):
        raise ValueError("a path is a text")
    real = os.path.realpath(os.path.join(tool_cwd, agent_path))
    home = os.path.realpath(workspace)
    linked = os.path.isfile(real) and os.stat(real).st_nlink > 1
    names = {name_as_opened(name) for name in re.split(r"[\\/]", os.path.relpath(real, home))}
    git_reads = bool(names & REPOSITORY_NAMES) or any(re.search("~[0-9]", name) for name in names)
    decides = any(HOST_NAMES.fullmatch(name) for name in names)
    outside = os.path.commonpath([real, home]) != home or linked or git_reads or decides
    return {"path": real, "is_outside_workspace": outside}


def declared_write(agent_path: str, body: str, tool_cwd: str, workspace: str, workflow: str = "coding", *,
                   account: str, session_id: str | None) -> ozra.ProcessInput:
    """A file write as the host declares it: the catalog's storage / write_file, where it lands
    (`file_fields`) and its body in the fields (the body scanned, then redacted), and no
    signal.fs_path. Raises ValueError for a body that is no text, which the scanner would not
    read, and for what file_fields and filled_action refuse."""
    if not isinstance(body, str):
        raise ValueError("a file's body is a text")
    fields = {**file_fields(agent_path, tool_cwd, workspace), "body": body}
    write = filled_action("tool_call", "write_file", fields, account=account, session_id=session_id, workflow=workflow)
    write.update({"domain": "storage", "action": "write_file", "reclassify": False, "redact_fields": ["body"]})
    return write


class NeverRedirect(urllib.request.HTTPRedirectHandler):
    """Hands a redirect back as the answer (an HTTPError with its 3xx code) instead of following
    it: the request it names is another one, for process to decide before it is sent."""
    def redirect_request(self, req: urllib.request.Request, fp: Any, code: int, msg: str, headers: Any,
                         newurl: str) -> None:
        return None


NO_REDIRECTS = urllib.request.build_opener(NeverRedirect)  # sends a request that process allowed


RULE_FIELDS = {"command", "path", "is_outside_workspace", "http_method", "recipient_domain", "row_count_estimate",
               "payee", "customer_ref"}  # the fields the host fills itself, never from the agent's arguments


AGENT_HEADERS = {"accept", "accept-language", "content-type"}  # the only headers the agent may set, lower-case


MAIL_HEADERS = {"in-reply-to", "references"}  # the only mail headers the agent may set, lower-case: a reply's thread


SERVED_ON: dict[str, set[tuple[str, int]]] = {}  # hosts not served on https port 443 alone: their schemes and ports


MAIL_FROM = "agent@corp.example"  # your host's own address: the sender of the agent's mail


CUSTOMER_TOOLS = {"grant_credit"}  # the tools that act on a customer's record: the host fills their customer_ref


NOT_IN_A_HEADER = r"[\x00-\x08\x0a-\x1f\x7f-\x9f\u2028\u2029]"  # a control (Unicode's Cc) but a tab, U+2028, U+2029


METHOD_PARAMETERS = {"_method", "x-http-method-override", "x-http-method",
                     "x-method-override"}  # query parameters by which a server takes another method, lower-case


OWN_PORTS = {"http": 80, "https": 443}  # the port a scheme's URL names when it names none


HTTP_TOKEN = r"[-!#$%&'*+.^_`|~0-9A-Za-z]+"  # what a method is, and what the host's client sends as one


def url_host(url: str, served_on: dict[str, set[tuple[str, int]]] | None = None) -> str:
    """The host of a URL your host will send to, as bare_host gives it. Raises ValueError for a
    URL that is no text, for a host name with a final dot (servers read it as the host's, or as
    another one's, each its own way), and for a scheme and port on which served_on (None:
    SERVED_ON, as it stands when called) does not name the host: a host it does not name is
    served on https port 443 alone. A rule names a host, and another port of it (or another
    scheme) is another server: the host's credentials go to the servers it names, and no other
    host's request goes there."""
    if not isinstance(url, str):
        raise ValueError("a URL is a text")
    host = bare_host(url)
    parts = urllib.parse.urlsplit(url)
    if (parts.hostname or "").endswith("."):
        raise ValueError(f"a host name with a final dot, which servers read as {host} or as another host: write it "
                         "without")
    port = parts.port if parts.port is not None else OWN_PORTS.get(parts.scheme, 0)
    served = SERVED_ON if served_on is None else served_on
    if not isinstance(served, dict):
        raise ValueError("SERVED_ON and served_on name the servers of each host apart: {host: {(scheme, port), ...}}")
    if (parts.scheme, port) not in served.get(host, {("https", 443)}):
        raise ValueError(f"{host} is not served on {parts.scheme or 'no scheme'} port {port}: a host is served on "
                         "https port 443 alone unless SERVED_ON names its servers")
    return host


def url_server(url: str) -> str:
    """The server a URL names, as the host's records compare it: its scheme and its host in lower
    case, an IPv6 address in its shortest form, and its port unless it is the scheme's own
    (https://api.example, http://api.example:8080, https://[::1]:8443), so that two spellings of
    one server are one."""
    parts = urllib.parse.urlsplit(url)
    host = parts.hostname or ""
    with contextlib.suppress(ValueError):  # [0:0:0:0:0:0:0:1] is [::1]
        host = ipaddress.IPv6Address(host).compressed
    port = parts.port if parts.port is not None else OWN_PORTS.get(parts.scheme)
    named = f"[{host}]" if ":" in host else host
    return f"{parts.scheme}://{named}" + ("" if port == OWN_PORTS.get(parts.scheme) else f":{port}")


def path_read_otherwise(path: str) -> bool:
    """Whether a server may read a request's path as another path than its text says: a
    character outside ASCII (a client escapes it as it will), a % without two hex digits after
    it (%u002F), or a run of escapes that is no UTF-8 (an overlong %C0%AF is / to a lax
    decoder) or that stands for /, \\, ., % (decoded twice, %252F is /) or a control
    character, as it stands or folded as some servers fold it (%EF%BC%8F, a full-width /)."""
    if not path.isascii() or re.search("%(?![0-9A-Fa-f]{2})", path):
        return True
    for run in re.findall("(?:%[0-9A-Fa-f]{2})+", path):
        try:
            text = urllib.parse.unquote_to_bytes(run).decode()
        except UnicodeDecodeError:
            return True
        if re.search(r"[/\\.%\x00-\x1f\x7f-\x9f\u2028\u2029]", text + unicodedata.normalize("NFKC", text)):
            return True
    return False


def request_target(request: urllib.request.Request | str, method: str,
                   served_on: dict[str, set[tuple[str, int]]] | None = None) -> tuple[str, str, str]:
    """The host, the path and the query of `request` (or of a request to the URL `request`) as the
    host's client sends it: the host as url_host gives it (served_on as there), and the path and
    query of the request's selector, the target the client sends, all of the URL but what follows
    its last `#` (urllib cuts only that, and its full_url, read again, cuts another). Raises
    ValueError for a target that has the server read another path or take another method than
    `method`: a URL url_host refuses, a path path_read_otherwise finds, a query parameter of
    METHOD_PARAMETERS, its name read as PHP reads it (cut at a NUL, a dot or a blank read as
    `_`); and for a query with a character outside ASCII, which the host's client does not send."""
    url = request.full_url if isinstance(request, urllib.request.Request) else request
    host = url_host(url, served_on)  # and ValueError for a URL that is no text
    sent = request if isinstance(request, urllib.request.Request) else urllib.request.Request(url)
    path, _, query = sent.selector.partition("?")
    path = path or "/"
    if path_read_otherwise(path):
        raise ValueError("a server may read this path as another path")
    if not query.isascii():
        raise ValueError("a character outside ASCII in the query, which the host's client does not send: escape it "
                         "(%C3%A9 for \u00e9)")
    names = {urllib.parse.unquote_plus(pair.partition("=")[0]).partition("\x00")[0].strip().lower().replace(".", "_")
             .replace(" ", "_") for pair in re.split("[&;]", query)}
    if names & METHOD_PARAMETERS:
        raise ValueError(f"a query parameter that has the server take another method than {method}")
    return host, path, query


def json_members(body: bytes, content_type: str) -> bytes | None:
    """A request's body as its server reads JSON, by its members: its canonical form (RFC 8785:
    names in order, numbers by value, no blanks), when `content_type` names JSON
    (application/json, or a type of JSON's, `+json`) and the body is one JSON value in UTF-8
    with each name once in each object, no number past LARGEST_EXACT and none that is not
    finite; None otherwise, and the body counts as its bytes (a server reads a name given twice,
    or a whole number past 2**53, its own way)."""
    media = content_type.partition(";")[0].strip().lower()
    if media != "application/json" and not (media.startswith("application/") and media.endswith("+json")):
        return None
    try:
        text = body.decode("utf-8")
        json.loads(text, object_pairs_hook=names_once, parse_int=exact_whole, parse_constant=no_number)
        return _core.raw_canonical_jcs(text)
    except (ValueError, RecursionError, _core.OzraError):
        return None


def names_once(pairs: list[tuple[str, Any]]) -> dict[str, Any]:
    """A JSON object whose names are each given once (json_members): ValueError otherwise."""
    if len({name for name, _ in pairs}) < len(pairs):
        raise ValueError("a name given twice")
    return dict(pairs)


def exact_whole(digits: str) -> int:
    """A whole JSON number that a double holds exactly (json_members): ValueError otherwise."""
    if abs(int(digits)) > LARGEST_EXACT:
        raise ValueError("a whole number past 2**53 - 1")
    return int(digits)


def no_number(constant: str) -> None:
    """NaN and Infinity, which JSON has no number for (json_members): ValueError."""
    raise ValueError(f"{constant} is no JSON number")


def http_action(request: urllib.request.Request, workflow: str,
                served_on: dict[str, set[tuple[str, int]]] | None = None, *, account: str,
                session_id: str | None) -> ozra.ProcessInput:
    """A request as NO_REDIRECTS will send it: its host, path and method, from the prepared request,
    before your host adds headers of its own, and in the input alone (the catalog's network
    actions keep none of them, so the receipt is the same without them) the rest of what is
    sent: the server it goes to (`server`, as url_server names it), its query, the agent's
    headers, the BLAKE3 of its body and, for a JSON body, of its members (`json_body_blake3`,
    json_members), so that the host's records tell apart two requests that process takes as one
    action, and take a JSON body sent again with its names in another order for the body it is
    (see "What one session holds"). Raises ValueError for what has the server do other than
    those say: a header whose name is not exactly one of AGENT_HEADERS (a Host header serves
    another site, an override header another method or path) or whose value holds a control
    character (after a line break, a server reads a header of its own), a query parameter of
    METHOD_PARAMETERS (?_method=DELETE, and ?_method%00=DELETE, which PHP reads so: another
    method), a body on a GET or a HEAD, a body that is not bytes (a file or an iterable is read
    only as it is sent, after the host's records were written), a URL url_host refuses (white
    space or a control character anywhere among them), a path path_read_otherwise finds
    (request_target); and for what the host's client does not send as given: a request that is
    no urllib.request.Request, a method that is no HTTP_TOKEN, a header's name or value that is
    not a text (None, a number, a list) or that holds a character outside ASCII (the client
    sends Latin-1 bytes, or raises), and a query with a character outside ASCII."""
    if not isinstance(request, urllib.request.Request):
        raise ValueError("a request is a urllib.request.Request, as NO_REDIRECTS sends it")
    items = request.header_items()
    if not all(isinstance(name, str) and isinstance(value, str) for name, value in items):
        raise ValueError("a header's name and value are texts: the host's client sends no other (None, a number, a "
                         "list) as given")
    headers = sorted(name for name, _ in items if name.lower() not in AGENT_HEADERS or not name.isascii())
    if headers:
        raise ValueError(f"headers the agent may not set: {headers}")
    if not all(value.isascii() for _, value in items):
        raise ValueError("a character outside ASCII in a header's value, which the host's client sends as another "
                         "byte or not at all")
    if any(re.search(NOT_IN_A_HEADER, value) for _, value in items):
        raise ValueError("a line break or another control character in a header's value")
    method = request.get_method()
    if not (isinstance(method, str) and re.fullmatch(HTTP_TOKEN, method)):
        raise ValueError(f"a method that is no HTTP token, which the host's client does not send as given: {method!r}")
    if request.data is not None and method.upper() in ("GET", "HEAD"):
        raise ValueError(f"a body on a {method} request")
    if request.data is not None and not isinstance(request.data, (bytes, bytearray)):
        raise ValueError("a request's body is given as bytes, as it is sent")
    host, path, query = request_target(request, method, served_on)
    fields: dict[str, Any] = {"host": host, "path": path, "http_method": method, "server": url_server(request.full_url)}
    if query:
        fields["query"] = query
    if items:
        fields["headers"] = {name.lower(): value for name, value in items}
    if request.data is not None:
        fields["body_blake3"] = _core.blake3_hash(bytes(request.data))
        members = json_members(bytes(request.data), fields.get("headers", {}).get("content-type", ""))
        if members is not None:
            fields["json_body_blake3"] = _core.blake3_hash(members)
    return filled_action("http_request", "fetch", fields, account=account, session_id=session_id, workflow=workflow,
                         host=host, signal={"method": method, "path": path})


def mail_action(to: object, cc: object = None, bcc: object = None, *, reply_to: object = None,
                sender: str | None = None, subject: str = "", body: str = "", headers: dict[str, str] | None = None,
                workflow: str = "mailer", account: str, session_id: str | None) -> ozra.ProcessInput:
    """A mail as the mail client will send it: from `sender` (its From, its Sender and the
    envelope's, where a bounce goes; None: MAIL_FROM, as it stands when called), with its
    recipients and reply-to, the domain of every address it reaches (to, cc, bcc, reply-to and
    sender alike), its subject and body, which the instruction scanner reads, and the headers
    the agent sets, each a field of its own; every field but recipient_domain is named in
    redact_fields. Raises ValueError for headers that are no object of texts, for a header
    outside MAIL_HEADERS (Resent-To sends the mail elsewhere, Disposition-Notification-To has a
    receipt sent elsewhere, and a name outside ASCII is no header's), for a subject, body or
    header value that is not a text, for a control character in the subject or a header's
    value (after a line break, a header of its own), and for a mail with no recipient in to, cc
    or bcc (`to=""` or `[]` alone), which no mail client sends."""
    if not (headers is None or isinstance(headers, dict) and all(isinstance(name, str) for name in headers)):
        raise ValueError("a mail's headers are an object whose names are texts")
    extra = dict(headers or {})
    refused = sorted(name for name in extra if name.lower() not in MAIL_HEADERS or not name.isascii())
    if refused:
        raise ValueError(f"mail headers the agent may not set: {refused}")
    if not all(isinstance(text, str) for text in (subject, body, *extra.values())):
        raise ValueError("a mail's subject, body and headers are texts")
    if any(re.search(NOT_IN_A_HEADER, text) for text in (subject, *extra.values())):
        raise ValueError("a line break or another control character in a mail header")
    recipient_domain(to, cc, bcc)  # raises for no recipient at all
    sender = MAIL_FROM if sender is None else sender
    addresses = {"from": sender, "to": to, "cc": cc, "bcc": bcc, "reply_to": reply_to}
    fields = {name: given for name, given in addresses.items() if given is not None}
    texts = {"subject": subject, "body": body, **extra}
    domain = recipient_domain(to, cc, bcc, reply_to, sender)
    mail = filled_action("tool_call", "send_mail", {**fields, **texts, "recipient_domain": domain}, account=account,
                         session_id=session_id, workflow=workflow)
    mail["redact_fields"] = [*fields, *texts]
    return mail


def read_action(agent_path: str, tool_cwd: str, workspace: str, workflow: str = "coding", *, account: str,
                session_id: str | None) -> ozra.ProcessInput:
    """A file read as the tool will do it: where the file really is (file_fields), the path the
    tool opens, and as signal.fs_path that path as Windows and macOS open it (path_as_opened),
    or, when that is no secret path and the path as Linux opens it is one (each name kept whole
    at its `:`, `prod::tls.key`), that one: a secret path makes it a secret read under any name
    that opens the secret."""
    fields = file_fields(agent_path, tool_cwd, workspace)
    fs_path, whole = path_as_opened(fields["path"]), path_as_opened(fields["path"], streams=False)
    if whole != fs_path and not secret_path(fs_path) and secret_path(whole):
        fs_path = whole
    return filled_action("tool_call", "read_file", fields, account=account, session_id=session_id, workflow=workflow,
                         signal={"fs_path": fs_path})


def command_action(command: str, workflow: str = "coding", *, account: str,
                   session_id: str | None) -> ozra.ProcessInput:
    """A command line as the host will run it: the whole line, as tool_name and as command."""
    return filled_action("tool_call", command, {"command": command}, account=account, session_id=session_id,
                         workflow=workflow, signal={"surface": "process_monitor"})


SQL_NAME = "0-9A-Za-z_$\u0080-\U0010ffff"  # what a name is made of, to sqlite3: every character outside ASCII too


SQL_TOKENS = {  # each read where it starts, once, so that a statement is read in time linear in its length
    "space": re.compile("[ \t\n\f\r][ \t\n\v\f\r]*|\ufeff"),  # a \v goes on white space, and starts none
    "blob": re.compile("[xX]'(?:[0-9A-Fa-f]{2})*'"),
    "number": re.compile(r"0[xX][0-9A-Fa-f]+|(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"),
    "name character": re.compile(f"[{SQL_NAME}]"),
    "numbered": re.compile(r"\?([0-9]*)"),
    "named": re.compile(f"[:@#$](?:[{SQL_NAME}]|::)*"),
    "group": re.compile(r"\([^) \t\n\v\f\r]*\)"),  # $a(x): a name's group, closed before any white space
    "word": re.compile(f"[A-Za-z_\u0080-\U0010ffff][{SQL_NAME}]*|!=|[-+*/%&|<>=~(),.]"),
}


SQL_MOST_VALUES = 250000  # the most values SQLite binds, and the largest N of a ?N


def sql_comment_end(statement: str, at: int) -> int:
    """Where the comment that starts at `at` ends (-- at its line's end, /* after */ or at the end
    of the statement); -1 when none starts there."""
    if statement.startswith("--", at):
        end = statement.find("\n", at)
    elif statement.startswith("/*", at):
        end = statement.find("*/", at + 2)
        end = end + 2 if end >= 0 else -1
    else:
        return -1
    return end if end >= 0 else len(statement)


def sql_placeholders(statement: str) -> int:
    """How many values a statement binds, as sqlite3 reads and counts them: each `?` the next one,
    `?N` the Nth, and each `:name`, `@name`, `#name` or `$name` (a name may hold `::` and end with
    a group, `$a(x)`) the next one, the first time it is named, its first character included
    (`:a` and `@a` are two); none inside a text, a quoted name, a name (`a$b`) or a comment. Each
    token is read once, where it starts (SQL_TOKENS). Raises ValueError for what sqlite3 refuses
    to read: a NUL, a character that starts no token, a text, quoted name or blob not closed, a
    number run into a name, a `?N` past SQL_MOST_VALUES or `?0`, a `#N`, a variable with no name
    or whose group is not closed before white space, and more than one statement (anything but
    blanks and comments after its `;`, a trigger's body among them)."""
    if "\0" in statement:
        raise ValueError("a NUL in the statement, which sqlite3 refuses")
    count, named, at, read = 0, set(), 0, False
    while at < len(statement):
        first = statement[at]
        if (token := SQL_TOKENS["space"].match(statement, at)) is not None:
            at = token.end()
            continue
        if (end := sql_comment_end(statement, at)) >= 0:
            at = end
            continue
        if first == ";":  # ends the statement; those before its first token end empty ones
            at += 1
            if read:
                break
            continue
        read = True
        if first in "'\"`[":
            close = "]" if first == "[" else first
            end = statement.find(close, at + 1)
            while end >= 0 and close != "]" and statement.startswith(close, end + 1):  # '' stands for '
                end = statement.find(close, end + 2)
            if end < 0:
                raise ValueError(f"a text or a quoted name not closed ({first}...{close}) in the statement")
            at = end + 1
        elif (token := SQL_TOKENS["blob"].match(statement, at)) is not None:
            at = token.end()
        elif first in "xX" and statement.startswith("'", at + 1):
            raise ValueError("a blob that is no even run of hex digits in the statement")
        elif (token := SQL_TOKENS["number"].match(statement, at)) is not None:
            at = token.end()
            if not token[0].lower().startswith("0x") and SQL_TOKENS["name character"].match(statement, at):
                raise ValueError("a number run into a name in the statement")
        elif (token := SQL_TOKENS["numbered"].match(statement, at)) is not None:
            at, number = token.end(), token[1].lstrip("0")
            if token[1] and not (0 < len(number) <= 6 and int(number) <= SQL_MOST_VALUES):
                raise ValueError(f"a ?N that sqlite3 binds is ?1 to ?{SQL_MOST_VALUES}")
            count = max(count, int(number)) if token[1] else count + 1
        elif (token := SQL_TOKENS["named"].match(statement, at)) is not None:
            at = token.end()
            if not token[0][1:].strip(":") or token[0][0] == "#" and token[0][1].isdigit():
                raise ValueError(f"a variable without a name in the statement: {token[0]}")
            if statement.startswith("(", at):
                group = SQL_TOKENS["group"].match(statement, at)
                if group is None:
                    raise ValueError("a variable's group not closed before white space in the statement")
                at = group.end()
            if statement[token.start():at] not in named:
                named.add(statement[token.start():at])
                count += 1
        elif (token := SQL_TOKENS["word"].match(statement, at)) is not None:
            at = token.end()
        else:
            raise ValueError(f"a character that sqlite3 reads as no token in the statement: {first!r}")
        if count > SQL_MOST_VALUES:
            raise ValueError(f"a statement binds at most {SQL_MOST_VALUES} values")
    while at < len(statement):  # past its `;`, blanks and comments alone
        if statement[at] in " \t\n\f\r":
            at += 1
        elif (end := sql_comment_end(statement, at)) >= 0:
            at = end
        else:
            raise ValueError("one statement at a time: sqlite3 runs no second one")
    return count


def sql_action(statement: str, values: list[Any], workflow: str = "records", *, account: str,
               session_id: str | None) -> ozra.ProcessInput:
    """A query as the host will run it, cursor.execute(statement, values): the statement with its
    placeholders as tool_name and as command, and its values as fields named in redact_fields,
    so that none is kept in clear; a value of bytes as {"bytes_hex": ...}, apart from every text.
    Raises ValueError for values that are no list, for a value the database driver does not
    bind as given (one that is no text, whole number, finite number, bytes or None: NaN binds
    as NULL), for values that are not as many as the statement's placeholders
    (sql_placeholders), and for what filled_action refuses."""
    if not isinstance(values, (list, tuple)):
        raise ValueError("a query's values are a list, as cursor.execute takes them")
    if not all(value is None or isinstance(value, (str, int, bytes))
               or isinstance(value, float) and math.isfinite(value) for value in values):
        raise ValueError("a query's value is a text, a whole or finite number, bytes or None: what the database driver "
                         "binds as given")
    placeholders = sql_placeholders(statement) if isinstance(statement, str) else len(values)
    if placeholders != len(values):
        raise ValueError(f"a query binds as many values as its statement has placeholders: {placeholders} "
                         f"placeholders, {len(values)} values")
    params = {f"param_{number}": {"bytes_hex": value.hex()} if isinstance(value, bytes) else value
              for number, value in enumerate(values, 1)}
    query = filled_action("tool_call", statement, {"command": statement, **params}, account=account,
                          session_id=session_id, workflow=workflow, signal={"surface": "sql_proxy"})
    query["redact_fields"] = list(params)
    return query


def tool_action(tool: str, arguments: dict[str, Any], workflow: str, customer_ref: str | None = None, *,
                account: str, session_id: str | None) -> ozra.ProcessInput:
    """Any other tool (never one that pays, sends, fetches or runs: those have their own functions):
    the agent's arguments as its fields and, for a tool of CUSTOMER_TOOLS, `customer_ref`: the
    reference of the customer record the tool will act on, as your host resolved it, never the
    agent's text. Raises ValueError for an argument under a name the host fills itself
    (RULE_FIELDS), for a customer_ref that is not a text with something in it, for a tool of
    CUSTOMER_TOOLS without one, for arguments that are no object, and for what filled_action
    refuses (a tool's name that is not a text, what JSON does not hold and a whole number past
    LARGEST_EXACT among the arguments)."""
    if not isinstance(arguments, dict):
        raise ValueError("a tool's arguments are an object of named values")
    taken = sorted(RULE_FIELDS & set(arguments))
    if taken:
        raise ValueError(f"arguments under names the host fills itself: {taken}")
    if not (customer_ref is None or isinstance(customer_ref, str) and customer_ref):
        raise ValueError("a customer_ref is the text of the record your host resolved")
    resolved = {} if customer_ref is None else {"customer_ref": customer_ref}
    action = filled_action("tool_call", tool, {**arguments, **resolved}, account=account, session_id=session_id,
                           workflow=workflow)
    if tool in CUSTOMER_TOOLS and customer_ref is None:
        raise ValueError(f"{tool} acts on a customer's record: give the customer_ref your host resolved")
    return action


def payment_action(order: dict[str, Any], workflow: str = "finance", *, account: str,
                   session_id: str | None) -> ozra.ProcessInput:
    """A payment as the host will make it, from the order it will submit: the account the money goes
    to as payee (committed: the receipt binds it, and holds it nowhere in clear), the amount and
    the currency (`account` is the agent's own, the one every action is taken for). Raises
    ValueError for an order's account that is not a text with something in it and a currency
    that is not a text (a rule reads a list, an object or null as no account at all), for an
    amount that is neither a JSON number nor plain decimal text ("6e4", "60.000,00" and
    full-width digits read as another number or as none), for one past LARGEST_EXACT or not
    finite, and for an order that is no object with an account, an amount and a currency."""
    if not (isinstance(order, dict) and {"account", "amount", "currency"} <= set(order)):
        raise ValueError("a payment order is an object with its account, amount and currency")
    amount, payee, currency = order["amount"], order["account"], order["currency"]
    if not (isinstance(payee, str) and payee and isinstance(currency, str)):
        raise ValueError("a payment's account is a text with something in it, and its currency a text")
    plain = isinstance(amount, str) and re.fullmatch(r"[0-9]+(\.[0-9]+)?", amount) is not None
    number = isinstance(amount, (int, float)) and not isinstance(amount, bool)
    if not (plain or number) or not abs(float(amount) if plain else amount) <= LARGEST_EXACT:
        raise ValueError("an amount is a JSON number or plain decimal text, at most 2**53 - 1")
    payment = filled_action("payment", "pay", {"payee": payee, "amount": amount, "currency": currency},
                            account=account, session_id=session_id, workflow=workflow)
    payment.update({"redact_fields": ["payee"], "redact_strategy": "commit_and_reveal"})
    return payment


def add_to_tally(tally: pathlib.Path, task: str, rows: int) -> int:
    """Adds `rows` to the rows the task `task` has asked to export, in the host's tally: the SQLite
    file `tally` in the host's lasting records, which every process of the host adds to under its
    lock, each addition synced before it returns, so that a restart goes on from it. Returns
    the task's count with this addition. Raises ValueError, the tally unchanged, for a task
    that is not a text with something in it (SQLite keeps None or NaN as a NULL that no
    lookup finds again), for a count that is not a whole number of 0 or more (a negative one
    would take back rows already sent) or that would take the task's count past LARGEST_EXACT,
    and for a tally whose folder does not exist (name the lasting records first: lasting_records)."""
    if not (isinstance(task, str) and task):
        raise ValueError("a task is a text with something in it: its tally is found by it")
    if isinstance(rows, bool) or not isinstance(rows, int) or rows < 0:
        raise ValueError("a row count is a whole number of 0 or more")
    if not tally.parent.is_dir():
        raise ValueError(f"the tally's folder {tally.parent} does not exist: name the host's lasting records "
                         "(lasting_records) before the first export, and keep the tally there")
    with contextlib.closing(sqlite3.connect(tally, timeout=60, isolation_level=None)) as db:
        db.execute("PRAGMA synchronous = EXTRA")  # a commit synced, the removal of its journal too
        db.execute("CREATE TABLE IF NOT EXISTS exported (task TEXT PRIMARY KEY, rows INTEGER NOT NULL)")
        db.execute("BEGIN IMMEDIATE")  # the tally's lock, held until the commit
        found = db.execute("SELECT rows FROM exported WHERE task = ?", (task,)).fetchone()
        count: int = (found[0] if found else 0) + rows
        if count > LARGEST_EXACT:  # closed uncommitted: the tally stays as it was
            raise ValueError(f"task {task} would count {count} rows, past 2**53 - 1")
        db.execute("INSERT OR REPLACE INTO exported VALUES (?, ?)", (task, count))
        db.execute("COMMIT")
    return count


def export_action(task: str, rows: int, destination: str, tally: pathlib.Path, workflow: str = "reporting",
                  served_on: dict[str, set[tuple[str, int]]] | None = None, *, account: str,
                  session_id: str | None) -> ozra.ProcessInput:
    """An export of `rows` rows of the task `task` to the URL `destination`, counted with every row
    the task asked to export before, in the host's tally `tally` (add_to_tally), so that a limit
    holds for the task however the agent pages it, in whichever process of the host and across
    restarts. The task, the page's own rows and where it goes (`server`, as url_server names it, and
    `target`, the path and query the host's client sends: request_target) are in the input alone
    (the catalog's actions keep none of them), so that the host's records tell apart two pages that
    process takes as one action (see "What one session holds"). The host's records compare an export
    without its task's count (act_of), which grows each time a page is filled: a page filled
    again (its step retried, or run again after a restore of the project) is answered from the
    record of performed actions, and its rows, counted again, err towards a human; two pages of a
    task of as many rows to one destination in one session are one page to them, so give each page a
    session of its own. Raises ValueError, the tally unchanged, for a destination request_target
    refuses (served_on as for http_action: a query that has the server take another method, a path
    it may read as another one), for what filled_action refuses, and for a task or a count
    add_to_tally refuses."""
    host, path, query = request_target(destination, "the page's", served_on)
    target = path + (f"?{query}" if query else "")
    # Filled before it is counted: the tally counts no export that is refused.
    export = filled_action("data_export", "export_report", {"host": host, "format": "csv", "task": task, "rows": rows,
                                                            "server": url_server(destination), "target": target},
                           account=account, session_id=session_id, workflow=workflow, host=host)
    count = add_to_tally(tally, task, rows)
    export["fields"]["row_count_estimate"] = count
    export["signal"] = {"is_secret": False, "row_count_estimate": count}
    return export


def session_links(project: pathlib.Path, session_id: str) -> list[str]:
    """The links of a session's chain file, as the module reads them (json_lines); none when
    there is no file."""
    chain_path = project / "ozra-local-data" / "chains" / f"{_core.blake3_hash(session_id.encode())}.jsonl"
    return json_lines(chain_path, chain=True) if chain_path.exists() else []


def links_verify(links: list[str], operator_key: str, decision_key: str) -> bool:
    """The lines of a chain verify with the keys pinned; a chain that holds no link has nothing to verify."""
    chain_json = ("[" + ",".join(links) + "]").encode()
    return not links or _core.verify_session_chain_with_rotation(chain_json, operator_key, decision_key)["kind"] == "Valid"


def chain_verifies(project: pathlib.Path, session_id: str, operator_key: str, decision_key: str) -> bool:
    """A session's chain verifies with the keys pinned."""
    return links_verify(session_links(project, session_id), operator_key, decision_key)


def links_past_records(project: pathlib.Path, session_id: str, kept: list[ozra.Receipt]) -> list[ozra.Receipt] | None:
    """The links of a session's chain past the latest receipt its processes kept (`kept`: the
    receipts of every answer any process that writes the session was given); None when the chain
    does not hold each of them at its seq, as it was given."""
    links: list[ozra.Receipt] = [json.loads(line) for line in session_links(project, session_id)]
    latest = -1
    for receipt in kept:
        seq = receipt["content"]["seq"]
        if seq >= len(links) or links[seq] != receipt:
            return None
        latest = max(latest, seq)
    return links[latest + 1:]


def cursor_path(project: pathlib.Path, session_id: str) -> pathlib.Path:
    """Where a session's cursor stands: `chains/<hex>.json`."""
    return project / "ozra-local-data" / "chains" / f"{_core.blake3_hash(session_id.encode())}.json"


def cursor_is_staged(project: pathlib.Path, session_id: str) -> bool:
    """The session's cursor holds a receipt a crash left staged."""
    cursor = cursor_path(project, session_id)
    return cursor.exists() and "pending_push" in json.loads(cursor.read_bytes())


def settled_cursor(session_id: str, links: list[str]) -> dict[str, Any] | None:
    """The cursor that names the last of a session's links; None when it holds none."""
    if not links:
        return None
    last = json.loads(links[-1])["content"]
    return {"session_id": session_id, "last_seq": last["seq"], "last_hash": _core.link_hash(json.dumps(last).encode())}


def restore_cursor(project: pathlib.Path, session_id: str) -> None:
    """Settles a session's cursor once its chain is known to be whole: written from the chain's
    last link, or removed when the chain holds none (the session starts from nothing)."""
    cursor = cursor_path(project, session_id)
    settled = settled_cursor(session_id, session_links(project, session_id))
    if settled is None:
        cursor.unlink(missing_ok=True)
        return
    # Written beside it and moved over it: a cursor is replaced whole, never written in place.
    written = cursor.with_name(cursor.name + ".settled")
    written.write_text(json.dumps(settled, indent=2))
    os.replace(written, cursor)


def settle_copied_cursor(project: pathlib.Path, session_id: str, operator_key: str, decision_key: str) -> bool:
    """Settles, under the session's lock held exclusively, a cursor of a copy made while processes
    ran that names a link of its chain before the last: when the chain verifies with the keys
    pinned, the cursor is written from its last link (restore_cursor), and True comes back. False,
    writing nothing, when the cursor names the last link, or is staged or missing. Raises
    RuntimeError, writing nothing, when the chain does not verify or lacks the link the cursor names."""
    cursor = cursor_path(project, session_id)
    with session_lock(project, session_id, exclusive=True):
        if not cursor.exists() or cursor_is_staged(project, session_id):
            return False
        links = session_links(project, session_id)
        held = json.loads(cursor.read_bytes())
        named = {key: held.get(key) for key in ("session_id", "last_seq", "last_hash")}
        if named == settled_cursor(session_id, links):
            return False
        at = named["last_seq"]
        problem = None
        if not links_verify(links, operator_key, decision_key):
            problem = "the chain does not verify with the keys pinned"
        elif not isinstance(at, int) or not 0 <= at < len(links) or named != settled_cursor(session_id, links[:at + 1]):
            problem = "the cursor names a link the chain does not hold (copied before it, or the chain lost links)"
        if problem is not None:
            raise RuntimeError(f"session {session_id}: {problem}; settle nothing")
        restore_cursor(project, session_id)
        return True


def answer_in_chain(project: pathlib.Path, in_flight: ozra.ProcessInput, known_seq: int | None,
                    kept: list[ozra.Receipt] | None = None) -> ozra.Receipt | None:
    """After a crash: the receipt that answers the action that was in flight, the first link of
    its session's chain past `known_seq` (the session's latest link the host's records knew of
    when it sent the action) that matches the action and is none of the receipts in `kept` (the
    answers that the processes writing the session were given); None when there is none, and
    the action is sent again."""
    for line in session_links(project, in_flight.get("session_id") or in_flight["workflow"]):
        link: ozra.Receipt = json.loads(line)
        if answers_in_flight(link, in_flight, known_seq) and link not in (kept or []):
            return link
    return None


def answers_in_flight(receipt: Any, in_flight: ozra.ProcessInput, known_seq: int | None) -> bool:
    """`receipt` may answer the action in flight (answer_in_chain): an action's, past `known_seq`,
    of its instant, tool, workflow and account."""
    content = receipt["content"]
    return bool(content.get("kind", "action") == "action" and (known_seq is None or content["seq"] > known_seq)
                and content["captured_at"] == in_flight.get("clock_override")
                and content["action"]["tool_name"] == in_flight["tool_name"]
                and content["action"]["workflow"] == in_flight["workflow"]
                and content["action"]["account"] == in_flight["account"])


Decided = Literal["approved", "denied", "expired", "escalated"]


class Decision(TypedDict):
    """A decision on a parked action, as the host records it before it asks for it: the
    session it decides, and the kind, reason and instant its link signs."""
    session_id: str
    kind: Decided
    reason: str
    decided_at: str


def host_records(project: pathlib.Path, session_id: str) -> pathlib.Path:
    """The folder of the host's own records of a session, shared by every process that writes
    the session: beside the module's `ozra-local-data`, never inside it."""
    folder = project / "host-records" / _core.blake3_hash(session_id.encode())
    folder.mkdir(parents=True, exist_ok=True)
    return folder


RECORD_NAMES = {"kept": re.compile(r"kept-([0-9]{12,})(?:\.[0-9a-f]{64})?\.json"),
                "decision": re.compile(r"decision-[0-9a-f]{64}\.json"),
                "in-flight": re.compile(r"[0-9a-f]{64}\.[0-9a-f]{64}\.json"),
                "suspend in flight": re.compile(r"[0-9a-f]{64}\.suspend\.json"),
                "parked": re.compile(r"[0-9a-f]{64}\.json"),
                "road": re.compile(r"[0-9a-f]{64}\.json"),
                "act": re.compile(r"act-[0-9a-f]{64}\.[0-9]+\.json"),
                "lost act": re.compile(r"act-[0-9a-f]{64}\.[0-9]+\.(lost-[0-9a-f]{64})\.json"),
                "fire": re.compile(r"[0-9a-f]{64}\.json"),
                "answer": re.compile(r"answer-[0-9a-f]{64}\.json"),
                "lost answer": re.compile(r"answer-[0-9a-f]{64}\.(lost-[0-9a-f]{64})\.json"),
                "earlier answer": re.compile(r"[0-9a-f]{64}\.[0-9]+\.json"),
                "earlier lost answer": re.compile(r"[0-9a-f]{64}\.[0-9]+\.(lost-[0-9a-f]{64})\.json")}


def project_records(project: pathlib.Path) -> pathlib.Path:
    """The host's records of `project` (`host-records`), in this version's form. Earlier versions
    of this code kept the records in flight in each session's own folder
    (`in-flight-<hash>.json`, `suspend-in-flight.json`) and noted no parked session: the first
    time the project is read without this version's mark (RECORDS_MARK in `host-records`: after
    an upgrade, or once a project backed up before it is put back), the records in flight are
    moved into in_flight_records, each session whose chain holds a parked action is noted
    (parked_record), and the mark is made: once, and never again a walk of every session."""
    records = project / "host-records"
    if not (records / RECORDS_MARK).exists():
        for folder in (records / "in-flight", records / "parked"):
            folder.mkdir(parents=True, exist_ok=True)
        moved = [(old, f"{old.parent.name}.{old.name.removeprefix('in-flight-')}")
                 for old in records.glob("*/in-flight-*.json") if re.fullmatch("in-flight-[0-9a-f]{64}.json", old.name)]
        moved += [(old, f"{old.parent.name}.suspend.json") for old in records.glob("*/suspend-in-flight.json")]
        for old, name in moved:
            with contextlib.suppress(FileNotFoundError):  # moved meanwhile, by another process
                old.rename(records / "in-flight" / name)
        for chain in (project / "ozra-local-data" / "chains").glob("*.jsonl"):
            links = json_lines(chain, chain=True)
            if any(json.loads(line)["content"].get("kind") == "suspended" for line in links):
                session = json.loads(links[0])["content"]["session_id"]
                create_record(records / "parked" / f"{_core.blake3_hash(session.encode())}.json",
                              {"session_id": session, "noted_by": "the first read of this version"})
        with contextlib.suppress(OSError):  # what moved is found all the same; a crash of the machine moves it again
            sync_folder(records / "in-flight")
        write_private_once(records / RECORDS_MARK, json.dumps({"records": "this version's"}).encode())
    return records


def in_flight_records(project: pathlib.Path) -> pathlib.Path:
    """The folder of the host's records of the calls in flight in every session of `project`
    (`host-records/in-flight`): an action's, named after its session and its tool, account and
    instant (`<hex>.<hash>.json`, record_in_flight), and a suspend's, after its session
    (`<hex>.suspend.json`, suspend_record). It holds what is in flight alone, so that a start
    reads what is in flight, and nothing of what was ever done."""
    folder = project_records(project) / "in-flight"
    folder.mkdir(exist_ok=True)
    return folder


def host_named(paths: Iterable[pathlib.Path], kind: str) -> list[pathlib.Path]:
    """Those of `paths` that bear a name the host gives its records of `kind` (RECORD_NAMES),
    sorted: a file under another name among the host's records is none it wrote, and no road
    reads it."""
    return sorted(path for path in paths if RECORD_NAMES[kind].fullmatch(path.name))


def sync_folder(folder: pathlib.Path) -> None:
    """Makes the names created, moved or removed in `folder` durable."""
    handle = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(handle)
    finally:
        os.close(handle)


def written_beside(path: pathlib.Path, data: bytes) -> pathlib.Path:
    """Writes `data` to a new file beside `path`, synced, and returns it, for the caller to put in
    place; a write that fails removes it. Its name, `<name>.<pid>.<random>.new`, is one that no
    other writer shares (another process, or one of another PID namespace with the same pid):
    it is created only if no file has it, so that no writer writes through a file left beside
    a record (a second name of it, after a removal that failed), nor removes another's."""
    written = path.with_name(f"{path.name}.{os.getpid()}.{os.urandom(8).hex()}.new")
    out = open(written, "xb")  # refused, it made nothing: nothing to remove
    try:
        with out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
    except BaseException:
        written.unlink(missing_ok=True)
        raise
    return written


def write_whole(path: pathlib.Path, data: bytes) -> None:
    """Writes a file whole: beside it, synced (written_beside), then moved over it, and its
    folder synced. A move that fails is raised and leaves the file beside it
    (`<name>.<pid>.<random>.new`), which holds nothing the file holds and may be removed. Once
    the file is in place, a failure of its folder's sync is not raised: every process reads the
    file, and only a crash of the machine before the folder reached the disk could take it back."""
    os.replace(written_beside(path, data), path)
    with contextlib.suppress(OSError):
        sync_folder(path.parent)


def write_record(path: pathlib.Path, record: object) -> None:
    """Writes one of the host's records whole (write_whole)."""
    write_whole(path, json.dumps(record).encode())


def create_whole(path: pathlib.Path, data: bytes, held: contextlib.ExitStack | None = None) -> bool:
    """Creates a file whole or not at all, only if no file has its name: written beside it and
    synced, then linked to its name (a link fails when the name is taken), the file beside
    removed. False when the name was taken. With `held`, the file is locked (performing) before
    it has its name, and the lock kept in `held` for the caller to let go: a record of
    performed actions never has its name unlocked while its action is performed, and a lock
    that the file system refuses leaves nothing under the name. A failure before the link (a
    full disk, say) leaves nothing under the name and is raised. Once the file has its name,
    nothing that follows is raised: neither a failure to remove the file beside it, which
    records nothing and may be removed later, nor one of its folder's sync: every process finds
    the file, and only a crash of the machine before the folder reached the disk could take it
    back."""
    written = written_beside(path, data)
    try:
        if held is not None:
            held.enter_context(performing(written))
        os.link(written, path)
    except FileExistsError:
        return False
    finally:
        with contextlib.suppress(OSError):
            written.unlink(missing_ok=True)
    with contextlib.suppress(OSError):
        sync_folder(path.parent)
    return True


def create_record(path: pathlib.Path, record: object, held: contextlib.ExitStack | None = None) -> bool:
    """Creates one of the host's records whole or not at all, only if no file has its name
    (create_whole; with `held`, locked before it has its name): False when the name was taken."""
    return create_whole(path, json.dumps(record).encode(), held)


def read_record(path: pathlib.Path) -> dict[str, Any] | None:
    """One of the host's records as it was written; None when there is none, or when the file
    does not read as one (empty, or cut short: an earlier version of this guide could leave a
    record of performed actions so, on a kill or a full disk), or is no file at all (a folder,
    a pipe, that others put under its name): such a file records nothing."""
    if not path.is_file():
        return None
    try:
        record = json.loads(path.read_bytes())
    except (FileNotFoundError, IsADirectoryError, ValueError):
        return None
    return record if isinstance(record, dict) else None


def drop_record(path: pathlib.Path) -> None:
    """Removes one of the host's records, durably."""
    path.unlink(missing_ok=True)
    sync_folder(path.parent)


def drop_in_flight(record: pathlib.Path) -> None:
    """Drops the record of a call in flight (an action's, a suspend's) once its answer was
    kept. A failure that leaves the record is raised, and the recovery finds the call; one once
    the record is gone (the sync of its folder) is not, since no recovery could find it then."""
    try:
        drop_record(record)
    except OSError:
        if record.exists():
            raise


def holding_session_lock(project: pathlib.Path) -> str | None:
    """The host's lock of a session that this process holds or waits for (its lock file, open
    in this process), read from the process's open files; None when it holds none."""
    locks = project / "host-records"
    for handle in os.listdir("/proc/self/fd"):
        with contextlib.suppress(OSError):
            opened = pathlib.Path(os.readlink(f"/proc/self/fd/{handle}"))
            if opened.name == "lock" and opened.parent.parent.samefile(locks):
                return str(opened)
    return None


@contextlib.contextmanager
def session_lock(project: pathlib.Path, session_id: str, *, exclusive: bool = False,
                 wait: bool = True) -> Iterator[None]:
    """The host's lock of a session: held shared by each process of the fleet around each call
    on the session and the records it writes for it, exclusively while the session is settled
    or decisions are carried into it. A process holds one session's lock at a time: asked for a
    lock while it holds one (of this session or another), it raises RuntimeError instead of
    waiting for ever on its own. With `wait` False, a lock that another process holds is not
    waited for: BlockingIOError is raised. A process that waits for the lock exclusively holds
    the session's gate (`gate` beside `lock`) meanwhile, which each process passes before it
    takes the lock shared: no new call comes in while a process waits to settle the session, so
    that the calls of a fleet never keep it out."""
    held = holding_session_lock(project)
    if held is not None:
        raise RuntimeError(f"session {session_id}: this process still holds the host's lock {held}; "
                           "let it go before taking another")
    taken = (fcntl.LOCK_EX if exclusive else fcntl.LOCK_SH) | (0 if wait else fcntl.LOCK_NB)
    lock = os.open(host_records(project, session_id) / "lock", os.O_RDWR | os.O_CREAT, 0o600)
    try:
        gate = os.open(host_records(project, session_id) / "gate", os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(gate, taken)
            fcntl.flock(lock, taken)
        finally:
            with contextlib.suppress(OSError):
                os.close(gate)  # passed, or the lock taken: the next taker may come to the lock
        yield
    finally:
        with contextlib.suppress(OSError):
            os.close(lock)  # the lock goes with its descriptor, whatever close answers: what it held is done


def needs_decision_seed(project: pathlib.Path, road: str) -> None:
    """Refuses a road that may sign a decision, before it writes or removes anything, on a host
    that holds no decision seed: such a road runs on the approvers' side."""
    seed = project / "ozra-local-data" / "decision.key"
    if not seed.exists() and "OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY" not in os.environ:
        raise RuntimeError(f"{road} may sign a decision, and this host holds no decision seed ({seed}): "
                           "run it on the approvers' side, where decision.key is")


def refuse_held(project: pathlib.Path, session_id: str, road: str) -> None:
    """Refuses a decision or a sweep on a session held for carry_decisions (hold_for_carry)."""
    hold = host_records(project, session_id) / "carry.json"
    if hold.exists():
        earlier = json.loads(hold.read_bytes())["from"]
        raise RuntimeError(f"{road}: session {session_id} is held until carry_decisions has carried the "
                           f"decisions of session {earlier} into it; decide there once it has")


def action_open(project: pathlib.Path, session_id: str) -> bool:
    """The parked action of a session is still open: suspended, or escalated, and undecided."""
    return _core.process_read_chain_head(str(project), session_id) in ("suspended", "escalated")


def decision_record(project: pathlib.Path, decision: Decision) -> pathlib.Path:
    """Where the host's records keep a decision: named after what its link signs."""
    signed = json.dumps([decision["kind"], decision["reason"], decision["decided_at"]]).encode()
    return host_records(project, decision["session_id"]) / f"decision-{_core.blake3_hash(signed)}.json"


def decision_records(project: pathlib.Path, session_id: str) -> list[tuple[pathlib.Path, dict[str, Any]]]:
    """The decisions and sweeps in the host's records of a session, each with whether its call
    returned (`done`) and whether it is a sweep's. A file under a decision's name that is none
    (JSON of another kind) is left as it is, and so is one removed meanwhile."""
    found = []
    for path in host_named(host_records(project, session_id).glob("decision-*.json"), "decision"):
        held = read_record(path)
        decided = held.get("decision") if held else None
        if (held and isinstance(decided, dict) and all(isinstance(decided.get(key), str) for key in Decision.__annotations__)
                and isinstance(held.get("sweep"), bool) and isinstance(held.get("done"), bool)):
            found.append((path, held))
    return found


def decision_in_chain(project: pathlib.Path, decision: Decision) -> int | None:
    """The seq of a decision's link in its session's chain (a link of that kind, with that
    reason and decided_at); None when the link is not there."""
    for line in session_links(project, decision["session_id"]):
        content = json.loads(line)["content"]
        decided = content.get("approver_decision") or {}
        if (content.get("kind"), decided.get("reason"), decided.get("decided_at")) == (
                decision["kind"], decision["reason"], decision["decided_at"]):
            return int(content["seq"])
    return None


def append_decision(project: pathlib.Path, decision: Decision) -> None:
    """Appends a decision to its session's chain: recorded in the host's records before the
    call, marked done after it. One that the chain holds is done, whoever appended it: found
    before the call, it is not asked for; refused by the module because another process
    appended it meanwhile (the same kind, reason and decided_at), it returns as done. Refused
    by the module because the action was closed meanwhile by another decision, it leaves no
    record; refused while the action is still open (a staged cursor, say), it stays in flight
    for settle_decisions. For a caller that checked the seed and holds the session's lock."""
    record = decision_record(project, decision)
    if decision_in_chain(project, decision) is None:
        write_record(record, {"decision": decision, "sweep": False, "done": False})
        try:
            _core.process_append_decision(str(project), decision["session_id"], decision["kind"],
                                          reason=decision["reason"], decided_at=decision["decided_at"])
        except _core.OzraError:
            if decision_in_chain(project, decision) is None:
                if not action_open(project, decision["session_id"]):
                    drop_record(record)  # nothing of it was written, and it can never be
                raise
    write_record(record, {"decision": decision, "sweep": False, "done": True})


def decide(project: pathlib.Path, decision: Decision) -> None:
    """A decider's decision (append_decision) under its session's lock held shared. Refused,
    before anything is written, on a host without the decision seed, and on a session held for
    carry_decisions."""
    needs_decision_seed(project, "decide")
    with session_lock(project, decision["session_id"]):
        refuse_held(project, decision["session_id"], "decide")
        append_decision(project, decision)


def sweep(project: pathlib.Path, session_id: str, now: str, reason: str = "timeout") -> Mapping[str, object]:
    """process_sweep under the session's lock held shared, recorded like the decision it may
    append: an `expired` link signed with `reason` and `now`, recorded before the call (unless
    the same sweep was), marked done once the chain holds it, whoever appended it (two sweeps
    of one instant at once), and gone when it appended nothing. Refused as decide is."""
    needs_decision_seed(project, "sweep")
    expiry: Decision = {"session_id": session_id, "kind": "expired", "reason": reason, "decided_at": now}
    with session_lock(project, session_id):
        refuse_held(project, session_id, "sweep")
        record = decision_record(project, expiry)
        recorded = record.exists()  # the same sweep run again: its record stays as it is
        if not recorded:
            write_record(record, {"decision": expiry, "sweep": True, "done": False})
        swept = _core.process_sweep(str(project), session_id, now, reason)
        if swept["outcome"] == "appended" or decision_in_chain(project, expiry) is not None:
            write_record(record, {"decision": expiry, "sweep": True, "done": True})
        elif not recorded:
            drop_record(record)
    return swept


def settle_decisions(project: pathlib.Path, session_id: str) -> list[Decision]:
    """After a crash, with the session's cursor settled and its lock held exclusively (as
    settle_parked does): each decision and sweep still in flight in the host's records is marked
    done when its link reached the chain; a decision whose link did not is appended again, a
    sweep's record goes (run the sweep again). Returns the decisions the module refused because
    the action was closed meanwhile: tell the ones who decided. A decision refused while the
    action is still open stays in flight, and the refusal is raised."""
    needs_decision_seed(project, "settle_decisions")
    refused: list[Decision] = []
    for path, record in decision_records(project, session_id):
        if record["done"]:
            continue
        if decision_in_chain(project, record["decision"]) is not None:
            write_record(path, dict(record, done=True))
        elif record["sweep"]:
            drop_record(path)
        else:
            try:
                append_decision(project, record["decision"])
            except _core.OzraError:
                if path.exists():
                    raise  # the action is still open: the decision stays in flight
                refused.append(record["decision"])
    return refused


def parked_links_past_records(project: pathlib.Path, session_id: str, token: str | None,
                              fired: bool = False) -> list[ozra.Receipt] | None:
    """The links of a parked action's session past the latest one its records account for:
    the `suspended` link of the resume token the host kept (`token`; None when it kept none),
    the links of the decisions and sweeps whose calls returned, and the `completed` link when a
    resume answered fire or replay (`fired`). None when the chain lacks one of them."""
    links: list[ozra.Receipt] = [json.loads(line) for line in session_links(project, session_id)]
    found = [decision_in_chain(project, record["decision"])
             for _, record in decision_records(project, session_id) if record["done"]]
    if token is not None:
        token_hash = _core.blake3_hash(token.encode())
        found.append(next((link["content"]["seq"] for link in links
                           if link["content"].get("suspension", {}).get("resume_token_hash") == token_hash), None))
    if fired:
        found.append(next((link["content"]["seq"] for link in links if link["content"].get("kind") == "completed"),
                          None))
    seqs = [seq for seq in found if seq is not None]
    if len(seqs) < len(found):
        return None
    return links[max(seqs, default=-1) + 1:]


def settle_parked(project: pathlib.Path, session_id: str, token: str | None, fired: bool, operator_key: str,
                  decision_key: str) -> list[Decision]:
    """Settles a parked action's session under its lock held exclusively: its staged cursor, once
    the chain verifies and each link past the records (parked_links_past_records) is that of a
    call in flight; then its decisions and sweeps in flight (settle_decisions, whose refused
    decisions it returns). `token`: the one the host kept, None when it kept none; `fired`: a
    resume answered fire or replay, and the chain as it stands holds its completed link (after
    a restore that took the link back, False). It may sign a decision: refused on a host
    without the seed."""
    needs_decision_seed(project, "settle_parked")
    with session_lock(project, session_id, exclusive=True):
        if cursor_is_staged(project, session_id):
            past = parked_links_past_records(project, session_id, token, fired)
            deciding = {decision_in_chain(project, record["decision"])
                        for _, record in decision_records(project, session_id) if not record["done"]}
            if (past is None or not chain_verifies(project, session_id, operator_key, decision_key) or not all(
                    (link["content"]["kind"] == "suspended" and token is None)
                    or (link["content"]["kind"] == "completed" and not fired)
                    or link["content"]["seq"] in deciding for link in past)):
                raise RuntimeError(f"session {session_id}: the records and the chain disagree; settle nothing")
            restore_cursor(project, session_id)
        return settle_decisions(project, session_id)


def claim_marker(project: pathlib.Path, session_id: str, action_spec: str) -> pathlib.Path:
    """The exactly-once marker of a parked action: claims/<hex>.claim."""
    session, spec = session_id.encode(), action_spec.encode()
    framed = len(session).to_bytes(8, "little") + session + len(spec).to_bytes(8, "little") + spec
    return project / "ozra-local-data" / "claims" / f"{_core.blake3_hash(framed)}.claim"


def release_claim(project: pathlib.Path, session_id: str, action_spec: str, keep_in: pathlib.Path) -> pathlib.Path:
    """Moves the marker of an action that answers "uncertain" out of the claims folder, into
    `keep_in`: the next resume fires the action once. Returns where the marker went. It never
    goes over a marker kept there before (the claim of an earlier fire of the action, put back
    by a restore), nor a file of another kind under its name: it takes the next free name
    (`<hex>.claim.1`, `<hex>.claim.2`, ...). It is
    linked to its name there (on other storage than the project, `keep_in` with the host's
    records, say, written there whole or not at all: create_whole), then removed from the claims
    folder: a crash between the two leaves it in both, and releasing it again finds it kept (the
    same bytes) and goes on."""
    marker = claim_marker(project, session_id, action_spec)
    claim = marker.read_bytes()
    keep_in.mkdir(parents=True, exist_ok=True)
    number = 0
    while True:
        kept = keep_in / (marker.name if number == 0 else f"{marker.name}.{number}")
        try:
            os.link(marker, kept)
            break
        except FileExistsError:
            pass
        except OSError as linked:
            if linked.errno != errno.EXDEV:
                raise
            if create_whole(kept, claim):
                break
        if kept.is_file() and kept.read_bytes() == claim:
            break  # kept before a crash: this very marker
        number += 1  # another claim, or a file of another kind, kept as it is
    drop_record(marker)
    return kept


LOST = {"fire": "whose fire died with its call before the action was performed",
        "token": "whose resume token was lost before it was stored",
        "restore": "which a restore of the project took back"}


def decided_again(project: pathlib.Path, earlier_session: str, new_session: str, kind: Literal["approved", "escalated"],
                  lost: Literal["fire", "token", "restore"], decided_at: str,
                  kept: Decision | None = None) -> Decision | None:
    """The decision that carries the latest `kind` decision of `earlier_session` into
    `new_session`, where the action is parked again because its fire (`lost` "fire") or its
    resume token (`lost` "token") was lost in the earlier one, or a restore of the project took
    the earlier session back ("restore"): its reason names the earlier session, says what was
    lost there, and quotes that decision's reason. When the earlier session's chain holds no
    such decision, `kept` stands for it: a person's decision on the action as the approvers'
    own records hold it, quoted with the session it was given in. None when neither holds one."""
    links = [json.loads(line)["content"] for line in session_links(project, earlier_session)]
    reasons = [content["approver_decision"]["reason"] for content in links if content.get("kind") == kind]
    if not reasons and kept is not None and kept["kind"] == kind:
        reasons = [f"{kept['reason']} (as the approvers' records hold it, given in session {kept['session_id']})"]
    if not reasons:
        return None
    return {"session_id": new_session, "kind": kind, "decided_at": decided_at, "reason": (
        f"{kind} in session {earlier_session}, {LOST[lost]}; parked again here. The reason there: {reasons[-1]}")}


def hold_for_carry(project: pathlib.Path, earlier_session: str, new_session: str) -> None:
    """Keeps the fleet's deciders and sweepers off `new_session`, where the action of
    `earlier_session` is to be parked again, until carry_decisions has carried the decisions of
    `earlier_session` into it: decide and sweep refuse a held session. Made before the action
    is parked there."""
    hold = host_records(project, new_session) / "carry.json"
    if not hold.exists():
        write_record(hold, {"from": earlier_session})


def carry_decisions(project: pathlib.Path, earlier_session: str, new_session: str,
                    lost: Literal["fire", "token", "restore"], decided_at: str, kept: Decision | None = None) -> None:
    """Carries the escalation and the approval of `earlier_session` into `new_session`, where the
    action was parked again (decided_again), each once, under the new session's lock held
    exclusively; then lets the session go (hold_for_carry). `kept`: the person's decision on
    the action as the approvers' own records hold it, carried when the earlier session's chain
    holds none (a restore took it back); None, and the action stays for a person to decide.
    Run again after a crash with the same `decided_at`, it appends only what is missing."""
    needs_decision_seed(project, "carry_decisions")
    with session_lock(project, new_session, exclusive=True):
        for carried in (decided_again(project, earlier_session, new_session, "escalated", lost, decided_at, kept),
                        decided_again(project, earlier_session, new_session, "approved", lost, decided_at, kept)):
            if carried is not None:
                append_decision(project, carried)
        drop_record(host_records(project, new_session) / "carry.json")


def after_lost_fire(project: pathlib.Path, fired_session: str, token: str | None, new_session: str, operator_key: str,
                    decision_key: str) -> list[Decision]:
    """After a resume answered "replay" for a fire that the host never acted on: settles the
    session (settle_parked; the resume that died may have left its cursor staged, and no later
    call is refused for it: resumes answer "replay", sweeps "already_terminal") and holds
    `new_session` (hold_for_carry), where the action is then parked again and its approval
    carried (carry_decisions). `token`: the one the host kept, None on a side that holds no
    tokens (the approvers'). Returns the decisions settle_parked found refused."""
    needs_decision_seed(project, "after_lost_fire")
    refused = settle_parked(project, fired_session, token, True, operator_key, decision_key)
    hold_for_carry(project, fired_session, new_session)
    return refused


def performed_record(lasting: pathlib.Path, session_id: str) -> pathlib.Path:
    """Where the record of performed actions, in the host's lasting records (`lasting`), holds the
    parked action of a session: the one the host performed, or the one the road of a lost fire
    carried to another session. A file named after the session alone (`<hex>.json`), since a
    session parks one order (park): the order's step sent again once a restore of the project
    took its park back has fresh commitments, another action spec, and its record is found all
    the same. (Earlier versions of this code named it after the session and the action spec:
    carry_records_forward names each such record after its session.)"""
    return lasting / f"{_core.blake3_hash(json.dumps([session_id]).encode())}.json"


def fire_record(record: pathlib.Path) -> dict[str, Any] | None:
    """The record of performed actions at `record` as the host writes a parked action's
    (record_performed, record_lost_fire): its session, which names it (performed_record), its
    action spec and, for a road of a lost fire, the session it carried the action to and the
    road's instant. None when there is none, and for a file that reads otherwise, which records
    nothing."""
    held = read_record(record)
    return held if held is not None and fire_named(held, record) else None


def fire_named(held: Mapping[str, Any], record: pathlib.Path) -> bool:
    """`held` reads as the record of a parked action's fire, or of its road, that the host writes
    at `record` (fire_record)."""
    carried = {"carried_to", "road_at"} & set(held)
    return (len(carried) != 1
            and all(isinstance(held.get(key), str) for key in ("session_id", "action_spec", *carried))
            and performed_record(record.parent, held["session_id"]) == record)


def order_apart(held: Mapping[str, Any], action_spec: str | None, resume_token: str | None = None) -> str | None:
    """What sets the order that a session's record of performed actions holds (`held`, fire_record)
    apart from the order `action_spec` parked with `resume_token` (None: an order not parked yet,
    or a park the caller does not name), in words for a refusal that names both readings; None
    when the record holds this very order. A park is named by its resume token, which a copy of
    the project, moved or put back, keeps with its chain, and which no other park hands out (the
    record holds its BLAKE3, as the chain does: record_performed); a record that names no park
    (a road's, an operator's, or an earlier version's) by the action spec alone."""
    parks = (held.get("resume_token_hash"), None if resume_token is None else _core.blake3_hash(resume_token.encode()))
    if action_spec == held["action_spec"] and (None in parks or parks[0] == parks[1]):
        return None
    went = "carried to session " + held["carried_to"] if "carried_to" in held else "performed"
    return (f"the record of performed actions holds an order of this session already (action spec "
            f"{held['action_spec']}, {went}, recorded at {held.get('recorded_at')} for the project at "
            f"{held.get('project')}): a session parks one order, once. If this one is that order, parked again (its "
            "committed values committed afresh, or its step sent again once a restore took its park back), it is "
            "done, and not to be performed again; if it is another order (or of another project that shares these "
            "lasting records: give each project its own), park it in a session of its own")


@contextlib.contextmanager
def performing(record: pathlib.Path) -> Iterator[None]:
    """Holds the lock of a record of performed actions (`flock` on its file) while its action is
    performed, so that no road takes the action for one never performed while the process that
    performs it lives (being_performed). The lock goes with the process, also when it is killed.
    The file is opened for writing: where the file system takes an flock for a lock on bytes of
    the file (an NFS client does), only a file open for writing takes it exclusively. Once the
    action is performed, a failure to close the file is not raised: the lock goes with it all
    the same, and the action was performed."""
    held = open(record, "r+b")
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        yield
    finally:
        with contextlib.suppress(OSError):
            held.close()


def being_performed(record: pathlib.Path) -> bool:
    """A process holds the lock of a record of performed actions (performing): it is performing
    the action now, or was stopped while it did (a stopped process keeps its locks). Raises
    RuntimeError when the file system refuses the lock (ENOLCK), which then tells nothing."""
    try:
        with open(record, "r+b") as held:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return True
    except FileNotFoundError:
        return False
    except OSError as refused:
        raise RuntimeError(f"the file system refuses the lock of {record} ({refused}): whether a process performs "
                           "its action cannot be told; look again once it takes the lock") from refused
    return False


def record_lost_fire(project: pathlib.Path, lasting: pathlib.Path, fired_session: str, action_spec: str,
                     new_session: str, road_at: str, *, not_performed: bool = False) -> tuple[str, str]:
    """Begins the road of a lost fire in the host's lasting records, under the first session's lock
    held exclusively: the record of performed actions holds the action `action_spec` of
    `fired_session` as carried to `new_session`, with the instant `road_at` the road signs, so
    that resume_once never performs it in `fired_session`, also after a restore. For an action
    the host's records show not performed (also one whose session a restore took back, and one
    that a change of keys closes in `fired_session` and parks again in `new_session`: see
    "Changing the operator key or the decision key"). A file under its name that does not read
    as such a record (fire_record) records nothing, and is replaced. A record of its performance
    (resume_once recorded its fire) is replaced only with `not_performed`, which says that the
    system the action reached shows it not performed (the host's own "uncertain"); otherwise it
    raises RuntimeError, writing nothing: a performed action is parked again nowhere. It raises
    RuntimeError, writing nothing, while a process performs the action (being_performed:
    resume_once holds the record's lock until `perform` returns) or the file system refuses that
    lock (ENOLCK), and for a road begun before whose action went on in the session it was
    carried to (the record holds it there, performed or carried on): that road is done; and for
    a session whose record holds another order, or the session of another project (order_apart).
    Returns the session and the instant recorded, those of a road begun before when there is
    one."""
    record = performed_record(lasting_records(project, lasting), fired_session)
    with session_lock(project, fired_session, exclusive=True):
        held = fire_record(record)  # one that does not read records nothing
        apart = None if held is None else order_apart(held, action_spec)
        if apart is not None:
            raise RuntimeError(f"session {fired_session}: {apart}; this road carries nothing")
        if held is not None and "carried_to" in held:
            went_on = fire_record(performed_record(record.parent, held["carried_to"]))
            if went_on is not None:
                there = f"carried on to session {went_on['carried_to']}" if "carried_to" in went_on else "performed"
                raise RuntimeError(
                    f"session {fired_session}: its action was carried to session {held['carried_to']} (recorded at "
                    f"{held.get('recorded_at')}) and went on there ({there}): this road is done; park the action in "
                    "no other session, and close this session, when its head reads 'suspended' or 'escalated', with "
                    f"a denial that names session {held['carried_to']}")
            return held["carried_to"], held["road_at"]  # a road begun before: go on with it
        if held is not None and being_performed(record):
            raise RuntimeError(
                f"session {fired_session}: a process is performing its action now (it holds the lock of its record "
                f"of performed actions, {record}): its fire is not lost; look at the system the action reached again "
                "once that process has ended")
        if held is not None and not not_performed:
            raise RuntimeError(
                f"session {fired_session}: the record of performed actions holds its action as performed (recorded "
                f"at {held.get('recorded_at')}), and it goes on in no other session: end this session as step 3 of "
                "'Restoring' does; begin the road with not_performed=True only once the system the action reached "
                "shows it not performed")
        write_record(record, {"session_id": fired_session, "action_spec": action_spec, "carried_to": new_session,
                              "road_at": road_at, "project": str(project.resolve()), "recorded_at": utc_now()})
        note_road(lasting, fired_session)
    return new_session, road_at


def road_record(lasting: pathlib.Path, session_id: str) -> pathlib.Path:
    """Where the host's lasting records note a road of a lost fire begun in `session_id`
    (`roads/<hex>.json`, record_lost_fire), until it went on or ended: what carried_unparked reads."""
    return lasting / "roads" / performed_record(lasting, session_id).name


def note_road(lasting: pathlib.Path, session_id: str) -> None:
    """Notes the road of a lost fire begun in `session_id` for carried_unparked (road_record)."""
    noted = road_record(lasting, session_id)
    noted.parent.mkdir(exist_ok=True)
    create_record(noted, {"session_id": session_id})


def after_lost_token(project: pathlib.Path, lost_session: str, new_session: str,
                     decided_at: str) -> Literal["park here", "park anew", "denied", "expired"]:
    """After a crash during process_suspend, its session's cursor settled and no token kept:
    what becomes of the action, under the lost session's lock held exclusively. "park here":
    nothing was parked, park it in `lost_session` again. "park anew": the lost session is
    closed with a denial naming `new_session` (unless a decider approved it first), and
    `new_session` is held (hold_for_carry); park the action there, then carry_decisions.
    "denied", "expired": the decision stands, and the action is not performed. Its suspend in
    flight is settled with it, except for "park here". `decided_at` is the instant the host
    recorded when it began this road. Raises RuntimeError, writing nothing, for a session that
    park noted (parked_record) whose suspend is in flight no more, where no road of
    this instant began: the park that was in flight (in a process that lived on, whose record
    suspends_in_flight listed) returned and kept its token, and the action goes on with it;
    parked anew, it would fire twice."""
    needs_decision_seed(project, "after_lost_token")
    closing: Decision = {"session_id": lost_session, "kind": "denied", "decided_at": decided_at,
                         "reason": f"resume token lost before it was stored; parked again in session {new_session}"}
    with session_lock(project, lost_session, exclusive=True):
        refuse_held(project, lost_session, "after_lost_token")
        carried = (read_record(host_records(project, new_session) / "carry.json") or {}).get("from") == lost_session
        returned = ((read_record(parked_record(project, lost_session)) or {}).get("noted_by") == "park"
                    and not suspend_record(project, lost_session).exists() and not carried)
        while True:
            head = _core.process_read_chain_head(str(project), lost_session)
            if decision_in_chain(project, closing) is not None:
                break  # this road's own closing, appended before a crash: go on with it
            if head == "denied" or head == "expired":
                drop_record(suspend_record(project, lost_session))
                return head
            if returned:  # park noted the session, and its suspend in flight went: the token was kept
                raise RuntimeError(f"session {lost_session}: no suspend is in flight there any more, and no road of a "
                                   "lost token began there at this instant: the park that was in flight returned and "
                                   "kept its token; follow no road, and resume the action with that token")
            if head is None:
                return "park here"  # its suspend stays in flight until the action is parked
            if head == "approved":
                break
            try:
                append_decision(project, closing)  # still undecided: suspended, or escalated
                break
            except _core.OzraError:
                if _core.process_read_chain_head(str(project), lost_session) == head:
                    raise  # refused, but not because a decision came first
        hold_for_carry(project, lost_session, new_session)
        drop_record(suspend_record(project, lost_session))
    return "park anew"


def parked_record(project: pathlib.Path, session_id: str) -> pathlib.Path:
    """Where the host's records note a session that park parked an action in, until open_sessions
    finds its action closed (`host-records/parked/<hex>.json`): what open_sessions reads, as many
    as may be open, and never every session the project had."""
    return project_records(project) / "parked" / f"{_core.blake3_hash(session_id.encode())}.json"


def suspend_record(project: pathlib.Path, session_id: str) -> pathlib.Path:
    """Where the host's records keep a process_suspend in flight in a session (in_flight_records)."""
    return in_flight_records(project) / f"{_core.blake3_hash(session_id.encode())}.suspend.json"


def park(project: pathlib.Path, lasting: pathlib.Path, action: bytes, session_id: str,
         keep_token: Callable[[ozra.SuspendAnswer], object]) -> ozra.SuspendAnswer:
    """Parks an action in a session of its own (one hour, until 2030, as the examples do), under the
    session's lock held exclusively: the suspend is recorded in flight before the call and its
    record goes once `keep_token` has kept the answer, so that a crash before then leaves the
    session findable (suspends_in_flight). A session whose chain holds a parked action already
    (a `suspended` link, whatever its action), or whose order the record of performed actions in
    the host's lasting records (`lasting`) holds (performed, or carried to another session: also
    once a restore of the project took its park back), is refused with RuntimeError, nothing
    written and no person asked: a session parks one order, so that the order's step sent again,
    or retried, finds it there and never asks a person twice (an action with committed values is
    another action spec each time process answers it, which the module's own refusal of a second
    `suspended` does not see). A refusal of the module that wrote nothing of the session (no
    link added, no cursor staged) is raised with its record gone: nothing was parked, and
    nothing is left to settle. Once the token is kept, park raises only with the record still in
    flight (drop_in_flight): a failure of the sync after its removal is not raised, so that a
    caller never parks again an action that was parked. Raises ValueError for lasting records
    inside the project folder (lasting_records)."""
    record = suspend_record(project, session_id)
    fired = performed_record(lasting_records(project, lasting), session_id)
    with session_lock(project, session_id, exclusive=True):
        done = fire_record(fired)
        if done is not None:
            raise RuntimeError(f"session {session_id}: {order_apart(done, None)}; nothing was parked")
        held = [json.loads(line)["content"] for line in session_links(project, session_id)]
        if any(content.get("kind") == "suspended" for content in held):
            if record.exists():
                raise RuntimeError(
                    f"session {session_id}: an action is parked here already, and the answer of its park was never "
                    "kept (its suspend is in flight): park nothing here again; follow the road of a lost token "
                    "(suspends_in_flight, settle_parked, after_lost_token), which parks it again if need be")
            head = held[-1].get("kind", "action")
            raise RuntimeError(
                f"session {session_id}: an action is parked here already (its head is {head!r}): a session parks "
                "one order, once; resume it with the answer keep_token kept for this session (after the road of a "
                "lost token, in the session that road parked it in again, which the denial here names), and give "
                "another action a session of its own")
        noted = parked_record(project, session_id)
        if not noted.exists():
            noted.parent.mkdir(exist_ok=True)
            write_record(noted, {"session_id": session_id, "noted_by": "park"})
        write_record(record, {"session_id": session_id, "action": action.decode()})
        try:
            parked: ozra.SuspendAnswer = json.loads(_core.process_suspend(
                action, str(project), session_id, "1h", "2030-01-01T00:00:00Z", "deny", "none", b""))
        except _core.OzraError:
            if not cursor_is_staged(project, session_id) and len(session_links(project, session_id)) == len(held):
                drop_in_flight(record)
            raise
        keep_token(parked)
        drop_in_flight(record)  # a failure raised leaves the record, and the parked action findable
    return parked


def suspends_in_flight(project: pathlib.Path) -> list[tuple[str, bytes]]:
    """After a crash: each session whose process_suspend was in flight, its answer never kept
    (or kept by keep_token just before a kill: when the host holds the session's token, drop the
    record), with the action. Settle it (settle_parked, with no token), then follow
    after_lost_token. Run while other processes park, it passes over a record that a park
    removed meanwhile, and a file under a record's name that is none (JSON of another kind),
    which it leaves as it is."""
    found = []
    for path in host_named(in_flight_records(project).iterdir(), "suspend in flight"):
        record = read_record(path)
        if record and isinstance(record.get("session_id"), str) and isinstance(record.get("action"), str):
            found.append((record["session_id"], record["action"].encode()))
    return found


def keep(project: pathlib.Path, receipt: ozra.Receipt, sent: ozra.ProcessInput) -> pathlib.Path | None:
    """Keeps the receipt of an answer in the host's records of its session, for every process, at
    its seq (`kept-<seq>.json`), with the input it answers (`sent`), so that no other input is
    answered with it (named_answer); the same receipt kept again changes nothing. A receipt at a
    seq where the records hold another one (its chain went back: see "Backups, restores and
    copies") is kept apart, as `kept-<seq>.<link hash>.json`, and that path comes back; None
    otherwise."""
    content = receipt["content"]
    kept = host_records(project, content["session_id"]) / f"kept-{content['seq']:012d}.json"
    if not kept.exists():
        write_record(kept, {"receipt": receipt, "input": as_kept(sent)})
    elif kept_answer(kept)["receipt"] != receipt:
        apart = kept.with_name(f"{kept.stem}.{_core.link_hash(json.dumps(content).encode())}.json")
        if not apart.exists():
            write_record(apart, {"receipt": receipt, "input": as_kept(sent)})
        return apart
    return None


def as_kept(sent: Mapping[str, Any]) -> dict[str, Any]:
    """An input as the host's records keep it: without a passphrase (`key_passphrase`, which an
    earlier version of this code took, and kept in clear), which no record of the host holds."""
    return {key: value for key, value in sent.items() if key != "key_passphrase"}


def kept_answer(path: pathlib.Path) -> dict[str, Any]:
    """A kept answer: its `receipt` and the `input` it answers, None in a file an earlier version
    of this guide kept (the receipt alone)."""
    held: dict[str, Any] = json.loads(path.read_bytes())
    return held if "receipt" in held else {"receipt": held, "input": None}


def kept_receipts(project: pathlib.Path, session_id: str) -> list[ozra.Receipt]:
    """The receipts of every answer the fleet kept in a session, by seq (with those kept apart)."""
    paths = host_named(host_records(project, session_id).glob("kept-*.json"), "kept")
    return [kept_answer(path)["receipt"] for path in paths]


def record_in_flight(project: pathlib.Path, action: ozra.ProcessInput) -> tuple[ozra.ProcessInput, pathlib.Path]:
    """Records an action in flight in the host's records (in_flight_records), under its session's
    lock held shared, and returns it as it is to be sent, with its instant (`clock_override`),
    and the record. The record is created only if no other action in flight in the session has
    the same tool, account and instant: the check and the record are one step. An action with no
    instant takes the current second. When another action in flight holds that instant, or the
    action's own (sent again), FileExistsError is raised, recording nothing: the caller lets the
    lock go before it waits and tries again (send), so that no process waits while it holds the
    session's lock. Its `known_seq` is the latest seq that the session's cursor names once the
    record is made (cursor_seq): the link of another action of the same tool, account and instant
    was answered, and its receipt kept, before its record went and this one could be made. A
    record whose write fails (a full disk) is removed and the failure raised, nothing sent; one
    that a kill left empty as it was made names no session, and a recovery of its session (or a
    send that its instant keeps waiting: send) removes it."""
    session = its_session(action)
    sent = action.copy()
    sent["clock_override"] = action.get("clock_override") or utc_now()
    name = json.dumps([sent["tool_name"], sent["account"], sent["clock_override"]]).encode()
    record = in_flight_records(project) / f"{_core.blake3_hash(session.encode())}.{_core.blake3_hash(name)}.json"
    created = os.open(record, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)  # taken: FileExistsError
    try:
        with os.fdopen(created, "w") as out:
            json.dump({"input": sent, "known_seq": cursor_seq(project, session)}, out)
            out.flush()
            os.fsync(out.fileno())
        sync_folder(record.parent)
    except BaseException:
        with contextlib.suppress(OSError):
            record.unlink()  # nothing was sent: the instant is free again
        raise
    return sent, record


def cursor_seq(project: pathlib.Path, session_id: str) -> int | None:
    """The seq of the latest link of a session's chain, as its cursor names it once committed;
    None for a session that holds none. Without a cursor that names one, the chain itself is read."""
    seq = (read_record(cursor_path(project, session_id)) or {}).get("last_seq")
    if isinstance(seq, int) and not isinstance(seq, bool):
        return seq
    links = session_links(project, session_id)
    return int(json.loads(links[-1])["content"]["seq"]) if links else None


def in_flight(record: object) -> bool:
    """`record` is a record in flight as record_in_flight writes it: an input with its tool,
    workflow, account, instant and session, and a known_seq."""
    if not isinstance(record, dict) or not isinstance(record.get("input"), dict):
        return False
    sent, known = record["input"], record.get("known_seq")
    return (all(isinstance(sent.get(key), str) for key in ("tool_name", "workflow", "account", "clock_override"))
            and isinstance(sent.get("session_id", ""), (str, type(None))) and (known is None or isinstance(known, int)))


def records_in_flight(project: pathlib.Path, session_id: str) -> list[tuple[pathlib.Path, dict[str, Any]]]:
    """The actions in flight in the host's records of a session. Read under the session's lock
    held exclusively, each is one whose call died or failed; a record that a crash cut short
    (not JSON) goes, its call never made. A file under a record's name that is JSON of another
    kind is none of the host's records: it is left as it is."""
    found = []
    session = _core.blake3_hash(session_id.encode())
    for path in host_named(in_flight_records(project).glob(f"{session}.*.json"), "in-flight"):
        try:
            record = json.loads(path.read_bytes())
        except FileNotFoundError:
            continue
        except ValueError:
            path.unlink(missing_ok=True)
            continue
        if in_flight(record):
            found.append((path, record))
    return found


def wrote_nothing(project: pathlib.Path, record: dict[str, Any]) -> bool:
    """The module refused the call of an action in flight (`record`: its input and known_seq) and
    wrote nothing of it to the session: the cursor holds no staged receipt and no link of the
    action lies past known_seq. A call cut short, or failed, once it had staged its receipt
    leaves either."""
    session = record["input"].get("session_id") or record["input"]["workflow"]
    return (not cursor_is_staged(project, session)
            and answer_in_chain(project, record["input"], record["known_seq"]) is None)


def settle_staged_cursor(project: pathlib.Path, session_id: str, operator_key: str, decision_key: str) -> bool:
    """settle_session, for a caller that holds the session's lock exclusively."""
    if not cursor_is_staged(project, session_id):
        return False
    past = links_past_records(project, session_id, kept_receipts(project, session_id))
    answers = [answer_in_chain(project, record["input"], record["known_seq"])
               for _, record in records_in_flight(project, session_id)]
    if (past is None or not chain_verifies(project, session_id, operator_key, decision_key)
            or any(link not in answers for link in past)):
        raise RuntimeError(f"session {session_id}: the records and the chain disagree; settle nothing")
    restore_cursor(project, session_id)
    return True


def settle_session(project: pathlib.Path, session_id: str, operator_key: str, decision_key: str) -> bool:
    """Settles the staged cursor of a session of process actions under the session's lock held
    exclusively: True when this call settled it, False when it was not staged (another process
    came first). Raises RuntimeError, settling nothing, when the chain does not verify, lacks a
    kept receipt, or holds past them a link that answers no action in flight."""
    with session_lock(project, session_id, exclusive=True):
        return settle_staged_cursor(project, session_id, operator_key, decision_key)


def process_and_keep(project: pathlib.Path, sent: ozra.ProcessInput) -> ozra.ProcessAnswer:
    """process for an action recorded in flight; an allowed answer's receipt is kept, with `sent`."""
    answer: ozra.ProcessAnswer = json.loads(_core.process(json.dumps(sent).encode(), str(project)))
    if answer["status"] == "allowed":
        keep(project, answer["receipt"], sent)
    return answer


class EarlierAnswer(TypedDict):
    """What send and recover_in_flight answer for an action whose answer an earlier call was
    given: "found", the link that answers it in its session's chain (named by the module's
    refusal of it sent again), recorded now in the record of performed actions: act on it (its
    commitment and reveals died with that call); "performed", an answer the record holds, which
    the host was handed to act on before (before a restore of the project, in an earlier call of
    the same act, or in the session it goes on from after a change of keys): do not act on it
    again. `receipt`: that answer. Either is given only to the act it answers (same_act)."""
    status: Literal["found", "performed"]
    receipt: ozra.Receipt


def by_value(value: object) -> object:
    """A JSON value with each number as its value reads (25.0 is 25)."""
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, dict):
        return {name: by_value(item) for name, item in value.items()}
    if isinstance(value, list):
        return [by_value(item) for item in value]
    return value


def addresses(given: object) -> object:
    """Mail addresses as a mail server reads them: each one, without the blanks around it, its
    domain in lower case, once, in order (`ana@Corp.example; bob@x.example` is
    `bob@x.example, ana@corp.example`); anything else as it is."""
    texts = given if isinstance(given, list) else [given]
    if not all(isinstance(text, str) for text in texts):
        return given
    return sorted({re.sub("@[^@]*$", lambda domain: domain[0].lower(), address.strip(" \t"))
                   for text in texts for address in re.split("[,;]", str(text)) if address.strip(" \t")})


MAIL_ADDRESSES = ("from", "to", "cc", "bcc", "reply_to")  # the fields of a mail that hold addresses (mail_action)


def act_of(sent: Mapping[str, Any]) -> str:
    """What one act is, as the host's records tell acts apart: what reaches the world, as the system
    that receives it reads it, as sorted JSON. It holds the verb, the catalog domain and action, the
    tool, the target host, the workflow, the account, the fields and the signal, with every number
    by its value (25 is 25.0); a mail's addresses as its server reads them (addresses: recipients
    as a set, a domain in lower case) and its headers' names in lower case; a request's server as
    url_server names it and a JSON body by its members (json_body_blake3, when the request has it,
    in place of the BLAKE3 of its bytes); a query's values as sqlite3 binds them (True is 1); an
    export without its task's count, which grows each time a page is filled. It holds nothing the
    world never sees: no instant, session (the record's name holds it), metrics, result or error
    of an earlier attempt, redaction asked for, passphrase, nor any other key of the input."""
    fields = dict(sent["fields"]) if isinstance(sent.get("fields"), dict) else {}
    signal = dict(sent["signal"]) if isinstance(sent.get("signal"), dict) else None
    kind = (sent.get("verb"), sent.get("tool_name"))
    if kind == ("tool_call", "send_mail"):
        fields = {name if name in MAIL_ADDRESSES else name.lower():
                  addresses(value) if name in MAIL_ADDRESSES else value for name, value in fields.items()}
    if kind == ("http_request", "fetch"):
        if isinstance(fields.get("server"), str):
            with contextlib.suppress(ValueError):  # a server no URL reader takes stays as written
                fields["server"] = url_server(fields["server"])
        if "json_body_blake3" in fields:
            fields.pop("body_blake3", None)
    if kind == ("data_export", "export_report"):
        fields.pop("row_count_estimate", None)
        if signal is not None:
            signal.pop("row_count_estimate", None)
    if signal is not None and signal.get("surface") == "sql_proxy":
        fields = {name: int(value) if re.fullmatch("param_[0-9]+", name) and isinstance(value, bool) else value
                  for name, value in fields.items()}
    act = {key: sent.get(key) for key in ("verb", "domain", "action", "tool_name", "target_host", "workflow", "account")
           if sent.get(key) is not None}
    act["fields"] = fields
    if signal:
        act["signal"] = signal
    return json.dumps(by_value(act), sort_keys=True)


FILLED_APART = {("http_request", "fetch"): ("server", "body_blake3", "json_body_blake3"),
                ("data_export", "export_report"): ("rows", "server", "target")}


def act_stem(session_id: str, sent: Mapping[str, Any]) -> str:
    """What the records of an act in a session are named after: the session and the act (act_of)
    without what versions of this code filled otherwise (FILLED_APART), so that the forms one act
    had in each version are found under one name; the acts that share one are told apart by
    same_act."""
    return _core.blake3_hash(json.dumps([session_id, act_of(filled_before(sent, FILLED_APART))]).encode())


EARLIER_FILLS: tuple[dict[tuple[str, str], tuple[str, ...]], ...] = (
    {("http_request", "fetch"): ("json_body_blake3",)},
    {("http_request", "fetch"): ("json_body_blake3",), ("data_export", "export_report"): ("rows",)},
    {("http_request", "fetch"): ("json_body_blake3",), ("data_export", "export_report"): ("rows", "server", "target")},
    {("http_request", "fetch"): ("json_body_blake3", "server"),
     ("data_export", "export_report"): ("rows", "server", "target")})


UNNAMED_BEFORE = EARLIER_FILLS[-1]  # what the versions that named no server did not fill


def filled_before(sent: Mapping[str, Any], unfilled: Mapping[tuple[str, str], tuple[str, ...]] = UNNAMED_BEFORE
                  ) -> dict[str, Any]:
    """`sent` as an earlier version of this code filled it: without the fields it did not fill
    (`unfilled`, by verb and tool: one of EARLIER_FILLS). By default as the versions that named no
    server filled it (UNNAMED_BEFORE); any other input as it is."""
    earlier = dict(sent)
    unnamed = unfilled.get((sent.get("verb", ""), sent.get("tool_name", "")))
    if unnamed is not None and isinstance(sent.get("fields"), dict):
        earlier["fields"] = {name: value for name, value in sent["fields"].items() if name not in unnamed}
    return earlier


def serverless_request(sent: Mapping[str, Any]) -> bool:
    """`sent` is a request filled without its server, by an earlier version of this code: only its
    instant tells it from one to another server of its host."""
    fields = sent.get("fields")
    return ((sent.get("verb"), sent.get("tool_name")) == ("http_request", "fetch")
            and not (isinstance(fields, dict) and "server" in fields))


def same_act(one: Mapping[str, Any], other: Mapping[str, Any]) -> bool:
    """Two inputs are one act (act_of), also when an earlier version of this code filled one of
    them: then the two are compared without what it did not fill (EARLIER_FILLS), as that version
    did. A request that names no server (serverless_request, filled by the oldest versions) is one
    act with another only at its own instant (`clock_override`), since only its instant told it
    from one to another server of its host. Two pages of a task that an earlier version recorded
    without their rows or destination are one act to it, and so to this version."""
    if (serverless_request(one) or serverless_request(other)) and (
            one.get("clock_override") is None or one.get("clock_override") != other.get("clock_override")):
        return False
    if act_of(one) == act_of(other):
        return True
    return any((filled_before(one, unfilled) == one or filled_before(other, unfilled) == other)
               and act_of(filled_before(one, unfilled)) == act_of(filled_before(other, unfilled))
               for unfilled in EARLIER_FILLS)


def goes_on_record(lasting: pathlib.Path, session_id: str) -> pathlib.Path:
    """Where the host's lasting records say which session `session_id` goes on from (session_goes_on)."""
    return lasting / f"goes-on-{_core.blake3_hash(session_id.encode())}.json"


def session_goes_on(project: pathlib.Path, lasting: pathlib.Path, earlier_session: str, new_session: str) -> None:
    """Records in the host's lasting records that `new_session` goes on from `earlier_session`:
    after a change of keys, which no session spans, the step that acted in `earlier_session` is
    sent in `new_session`, and every road finds there the acts performed in the earlier one
    (sessions_going_on), so that the step sent again does none of them twice. Record it before
    the step sends anything in the new session. Run again, it changes nothing. Raises
    RuntimeError, writing nothing, for a new session that goes on from another session already,
    or that is the earlier one."""
    record = goes_on_record(lasting_records(project, lasting), new_session)
    if new_session == earlier_session:
        raise RuntimeError(f"session {new_session} cannot go on from itself: give the step a session of its own")
    if not create_record(record, {"session_id": new_session, "goes_on_from": earlier_session,
                                  "recorded_at": utc_now()}):
        held = read_record(record) or {}
        if held.get("goes_on_from") != earlier_session:
            raise RuntimeError(f"session {new_session} goes on from session {held.get('goes_on_from')} already "
                               f"({record}): give the step of session {earlier_session} another session")


def sessions_going_on(lasting: pathlib.Path, session_id: str) -> list[str]:
    """`session_id`, then each session it goes on from (session_goes_on), the latest first."""
    found = [session_id]
    while True:
        held = read_record(goes_on_record(lasting, found[-1])) or {}
        earlier = held.get("goes_on_from") if held.get("session_id") == found[-1] else None
        if not isinstance(earlier, str) or earlier in found:
            return found
        found.append(earlier)


def its_session(sent: Mapping[str, Any]) -> str:
    """The session an input joins: its session_id, or its workflow's."""
    return str(sent.get("session_id") or sent.get("workflow"))


def answered_at_its_instant(held: Mapping[str, Any]) -> dict[str, Any] | None:
    """The input that a record of an answer holds (record_answer, record_lost_answer), at the
    instant of the link that answers it; None for a record that holds no such answer."""
    sent, receipt = held.get("input"), held.get("receipt")
    content = receipt.get("content") if isinstance(receipt, dict) else None
    if not (isinstance(sent, dict) and isinstance(content, dict) and isinstance(content.get("captured_at"), str)
            and all(isinstance(sent.get(key), str) for key in ("tool_name", "workflow", "account"))
            and isinstance(sent.get("session_id") or "", str)):
        return None
    return dict(sent, clock_override=content["captured_at"])


def answer_record(lasting: pathlib.Path, sent: Mapping[str, Any], receipt: ozra.Receipt | None = None
                  ) -> tuple[ozra.Receipt | None, pathlib.Path]:
    """What the record of performed actions, in the host's lasting records, holds for the act
    `sent` (same_act) in its session, or in a session it goes on from (sessions_going_on), at
    any instant: the receipt the host was handed to act on, with its record; or None, with the
    name a record of it takes. The records of a session's acts that share a stem (act_stem) are
    `act-<stem>.0.json`, `act-<stem>.1.json`, ..., read until the first free name: that of a new
    one. A record is read under its own stem only; a file that reads otherwise holds nothing,
    and keeps its name from a new record. The instant compared, for a request that names no
    server, is that of `sent` or, given, of the link that answers it (`receipt`)."""
    at = sent.get("clock_override") if receipt is None else receipt["content"]["captured_at"]
    looked_up = dict(sent, clock_override=at)
    free: pathlib.Path | None = None
    for session in sessions_going_on(lasting, its_session(sent)):
        stem = act_stem(session, sent)
        number = 0
        while (record := lasting / f"act-{stem}.{number}.json").exists():
            held = read_record(record) or {}
            answer = answered_at_its_instant(held)
            if (answer is not None and its_session(answer) == session and act_stem(session, answer) == stem
                    and same_act(answer, looked_up)):
                return held["receipt"], record
            number += 1
        free = free or record
    assert free is not None
    return None, free


def record_answer(lasting: pathlib.Path, sent: Mapping[str, Any], receipt: ozra.Receipt,
                  held: contextlib.ExitStack | None = None) -> EarlierAnswer | None:
    """Records in the record of performed actions (`lasting`: the host's lasting records) that
    the host is handed `receipt`, the answer to `sent`, to act on: None once recorded, created
    whole or not at all under the first free name of its act's stem (answer_record; a failure is
    raised, nothing recorded): act on it; with `held`, the record is made locked (create_record)
    and its lock kept there while the caller acts on it. When the record holds an answer to this
    act in its session already (given before a restore of the project, to another call of it, or
    in the session it goes on from): "performed", with the answer it holds: do not act on it
    again."""
    while True:
        answered, record = answer_record(lasting, sent, receipt)
        if answered is not None:
            return {"status": "performed", "receipt": answered}
        if create_record(record, {"input": dict(as_kept(sent), clock_override=receipt["content"]["captured_at"]),
                                  "receipt": receipt, "recorded_at": utc_now()}, held):
            return None


def record_lost_answer(project: pathlib.Path, lasting: pathlib.Path, sent: ozra.ProcessInput, receipt: ozra.Receipt,
                       road_at: str) -> EarlierAnswer | None:
    """The road of an answer that the record of performed actions (`lasting`) holds as handed over
    (send and recover_in_flight answer it "performed") and that the system the action reached
    shows not performed (a kill between the record and the act, or a `perform` of
    recover_in_flight that raised): hands `receipt`, the answer to `sent`, over once more, once
    for the road begun at `road_at` (the instant the host recorded when it began it). None: act
    on it now. "performed": the road begun at that instant handed it over already (run again
    after a crash: look at the system again, and begin a new road only if it still shows the
    action not performed). Raises RuntimeError, writing nothing, when the record holds no such
    answer to `sent`, and while a process performs it (being_performed: recover_in_flight's
    `perform`) or the file system refuses the record's lock (ENOLCK). A process that send handed
    the answer to holds no lock: begin the road only once each process that may have been handed it has ended."""
    held, record = answer_record(lasting_records(project, lasting), sent, receipt)
    session, seq = receipt["content"]["session_id"], receipt["content"]["seq"]
    if held != receipt:
        raise RuntimeError(f"session {session}: the record of performed actions holds no answer at seq {seq} to "
                           "this action: no road handed it over, and this one hands nothing over; send the action "
                           "(send), or recover it (recover_in_flight)")
    if being_performed(record):
        raise RuntimeError(f"session {session}: a process is performing the answer at seq {seq} now (it holds the "
                           f"lock of its record of performed actions, {record}): look at the system the action "
                           "reached again once that process has ended")
    again = record.with_name(f"{record.stem}.lost-{_core.blake3_hash(road_at.encode())}.json")
    if create_record(again, {"input": as_kept(sent), "receipt": receipt, "road_at": road_at,
                             "recorded_at": utc_now()}):
        return None
    return {"status": "performed", "receipt": receipt}


REPEATED = re.compile(r"; this session already holds this action \(its link at seq ([0-9]+)\)")


def named_link(project: pathlib.Path, session_id: str,
               refused: _core.OzraError) -> tuple[ozra.Receipt, list[ozra.ProcessInput | None]] | None:
    """The link that a refusal of an action as one its session holds already names ("… this
    session already holds this action (its link at seq N) …"), the receipt of an earlier call
    that process allowed, with the inputs the fleet kept it as the answer to (keep; None for
    one kept without its input, by an earlier version of this guide). None for any other
    refusal."""
    named = REPEATED.search(str(refused))
    if named is None:
        return None
    seq = int(named[1])
    records = host_records(project, session_id)
    answered = [kept_answer(path) for path in host_named([*records.glob(f"kept-{seq:012d}.json"),
                                                          *records.glob(f"kept-{seq:012d}.*.json")], "kept")]
    for line in session_links(project, session_id):
        link: ozra.Receipt = json.loads(line)
        if link["content"]["seq"] == seq and link["content"].get("kind", "action") == "action":
            return link, [held["input"] for held in answered if held["receipt"] == link]
    return None


def named_answer(project: pathlib.Path, session_id: str, refused: _core.OzraError,
                 sent: ozra.ProcessInput) -> ozra.Receipt | None:
    """The answer that a refusal of `sent` as an action its session holds already names: the link
    it names (named_link), when the fleet kept it as the answer to this very act (keep, same_act:
    also as an earlier version of this code filled it; a request that names no server at its own
    instant only). None for any other refusal, and for a link kept for another act (one that
    process takes as the same action: see "What one session holds"), or kept by an earlier
    version of this guide without its input, or not kept at all (its call died before:
    recover_in_flight gives it to its own input)."""
    named = named_link(project, session_id, refused)
    if named is None:
        return None
    link, inputs = named
    return link if any(held is not None and same_act(held, sent) for held in inputs) else None


def held_for_another(project: pathlib.Path, session_id: str, refused: _core.OzraError,
                     sent: ozra.ProcessInput) -> _core.OzraError | None:
    """send's own words for the refusal of `sent` as the action its session holds when the link
    it names answers no call of this very act (named_answer gives none): nothing was sent, and
    what to do, by what the fleet kept at that link: another act's answer (a retry of that act,
    spelled otherwise, is done and not to be sent again; another act goes in a session of its
    own); an answer an earlier version of this code kept for this act as it filled it, without
    its server, at another instant (send it again at that answer's instant if it went to the
    same server); one kept without its input, or none kept (recover the session first). None for
    a refusal that names no such link."""
    named = named_link(project, session_id, refused)
    if named is None:
        return None
    link, inputs = named
    content, fields = link["content"], sent.get("fields", {})
    where = f"{fields.get('server', '')}{fields.get('target', '')}"
    if any(held is not None and serverless_request(held)
           and same_act(held, dict(sent, clock_override=held.get("clock_override"))) for held in inputs):
        what = (f"the answer to an input that an earlier version of this code recorded without its server: if that one "
                f"went to {where} as well, send this one again at that answer's instant (clock_override "
                f"{content['captured_at']}), and it is answered; otherwise send it in a session of its own")
    elif None in inputs:
        what = ("an answer kept by an earlier version of this code without its input: if it was this input's answer, "
                "this input is not to be sent again; otherwise send it in a session of its own")
    elif inputs:
        what = ("the answer to another act (see \"What one session holds\"): if this step retries that act, "
                "spelled otherwise, it was done, and is not to be sent again; if it is another act, send it in a "
                "session of its own")
    else:
        what = ("an answer that no process of the fleet has kept (its call may be returning, or have died: "
                "recover_in_flight gives it to its own input): recover the session, and send this one again; if it is "
                "refused so again, send it in a session of its own")
    return _core.OzraError(f"session {session_id}: process takes this input as the action of its link at seq "
                           f"{content['seq']}, {what}; nothing was sent")


def send(project: pathlib.Path, lasting: pathlib.Path, action: ozra.ProcessInput, operator_key: str,
         decision_key: str, wait: float = 60.0) -> ozra.ProcessAnswer | EarlierAnswer:
    """process, as a process of the fleet calls it: under the session's lock held shared, the
    action recorded in flight before the call, an allowed answer's receipt kept after it, the
    record dropped (drop_in_flight), and only then the answer recorded in the record of
    performed actions, in the host's lasting records (`lasting`; record_answer), before it comes
    back to be acted on. A failure that leaves the record in flight is raised, and
    recover_in_flight gives the answer; one once the record is gone is not, but for a failure to
    record the answer (a full disk), raised with nothing in flight: send the same input again,
    and it is given that answer. A refusal because of a staged cursor wrote nothing: the
    session is settled, and the same input sent again. A refusal of the action as one the
    session holds already, having written nothing, gives the link it names when that link
    answers this very act (named_answer), recorded as any answer: "found", the answer of an
    earlier call of the same act (one whose answer was lost, say), to act on; "performed" when
    the record holds it; when that link answers no call of this act, the refusal is raised in
    send's own words (held_for_another), naming both readings: a retry of that act is done,
    another act goes in a session of its own (see "What one session holds"). Any other refusal
    is raised, its record dropped when the call wrote nothing of it to the session
    (wrote_nothing), else left in flight for recover_in_flight. An action whose act the record
    holds in its session, or in a session it goes on from, at any instant or none, however
    spelled (answer_record), is not sent: "performed", also once a restore of the project took
    the session back. Raises RuntimeError for lasting records an earlier version wrote and
    carry_records_forward has not carried (lasting_records).
    One whose own instant another action in flight holds waits for it with the lock let go, and
    after `wait` seconds raises RuntimeError, having recorded and sent nothing: that action's
    call may have died, and recover_in_flight settles it; a record holding it that does not read
    (a kill as it was made) is removed under the lock held exclusively (records_in_flight),
    taken only when no other process holds the lock (its maker may be stalled between making it
    and writing it): `wait` holds all the same. One without an instant whose second another holds
    tries again at once, with the lock let go, at the second it is then. No process waits while it
    holds the session's lock.
    Raises ValueError for lasting records inside the project folder (lasting_records), and,
    before anything is written, for an input send does not take: `standalone` (it joins no
    session, and the host's records are kept by session: call process for it, whose audit line
    records it) and `key_passphrase` (the host's records would keep it in clear: set
    OZRA_KEY_PASSPHRASE in each process of the fleet instead)."""
    if action.get("standalone") or action.get("key_passphrase") is not None:
        raise ValueError("send takes no standalone action (it joins no session: call process for it) and no "
                         "key_passphrase (the host's records would keep it in clear: set OZRA_KEY_PASSPHRASE)")
    session = its_session(action)
    lasting = lasting_records(project, lasting)
    busy_since: float | None = None
    cut_short = False  # the record that holds the instant does not read: a kill left it as it was made
    while True:
        if cut_short:  # under the lock held exclusively no call is making it: its call never was
            with contextlib.suppress(BlockingIOError):  # held by another process (its maker, stalled?): wait on
                with session_lock(project, session, exclusive=True, wait=False):
                    records_in_flight(project, session)  # removes it
            cut_short = False
        if busy_since is not None:
            if action.get("clock_override") and time.monotonic() - busy_since > wait:
                raise RuntimeError(
                    f"session {session}: an action in flight holds this action's tool, account and instant "
                    f"{action.get('clock_override')}, unsettled after {wait:g} seconds: if its process died, settle it "
                    "with recover_in_flight, and send this action again only if the recovery did not answer it (as it "
                    "does when that action is this one)")
            time.sleep(0.01)  # the lock let go, so that a recovery can settle the action that holds the instant
        with session_lock(project, session):
            held = answer_record(lasting, action)[0]
            if held is not None:
                return {"status": "performed", "receipt": held}  # handed out before: never sent again
            try:
                sent, record = record_in_flight(project, action)
            except FileExistsError as taken:
                busy_since = time.monotonic() if busy_since is None else busy_since
                cut_short = read_record(pathlib.Path(str(taken.filename))) is None
                continue
            busy_since = None
            try:
                answer = process_and_keep(project, sent)
            except _core.OzraError as refused:
                staged = "an uncommitted pending_push already exists at " in str(refused)
                if not staged and not wrote_nothing(project, json.loads(record.read_bytes())):
                    raise  # the record stays: the call is settled as one a crash cut short
                drop_in_flight(record)
                named = None if staged else named_answer(project, session, refused, sent)
                if named is not None:
                    keep(project, named, sent)
                    return record_answer(lasting, sent, named) or {"status": "found", "receipt": named}
                reworded = None if staged else held_for_another(project, session, refused, sent)
                if reworded is not None:
                    raise reworded from None  # the module's remedy would have it acted on, or sent twice
                if not staged:
                    raise  # refused, having written nothing: given once, never sent again
            else:
                drop_in_flight(record)
                if answer["status"] == "allowed":
                    return record_answer(lasting, sent, answer["receipt"]) or answer
                return answer
        settle_session(project, session, operator_key, decision_key)
        action = sent


PASSING_FAILURE = re.compile(rf"\(os error (?:{errno.EIO}|{errno.ENOSPC}|{errno.EDQUOT}|{errno.EROFS}"
                             rf"|{errno.EMFILE}|{errno.ENFILE}|{errno.EFBIG}|{errno.ENOLCK}|{errno.EBADF})\)")


def recover_in_flight(project: pathlib.Path, lasting: pathlib.Path, session_id: str, operator_key: str,
                      decision_key: str, perform: Callable[[ozra.ProcessInput, ozra.Receipt], object] | None = None
                      ) -> list[tuple[ozra.ProcessInput, ozra.Receipt | None, ozra.ProcessAnswer | EarlierAnswer
                                      | _core.OzraError | OSError | None]]:
    """For the process that goes on with the tasks of processes that died, under the session's lock
    held exclusively: settles the session, then settles each action still in flight. Each comes
    back as (action, found, answer): `found`, its answer found in the chain (or named by the
    module's refusal of the action sent again as one the session holds, when it answers this
    very act: named_answer), kept now: act on it; or, when the chain holds none, `answer`: that
    of the action sent again as recorded (its instant kept), or the module's refusal of it when
    that call wrote nothing (an OzraError, given here once; in send's words when it names a link
    that answers no call of this act: held_for_another). An action whose answer the record of
    performed actions (in the host's lasting records, `lasting`) holds comes back with
    "performed" as `answer` (EarlierAnswer): acted on before (a restore of the project brought
    its record in flight back), and never sent again. Once every action is settled, each answer
    to act on is recorded in the record of performed actions (record_answer), and then the
    records in flight go (a crash before then leaves them to the next recovery, which finds in
    the chain what this one sent); one that a failure leaves there gives its recorded answer as
    "performed" to the next recovery, and comes back here all the same. An answer that cannot be
    recorded (a full disk) comes back as `answer`, the OSError, with `found` None: not handed
    over, its record stays in flight, and the next recovery gives its answer. So does a refusal
    of an action sent again that names a passing failure of the project's files or of the
    process (EIO, ENOSPC, EDQUOT, EROFS, EMFILE, ENFILE, EFBIG, ENOLCK, EBADF: PASSING_FAILURE),
    not of the action: it comes back as `answer`, its record stays in flight, and the next
    recovery sends the action again. A refusal of an action sent again that did write (a staged
    cursor) is raised, every record left in flight. With `perform`, each answer to act on is
    performed by it (with the action and the receipt) once it is recorded and before the next
    one is, its record of performed actions locked meanwhile (performing), so that a kill leaves
    at most that one answer recorded and maybe not acted on; it comes back all the same,
    performed: do not act on it again. `perform` says that an action failed by raising, never by
    what it returns, which is not read; one that raises leaves its answer recorded as handed
    over (record_lost_answer is its road). `perform` runs under the session's lock held
    exclusively: the session's other calls wait for it."""
    lasting = lasting_records(project, lasting)
    answers: list[tuple[pathlib.Path, ozra.ProcessInput, ozra.Receipt | None,
                        ozra.ProcessAnswer | EarlierAnswer | _core.OzraError | None]] = []
    recovered: list[tuple[ozra.ProcessInput, ozra.Receipt | None,
                          ozra.ProcessAnswer | EarlierAnswer | _core.OzraError | OSError | None]] = []
    with session_lock(project, session_id, exclusive=True):
        settle_staged_cursor(project, session_id, operator_key, decision_key)
        for path, record in records_in_flight(project, session_id):
            sent: ozra.ProcessInput = record["input"]
            held = answer_record(lasting, sent)[0]
            found = None if held is not None else answer_in_chain(project, sent, record["known_seq"])
            answer: ozra.ProcessAnswer | EarlierAnswer | _core.OzraError | None = None
            if held is not None:
                answer = {"status": "performed", "receipt": held}  # acted on before: never sent again
            elif found is None:
                try:
                    answer = process_and_keep(project, sent)
                except _core.OzraError as refused:
                    if not wrote_nothing(project, record):
                        raise  # every record stays: the next recovery settles what this call wrote
                    found = named_answer(project, session_id, refused, sent)
                    if found is None:  # in send's words when the link it names answers another input
                        answer = held_for_another(project, session_id, refused, sent) or refused
            if found is not None:
                keep(project, found, sent)  # kept before (by the process that died) changes nothing
            answers.append((path, sent, found, answer))
        settled = []
        for path, sent, found, answer in answers:  # recorded before its record in flight goes
            if isinstance(answer, _core.OzraError) and PASSING_FAILURE.search(str(answer)):
                recovered.append((sent, None, answer))  # stays in flight: sent again by the next recovery
                continue
            with contextlib.ExitStack() as locks:  # with perform, the lock of the record made, until it returns
                locked = locks if perform is not None else None
                try:
                    if found is not None:
                        answer = record_answer(lasting, sent, found, locked)
                        found = found if answer is None else None
                    elif isinstance(answer, dict) and answer["status"] == "allowed":
                        answer = record_answer(lasting, sent, answer["receipt"], locked) or answer
                except OSError as unrecorded:
                    recovered.append((sent, None, unrecorded))  # stays in flight, for the next recovery
                    continue
                settled.append(path)
                recovered.append((sent, found, answer))
                acted = found or (answer["receipt"] if isinstance(answer, dict) and answer["status"] == "allowed"
                                  else None)
                if perform is not None and acted is not None:
                    perform(sent, acted)  # raised, it leaves this answer recorded and every record in flight
        for path in settled:  # one that stays gives its recorded answer as "performed" to the next recovery
            with contextlib.suppress(OSError):
                drop_in_flight(path)
    return recovered


def sessions_in_flight(project: pathlib.Path) -> list[str]:
    """After a restart: each session whose host records hold an action in flight, for
    recover_in_flight. A record that a crash cut short as it was made names no session: its call
    was never made, and the recovery of its session removes it. Run while other processes send,
    it passes over a record that a send removed meanwhile, and a file under a record's name that
    is none (JSON of another kind), which it leaves as it is."""
    sessions = set()
    for path in host_named(in_flight_records(project).iterdir(), "in-flight"):
        record = read_record(path)
        if record is not None and in_flight(record):
            sessions.add(record["input"].get("session_id") or record["input"]["workflow"])
    return sorted(sessions)


def performed_in_flight(project: pathlib.Path, lasting: pathlib.Path, record: pathlib.Path) -> bool:
    """Restoring, step 1, when the lasting records went back with the project: settles the action
    in flight at `record` (records_in_flight) that the system it reached shows performed since
    the backup, under its session's lock held exclusively. When the project holds its answer (the
    link that answers it in its chain, answer_in_chain, or the receipt its session's cursor holds
    staged), the answer is recorded as handed over (record_answer) and the record stays in
    flight: step 2 settles the session with it and recover_in_flight answers it "performed",
    never sending it again. When the project holds none (its call never reached the module), its
    record goes. True when the answer was recorded."""
    held = read_record(record)
    if held is None or not in_flight(held):
        return False
    sent, session = held["input"], its_session(held["input"])
    with session_lock(project, session, exclusive=True):
        staged = (read_record(cursor_path(project, session)) or {}).get("pending_push")
        answer = answer_in_chain(project, sent, held["known_seq"])
        if answer is None and isinstance(staged, dict) and answers_in_flight(staged, sent, held["known_seq"]):
            answer = cast(ozra.Receipt, staged)
        if answer is None:
            drop_record(record)
            return False
        record_answer(lasting_records(project, lasting), sent, answer)
        return True


def new_operator_key(project: pathlib.Path) -> str:
    """Replaces the project's operator key with a new one, sealed with OZRA_KEY_PASSPHRASE
    (init_identity keeps the key there is, so the old file goes first); returns its public key."""
    (project / "ozra-local-data" / "identity.key").unlink()
    return _core.init_identity(str(project))


def new_decision_key(project: pathlib.Path, public_key: str, seed: bytes | None = None) -> None:
    """Makes `public_key` the project's decision key: in decision.pub on every side, and as
    decision.key, its `seed`, on the approvers' side (None on a host that holds no seed)."""
    data = project / "ozra-local-data"
    if seed is not None:
        if _core.key_from_seed(seed).public_key_b64() != public_key:
            raise ValueError("the seed is not the decision key named")
        (data / "decision.key").unlink(missing_ok=True)
        write_private_once(data / "decision.key", seed)
    _ = (data / "decision.pub").write_text(public_key + "\n")


def open_sessions(project: pathlib.Path) -> dict[str, str]:
    """Before a change of keys: each session of a project with a parked action not yet fired or
    closed, with its head ("suspended", "escalated", "approved"), or with a cursor left staged
    ("staged"). It reads the sessions that park parked an action in (parked_record) and those
    with a call in flight (sessions_in_flight), what may be open, and no other session: an action
    parked by process_suspend alone is not listed (park each action). A session park noted whose
    action is closed (fired, denied, expired), or was parked nowhere, is noted no more."""
    found: dict[str, str] = {}
    folder = project_records(project) / "parked"
    for path in host_named(folder.iterdir() if folder.is_dir() else [], "parked"):
        session = (read_record(path) or {}).get("session_id")
        if not isinstance(session, str):
            continue
        head = _core.process_read_chain_head(str(project), session)
        if cursor_is_staged(project, session):
            found[session] = "staged"
        elif head in ("suspended", "escalated", "approved"):
            found[session] = head
        elif not suspend_record(project, session).exists():  # closed: only a restore, which puts this back, opens it
            drop_record(path)
    for session in sessions_in_flight(project):
        if cursor_is_staged(project, session):
            found[session] = "staged"
    return found


def carried_unparked(project: pathlib.Path, lasting: pathlib.Path) -> list[tuple[str, str, str, str]]:
    """The roads begun in the host's lasting records (record_lost_fire: a lost fire, a change of
    keys, a session a restore took back) whose action is parked in no session yet, each as (the
    first session, the action spec, the session it goes on in, the road's instant), to go on
    with: a road cut short after record_lost_fire and before park, or one whose new session a
    restore took back. Not listed: a road whose new session holds a parked action, or a park in
    flight (suspends_in_flight), whose action the record holds in that session (performed there,
    or carried on), or that ended where it is (record_road_ended). It reads the roads
    record_lost_fire noted (road_record), and notes no more one that can never be listed again:
    one whose action went on, or that ended. A file others put among the lasting records is no
    road, and neither is a road's record under another session's name (fire_record)."""
    found = []
    lasting = lasting_records(project, lasting)
    for path in host_named((lasting / "roads").iterdir() if (lasting / "roads").is_dir() else [], "road"):
        session = (read_record(path) or {}).get("session_id")
        record = fire_record(performed_record(lasting, session)) if isinstance(session, str) else None
        if record is None or "carried_to" not in record or "ended" in record or fire_record(
                performed_record(lasting, record["carried_to"])) is not None:
            drop_record(path)  # no road, or one that went on or ended: lasting, no restore takes it back
            continue
        new = record["carried_to"]
        parked = any(json.loads(line)["content"].get("kind") == "suspended" for line in session_links(project, new))
        if not (parked or suspend_record(project, new).exists()):
            found.append((record["session_id"], record["action_spec"], new, record["road_at"]))
    return found


def record_road_ended(project: pathlib.Path, lasting: pathlib.Path, fired_session: str, why: str) -> None:
    """Records in the host's lasting records that the road of a lost fire begun in `fired_session`
    (record_lost_fire) ends where it is, for `why` (its action denied in the session it was carried
    to, as the approvers' own records hold it, once a restore took that session back): it parks
    nothing again, and carried_unparked lists it no more. Run again, it changes nothing. Raises
    RuntimeError, writing nothing, for a session whose record holds no road."""
    record = performed_record(lasting_records(project, lasting), fired_session)
    with session_lock(project, fired_session, exclusive=True):
        held = fire_record(record)
        if held is None or "carried_to" not in held:
            raise RuntimeError(f"session {fired_session}: the record of performed actions holds no road begun there")
        if "ended" not in held:
            write_record(record, dict(held, ended=why, ended_at=utc_now()))


def record_performed(project: pathlib.Path, lasting: pathlib.Path, session_id: str, action_spec: str,
                     held: contextlib.ExitStack | None = None, resume_token: str | None = None) -> bool:
    """Records in the record of performed actions (`lasting`: the host's lasting records) that the
    action `action_spec` parked in `session_id` (with `resume_token`, when given: its BLAKE3 names
    the park, order_apart) was performed, with the project, whole or not at all, only if no
    record has its session's name (performed_record, create_record): True once recorded, False
    when a record has its name. With `held`, the record is made locked (performing), its lock
    kept there. resume_once records each fire so; an operator records so an action that the
    system it reached shows performed, which the record does not hold (see "Restoring")."""
    record = {"session_id": session_id, "action_spec": action_spec, "project": str(project.resolve()),
              "recorded_at": utc_now()}
    if resume_token is not None:
        record["resume_token_hash"] = _core.blake3_hash(resume_token.encode())
    return create_record(performed_record(lasting_records(project, lasting), session_id), record, held)


def resume_once(project: pathlib.Path, lasting: pathlib.Path, action: bytes, parked: ozra.SuspendAnswer,
                perform: Callable[[], object], context_blob: bytes = b"") -> ozra.ResumeAnswer:
    """process_resume for an action the host performs (`perform`) at most once, whatever the module
    answers. Under the session's lock held exclusively the module is asked, so that no other
    resume of it answers between this one's fire and its record; an action the record of
    performed actions, in the host's lasting records (`lasting`), holds answers "replay"
    (performed, or carried to another session by record_lost_fire); a fire it does not hold is
    recorded (record_performed), then performed with the session's lock let go and the record's
    own held from before it has its name (performing: no road takes it for a fire never
    performed while this process lives). A session parks one order (park), and its record is
    named after the session alone and holds its order (its action spec and its park:
    order_apart) and its project: a record of another order or park of the session (one parked
    there with process_suspend, the order's step parked there again with fresh commitments once
    a restore of the project took its park back, or this session of another project that shares
    the lasting records) raises RuntimeError before the module is asked, naming both readings:
    nothing is asked, written or performed, and no "replay" is given for an order that was never
    performed; a copy of the project, moved or put back, resumes the park it holds. A fire whose
    record's name is taken answers "replay" and is not performed: by a record, or by a file that
    does not read (nothing was performed, and the road of a lost fire performs it once). A
    failure to record (a full disk, or a lock that the file system refuses) is raised, nothing
    recorded and nothing performed: the fire was handed out, and the road of a lost fire
    follows. An action the record holds whose resume answers "uncertain" (its chain lacks the
    completed link of the fire recorded: a backup taken mid-fire, put back) has its claim marker
    moved into the lasting records (release_claim), and the module appends the link: "replay",
    nothing performed; with the session's cursor staged it raises RuntimeError instead, having
    moved nothing (settle_parked first). `parked`: what process_suspend answered, kept with the
    action. `perform` says that the action failed by raising, never by what it returns, which is
    not read (a failure returned, an HTTP 500 response or False, is an action performed to the
    records); one that raises leaves the fire recorded as performed, the host's own "uncertain",
    and resume_once raises what it raised: look at the system the action reached, and take the
    road of a lost fire (record_lost_fire with not_performed=True) when it shows the action not
    performed. `perform` may not take a session's lock (call send, or any road of this guide),
    nor leave a process of its own holding the record's lock once it returns (one forked that
    lives on keeps it, and the road of a lost fire takes the fire for one being performed).
    Raises ValueError for lasting records inside the project folder (lasting_records)."""
    session_id = parked["session_id"]
    record = performed_record(lasting_records(project, lasting), session_id)
    def ask() -> ozra.ResumeAnswer:  # the module's answer for the action as parked
        answer: ozra.ResumeAnswer = json.loads(_core.process_resume(
            action, str(project), session_id, parked["resume_token"], context_blob))
        return answer
    with contextlib.ExitStack() as held:  # the record's lock, once a fire is recorded
        with session_lock(project, session_id, exclusive=True):
            done = fire_record(record)
            apart = None if done is None else order_apart(done, parked["action_spec"], parked["resume_token"])
            if apart is not None:  # before the module is asked, which would write its completion
                raise RuntimeError(f"session {session_id}: {apart}; nothing was asked or performed")
            answer = ask()
            if answer["decision"] == "uncertain" and read_record(record) is not None:
                # Its fire was handed out and recorded, and the chain lacks its completed link (a backup
                # taken between the claim and the link, put back): the claim goes to the lasting
                # records, and the module appends the link; nothing is performed.
                if cursor_is_staged(project, session_id):
                    raise RuntimeError(f"session {session_id}: its cursor is staged, as a resume cut short after its "
                                       "claim left it: settle the session (settle_parked, fired as its chain shows) and "
                                       "resume again")
                with contextlib.suppress(FileNotFoundError):  # released by another process meanwhile
                    release_claim(project, session_id, parked["action_spec"], record.parent)
                answer = ask()
            fired = answer["decision"] == "fire"
            fires = fired and record_performed(project, lasting, session_id, parked["action_spec"], held,
                                               parked["resume_token"])
            if not fires and (fired or read_record(record) is not None):
                answer = {"decision": "replay", "committed": False}  # recorded before, or its name taken
        if fires:
            perform()  # the session's lock let go, the record's held until it returns
    return answer


def carry_records_forward(project: pathlib.Path, lasting: pathlib.Path) -> int:
    """Upgrading from an earlier version of this code, every process of the project stopped, or
    once the lasting records were put back from a backup taken before the upgrade: writes each
    record of performed actions that an earlier version made again under the name this version
    finds it by, beside it (the earlier one stays as it is), then marks the folder as this
    version's (RECORDS_MARK, which lasting_records asks for): an answer handed over and each road
    of a lost answer beside it, as the previous version named them (`answer-<hex>.json`, after
    the answer's session and input: previous_answer_name; `answer-<hex>.lost-<hex>.json`) or the
    versions before it (`<hex>.<n>.json`, after its session, tool, workflow, account and
    instant; `<hex>.<n>.lost-<hex>.json`), under the name of its act (answer_record); a parked
    action's, named after its session and action spec (`<hex>.json`), after its session
    (performed_record). Each whole or not at all, only where no record holds its act: run again,
    it writes what is missing. Only the records that bear the very name their version gives what
    they hold are carried (named_record). Returns how many it wrote."""
    lasting = outside_project(project, lasting)
    written = 0
    for path in sorted(lasting.iterdir()):  # an answer's record before those of its roads
        kind, held = named_record(path) or ("", {})
        answer = answered_at_its_instant(held)
        if kind in ("answer", "earlier answer", "lost answer", "earlier lost answer") and answer is not None:
            written += record_answer(lasting, answer, held["receipt"]) is None
            if "lost" in kind:
                carried = answer_record(lasting, answer, held["receipt"])[1]
                written += create_record(carried.with_name(f"{carried.stem}.{lost_road(held)}.json"),
                                         dict(held, input=as_kept(held["input"])))
        elif kind == "earlier fire":
            written += create_record(performed_record(lasting, held["session_id"]), held)
        if kind in ("fire", "earlier fire") and "carried_to" in held:
            note_road(lasting, held["session_id"])  # a road its version noted nowhere
    write_private_once(lasting / RECORDS_MARK, json.dumps({"records": "named after their acts"}).encode())
    return written


def carry_records_back(project: pathlib.Path, lasting: pathlib.Path,
                       unfilled: Mapping[tuple[str, str], tuple[str, ...]]) -> int:
    """Going back to an earlier version of this code, every process of the project stopped and
    every session settled: writes each record this version made as that version reads it, each
    input without the fields that version does not fill (`unfilled`, by verb and tool, as
    filled_before takes them): each kept answer of the host's records where it stands; in the
    lasting records, beside this version's records, each answer handed over and each road of a
    lost answer under the name that version finds it by (the previous version, EARLIER_FILLS[0]:
    after its session and input as it filled it, previous_answer_name; the versions before it:
    after its session, tool, workflow, account and instant, numbered), and each parked action's
    record after its session and action spec (the previous version's name is this one's). Only the
    records that bear the very name this version gives what they hold are carried (named_record).
    The folder's mark goes (RECORDS_MARK), so that upgrading again carries what that version
    records meanwhile (and the project's, so that its records in flight are found again in
    the form that version keeps them: project_records). Run again, it writes what is missing.
    Returns how many records it wrote in the lasting records."""
    for path in host_named((project / "host-records").glob("*/kept-*.json"), "kept"):
        kept = read_record(path)
        if kept is not None and isinstance(kept.get("input"), dict):
            write_record(path, dict(kept, input=filled_before(kept["input"], unfilled)))
    lasting = outside_project(project, lasting)
    written, previous = 0, unfilled == EARLIER_FILLS[0]
    for path in sorted(lasting.iterdir()):  # an answer's record before those of its roads
        kind, held = named_record(path) or ("", {})
        answer = answered_at_its_instant(held)
        if kind in ("act", "lost act") and answer is not None:
            road = f".{lost_road(held)}" if kind == "lost act" else ""
            held = held if road else dict(held, input=filled_before(held["input"], unfilled))
            carried = (lasting / f"{previous_answer_name(filled_before(answer, unfilled))}{road}.json" if previous
                       else numbered_answer(lasting, answer, held["receipt"]).with_suffix(f"{road}.json"))
            written += create_record(carried, held)
        elif kind == "fire":
            written += create_record(lasting / earlier_fire_name(held["session_id"], held["action_spec"]), held)
    for mark in (lasting / RECORDS_MARK, project / "host-records" / RECORDS_MARK):
        mark.unlink(missing_ok=True)
    return written


def named_record(path: pathlib.Path) -> tuple[str, dict[str, Any]] | None:
    """The record of performed actions at `path` and its kind, when the file bears the very name
    the host gives what it holds: in this version "act", "lost act" (act_stem, numbered, and a
    road's instant) and "fire" (performed_record); in the previous one "answer", "lost answer"
    (previous_answer_name); in those before it "earlier answer", "earlier lost answer"
    (numbered_stem, numbered) and "earlier fire" (earlier_fire_name). None for any other file,
    unread when its name is none of those."""
    kinds = [kind for kind in ("act", "lost act", "fire", "answer", "lost answer", "earlier answer",
                               "earlier lost answer") if RECORD_NAMES[kind].fullmatch(path.name)]
    held = read_record(path) if kinds and path.is_file() else None
    if held is None:
        return None
    if kinds == ["fire"]:
        session, spec = held.get("session_id"), held.get("action_spec")
        if not (isinstance(session, str) and isinstance(spec, str)):
            return None
        if path.name == earlier_fire_name(session, spec):
            return "earlier fire", held
        return ("fire", held) if fire_named(held, path) else None
    answer = answered_at_its_instant(held)
    if answer is None or ("lost" in kinds[0] and lost_road(held) is None):
        return None
    road = re.escape(f".{lost_road(held)}" if "lost" in kinds[0] else "") + r"\.json"
    stem = {"act": f"act-{act_stem(its_session(answer), answer)}\\.[0-9]+",
            "answer": previous_answer_name(answer), "earlier answer": numbered_stem(answer) + r"\.[0-9]+"}
    return (kinds[0], held) if re.fullmatch(stem[kinds[0].replace("lost ", "")] + road, path.name) else None


def previous_answer_name(answer: Mapping[str, Any]) -> str:
    """What the previous version of this code named the record of the answer to `answer` (with the
    instant of that link) after, as it filled the input: its session and the whole input as sorted
    JSON, without its instant but for a request that names no server, a request's server as
    url_server names it, an export without its count and signal."""
    compared: dict[str, Any] = dict(answer, clock_override=answer["clock_override"] if serverless_request(answer)
                                    else None)
    kind, fields = (answer.get("verb"), answer.get("tool_name")), answer.get("fields")
    if kind == ("http_request", "fetch") and isinstance(fields, dict) and isinstance(fields.get("server"), str):
        with contextlib.suppress(ValueError):
            compared["fields"] = dict(fields, server=url_server(fields["server"]))
    if kind == ("data_export", "export_report") and isinstance(fields, dict):
        compared["fields"] = {name: value for name, value in fields.items() if name != "row_count_estimate"}
        compared.pop("signal", None)
    named = json.dumps([its_session(answer), json.dumps(compared, sort_keys=True)]).encode()
    return f"answer-{_core.blake3_hash(named)}"


def lost_road(held: Mapping[str, Any]) -> str | None:
    """The part of the name of a road of a lost answer that its instant gives (record_lost_answer)."""
    road_at = held.get("road_at")
    return f"lost-{_core.blake3_hash(road_at.encode())}" if isinstance(road_at, str) else None


def numbered_stem(answer: Mapping[str, Any]) -> str:
    """What earlier versions of this code named the records of the answer to `answer` (with the
    instant of that link) after: its session, tool, workflow, account and instant."""
    return _core.blake3_hash(json.dumps([its_session(answer), answer["tool_name"], answer["workflow"],
                                         answer["account"], answer["clock_override"]]).encode())


def earlier_fire_name(session_id: str, action_spec: str) -> str:
    """What earlier versions of this code named the record of a parked action's fire: after its
    session and action spec."""
    return f"{_core.blake3_hash(json.dumps([session_id, action_spec]).encode())}.json"


def numbered_answer(lasting: pathlib.Path, answer: Mapping[str, Any], receipt: ozra.Receipt) -> pathlib.Path:
    """Where an earlier version of this code finds the answer `receipt` to `answer` (with the
    instant of that link): the first of the records named after it (numbered_stem: `<hex>.0.json`,
    `<hex>.1.json`, ...) that holds it, or else the first free one."""
    stem, number = numbered_stem(answer), 0
    while (lasting / f"{stem}.{number}.json").exists():
        if (read_record(lasting / f"{stem}.{number}.json") or {}).get("receipt") == receipt:
            break
        number += 1
    return lasting / f"{stem}.{number}.json"


def receipts_beyond_chains(project: pathlib.Path, lasting: pathlib.Path) -> list[str]:
    """The receipts of the answers handed over that the record of performed actions holds and no
    chain of the project holds at its seq (a restore of the project took their links back, and
    gave their seqs out again), as JSON lines: for the auditor, beside the bundles, which hold
    the chains alone ("What to hand the auditor"). Each verifies on its own (verify_pinned), as a
    receipt, not as a link of its session's chain. It reads every record of performed actions:
    run it for the evidence, never on the road of an action."""
    found, chains = [], {}
    for path in host_named(lasting_records(project, lasting).iterdir(), "act"):
        held = read_record(path) or {}
        if answered_at_its_instant(held) is None:
            continue
        receipt, session, seq = held["receipt"], str(held["receipt"]["content"].get("session_id")), \
            held["receipt"]["content"].get("seq")
        if session not in chains:
            chains[session] = [json.loads(line) for line in session_links(project, session)]
        if not (isinstance(seq, int) and 0 <= seq < len(chains[session]) and chains[session][seq] == receipt):
            found.append(json.dumps(receipt))
    return found


def session_parcel(project: pathlib.Path, session_id: str) -> bytes:
    """A session as this side holds it, to carry to the other: its chain's lines and its cursor,
    read under the session's lock held exclusively."""
    cursor = cursor_path(project, session_id)
    with session_lock(project, session_id, exclusive=True):
        carried = {"session_id": session_id, "chain": session_links(project, session_id),
                   "cursor": json.loads(cursor.read_bytes()) if cursor.exists() else None}
    return json.dumps(carried).encode()


def cursor_fits(session_id: str, cursor: dict[str, Any] | None, links: list[str], operator_key: str,
                decision_key: str) -> bool:
    """A carried cursor names the last of the carried links or, staged, holds the link a crash
    cut short: the last one, or the one that would follow it; no cursor goes with no link."""
    if cursor is None or cursor.get("session_id") != session_id:
        return cursor is None and not links
    staged = cursor.get("pending_push")
    if staged is not None and staged["content"]["seq"] == len(links):  # its line never reached the chain
        return links_verify([*links, json.dumps(staged)], operator_key, decision_key)
    named = {key: cursor.get(key) for key in ("session_id", "last_seq", "last_hash")}
    return named == settled_cursor(session_id, links) and staged in (None, json.loads(links[-1]))


def take_session(project: pathlib.Path, parcel: bytes, operator_key: str, decision_key: str,
                 expected: tuple[str, ...]) -> list[ozra.Receipt]:
    """Takes a session carried from the other side (session_parcel) under its lock held
    exclusively, and returns the links it adds: only when the chain carried in verifies with the
    keys pinned, holds this side's link for link, goes on with links of the kinds `expected` (the
    other side's), and its cursor fits it. Otherwise raises ValueError, having written nothing."""
    carried = json.loads(parcel)
    session_id, links, cursor = carried["session_id"], carried["chain"], carried["cursor"]
    files = project / "ozra-local-data" / "chains" / _core.blake3_hash(session_id.encode())
    with session_lock(project, session_id, exclusive=True):
        held = session_links(project, session_id)
        added: list[ozra.Receipt] = [json.loads(line) for line in links[len(held):]]
        unexpected = sorted({link["content"].get("kind", "action") for link in added} - set(expected))
        problem = None
        if links[:len(held)] != held:
            problem = (f"does not go on from the {len(held)} links this side holds (it forks from them, or it lost "
                       "links and this side is ahead: carry this side's copy the other way)")
        elif any(json.loads(line)["content"]["session_id"] != session_id for line in links) or not links_verify(
                links, operator_key, decision_key):
            problem = "does not verify with the keys pinned"
        elif not cursor_fits(session_id, cursor, links, operator_key, decision_key):
            problem = "comes with a cursor that names another link"
        elif unexpected:
            problem = f"adds links that only this side appends: {', '.join(unexpected)}"
        if problem is not None:
            raise ValueError(f"session {session_id}: the chain carried in {problem}; nothing taken")
        files.parent.mkdir(parents=True, exist_ok=True)
        write_whole(files.with_suffix(".jsonl"), "".join(line + "\n" for line in links).encode())
        if cursor is None:
            drop_record(files.with_suffix(".json"))
        else:
            write_whole(files.with_suffix(".json"), json.dumps(cursor, indent=2).encode())
    return added


def verify_pinned(receipt_line: str, trusted_operator_key: str) -> bool:
    """A receipt is ours when it verifies and its operator signature is by the pinned key."""
    receipt = json.loads(receipt_line)
    operator_signatures = [s for s in receipt["signatures"] if s["key_id"] == "operator"]
    return (_core.verify_action_receipt(receipt_line.encode())["kind"] == "Valid"
            and len(operator_signatures) > 0
            and all(s["public_key"] == trusted_operator_key for s in operator_signatures))


def rotation_records(rotations: pathlib.Path) -> list[str]:
    """The rotation records, one JSON line each; a last piece with no line feed (a record that a
    kill or a full disk cut short) is none (json_lines)."""
    return json_lines(rotations) if rotations.exists() else []


def rotation_pin(records: list[str]) -> tuple[int, str]:
    """What the host sends out at each rotation, by a channel of its own: the number of rotation
    records and the SHA-256 of the newest (64 zeros for none)."""
    return len(records), hashlib.sha256(records[-1].encode()).hexdigest() if records else "0" * 64


def moved_number(name: str) -> int:
    """The n of a log moved aside, `audit.<n>.jsonl`."""
    return int(name.split(".")[1])


def record_moved_logs(data: pathlib.Path, rotations: pathlib.Path, out: BinaryIO) -> list[str]:
    """Records each log moved aside in `data` past the newest record, in order (one that a
    rotation moved and was killed before it recorded), in `rotations`, open for reading and
    appending as `out` and locked; a last record that a kill cut short goes first. The records
    are read through `out`: where the file system takes an flock as a lock of the process on
    the file (an NFS client), closing another descriptor of it would let the lock go. Returns
    the records."""
    out.seek(0)
    whole = out.read()
    out.truncate(whole.rfind(b"\n") + 1)
    records = lines_of(whole)
    newest = moved_number(json.loads(records[-1])["file"]) if records else 0
    for moved in sorted((path for path in data.glob("audit.*.jsonl") if moved_number(path.name) > newest),
                        key=lambda path: moved_number(path.name)):
        records.append(json.dumps({"file": moved.name, "sha256": hashlib.sha256(moved.read_bytes()).hexdigest(),
                                   "previous_sha256": rotation_pin(records)[1]}))
        out.write(records[-1].encode() + b"\n")
    out.flush()
    os.fsync(out.fileno())
    sync_folder(rotations.parent)
    return records


def rotate_audit_log(project: pathlib.Path, rotations: pathlib.Path) -> tuple[int, str]:
    """Moves a project's audit log aside under its own lock, to `audit.<n>.jsonl` beside it, n
    past every record's, then records it in `rotations` (the host's own JSON lines,
    `audit-rotations.jsonl` in its lasting records), one rotation at a time. With no log it
    moves and records nothing. A log moved by a rotation killed before its record is recorded
    first. Returns the rotation pin, to send out. Raises ValueError for records inside the
    project folder (lasting_records), where a restore would take them back."""
    data = project / "ozra-local-data"
    lasting_records(project, rotations.parent)
    with open(rotations, "a+b") as out:
        fcntl.flock(out, fcntl.LOCK_EX)  # one rotation at a time
        records = record_moved_logs(data, rotations, out)
        try:
            log = os.open(data / "audit.jsonl", os.O_RDWR | os.O_NOFOLLOW)
        except FileNotFoundError:
            return rotation_pin(records)  # no action allowed since the last rotation
        try:
            fcntl.flock(log, fcntl.LOCK_EX)  # the module's own lock: no call appends meanwhile
            with open(log, "rb", closefd=False) as locked:  # read through it: closing another lets it go, on NFS
                whole = locked.read()
            if whole and not whole.endswith(b"\n"):
                os.ftruncate(log, whole.rfind(b"\n") + 1)  # the last line of an append killed part-way
                os.fsync(log)
            number = moved_number(json.loads(records[-1])["file"]) + 1 if records else 1
            os.rename(data / "audit.jsonl", data / f"audit.{number}.jsonl")
            sync_folder(data)
        finally:
            os.close(log)
        return rotation_pin(record_moved_logs(data, rotations, out))


def audit_series_verifies(folder: pathlib.Path, rotations: pathlib.Path, pin: tuple[int, str]) -> bool:
    """What an auditor checks of the audit logs moved aside, as handed over: the files in
    `folder`, the rotation records and the newest rotation pin received by another channel.
    True when the record the pin counts to is the one it names, each record chains to the one
    before, and every file they name is in `folder`, has the SHA-256 its record says and
    verifies on its own; False otherwise, for a file or record that does not read too. Records
    past the pin's count are checked alike, but no pin covers them."""
    try:
        records = rotation_records(rotations)
        if rotation_pin(records[:pin[0]]) != pin:
            return False  # a record the pin covers cut, changed or left out
        for at, line in enumerate(records):
            record = json.loads(line)
            moved = folder / record["file"]
            if (record["previous_sha256"] != rotation_pin(records[:at])[1]
                    or hashlib.sha256(moved.read_bytes()).hexdigest() != record["sha256"]
                    or not audit_log_verifies(moved)):
                return False
        return True
    except Exception:  # a file missing, a line that does not read: not the series pinned
        return False


def lock_queue(path: pathlib.Path) -> BinaryIO:
    """The approval queue at `path`, open for reading and writing and locked for this process
    alone, as the module takes it: a symbolic link, a file with a second name or anything else
    than a regular file is refused (OSError); a file that the path no longer names once the
    lock is held (a repair moved a new queue over it meanwhile) is let go, and the file the
    path names now is opened and locked instead."""
    def refused(mode: int) -> OSError:
        kind = {"l": "a symbolic link", "d": "a directory", "p": "a FIFO", "s": "a socket", "c": "a character device",
                "b": "a block device"}.get(stat.filemode(mode)[0], "a file of unknown type")
        return OSError(f"{path} is {kind}, not a regular file")
    never_follow = os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY
    while True:
        try:
            queue = open(path, "r+b", opener=lambda name, flags: os.open(name, flags | never_follow))
        except OSError as failed:
            if failed.errno in (errno.ELOOP, errno.EISDIR, errno.ENXIO):
                raise refused(path.lstat().st_mode) from None
            raise
        held = os.fstat(queue.fileno())
        if stat.S_ISREG(held.st_mode):
            fcntl.flock(queue, fcntl.LOCK_EX)
            held = os.fstat(queue.fileno())
            if not os.path.samestat(held, path.lstat()):
                queue.close()  # replaced while this waited: its lock goes with it
                continue
            if held.st_nlink == 1:
                return queue
        queue.close()
        if not stat.S_ISREG(held.st_mode):
            raise refused(held.st_mode)
        raise OSError(f"{path} has {held.st_nlink} hard links, not one")


def json_tokens(text: bytes) -> list[tuple[str, bytes]] | None:
    """The tokens of the one JSON value `text` holds: a kind (a bracket, ":" or ",", or "s" a
    string, "n" a number, "l" true, false or null) and the token's bytes (a string's between its
    quotes, escapes as written); None when the syntax is wrong anywhere (JSON as RFC 8259 has it,
    nothing more)."""
    token = re.compile(rb'[ \t\n\r]*(?:([][{}:,])|"((?:[^"\\\x00-\x1f]|\\["\\/bfnrt]|\\u[0-9a-fA-F]{4})*)"'
                       rb"|(-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?)|(true|false|null))")
    tokens: list[tuple[str, bytes]] = []
    opened, due, at = "", "value", 0  # the brackets open, innermost last, and what may come next
    while at < len(text):
        found = token.match(text, at)
        if found is None:
            return None
        at = found.end()
        bracket, string, number, literal = found.groups()
        kind = bracket.decode() if bracket else "s" if string is not None else "n" if number else "l"
        tokens.append((kind, string if string is not None else number or literal or bracket))
        if kind in "[{" and due.startswith("value"):
            opened, due = opened + kind, "value or ]" if kind == "[" else "key or }"
        elif kind in "snl" and due.startswith("value"):
            due = "more"
        elif kind == "s" and due.startswith("key"):
            due = "colon"
        elif kind == ":" and due == "colon":
            due = "value"
        elif kind == "," and due == "more" and opened:
            due = "key" if opened[-1] == "{" else "value"
        elif kind in "]}" and opened[-1:] == {"]": "[", "}": "{"}[kind] and due in ("more", "value or ]", "key or }"):
            opened, due = opened[:-1], "more"
        else:
            return None
    return tokens if due == "more" and not opened else None


def skip_value(tokens: list[tuple[str, bytes]], at: int) -> int:
    """The index of the token after the value that starts at `at`."""
    depth = 0
    while True:
        depth += (tokens[at][0] in "[{") - (tokens[at][0] in "]}")
        at += 1
        if depth == 0:
            return at


def kept_text(string: bytes) -> str:
    """A string's text, which must be valid UTF-8 once its escapes are decoded (a lone
    surrogate is not): ValueError otherwise."""
    text: str = json.loads(b'"' + string + b'"')
    text.encode()
    return text


def kept_value(tokens: list[tuple[str, bytes]], at: int, depth: int) -> tuple[object, int]:
    """The value that starts at `at`, as the module keeps a value it reads whole, and the index
    after it: texts as kept_text; numbers as int when whole and within 64 bits, else as float
    (ValueError beyond the largest); objects as tuples of (key, value) pairs, a repeated key
    kept; arrays as lists. With the `depth` levels around it, 127 may be open at most."""
    kind, token = tokens[at]
    if kind == "s":
        return kept_text(token), at + 1
    if kind == "l":
        return {b"true": True, b"false": False, b"null": None}[token], at + 1
    if kind == "n":
        if token.lstrip(b"-").isdigit() and len(token) < 22 and token != b"-0" and -2**63 <= int(token) < 2**64:
            return int(token), at + 1
        if math.isinf(float(token)):
            raise ValueError("number out of range")
        return float(token), at + 1
    if depth >= 127:
        raise ValueError("recursion limit exceeded")
    items: list[object] = []
    at += 1
    while tokens[at][0] not in "]}":
        if kind == "{":
            key = kept_text(tokens[at][1])
            value, at = kept_value(tokens, at + 2, depth + 1)
            items.append((key, value))
        else:
            value, at = kept_value(tokens, at, depth + 1)
            items.append(value)
        at += tokens[at][0] == ","
    return (tuple(items) if kind == "{" else items), at + 1


def reads_as_ticket(line: bytes) -> bool:
    """Whether a line of the approval queue (without its line feed) reads as a ticket, as the
    module reads one: a JSON object of the six members (or an array of them, in their order), its
    texts valid UTF-8, other members skipped; `status` pending, or resolved with a `decision` of
    the four texts and, optionally, `sla_minutes` as a whole number below 2**32."""
    tokens = json_tokens(line.strip(b" \t\n\f\r"))
    members = ("action_hash", "workflow", "account", "rule_id", "enqueued_at", "status")
    if not tokens or tokens[0][0] not in "[{":
        return False
    try:
        found: dict[str, int] = {}  # where the value of each member starts
        at = 1
        while tokens[at][0] not in "]}":
            if tokens[0][0] == "[":
                found[members[len(found)] if len(found) < len(members) else "more"] = at
                at = skip_value(tokens, at)
            else:
                key = kept_text(tokens[at][1])
                if key in found:
                    return False
                if key in members:
                    found[key] = at + 2
                at = skip_value(tokens, at + 2)
            at += tokens[at][0] == ","
        if sorted(found) != sorted(members) or tokens[found["status"]][0] != "{":
            return False
        texts = [kept_value(tokens, found[name], 1)[0] for name in members[:5]]
        status = kept_value(tokens, found["status"], 1)[0]
    except ValueError:
        return False
    assert isinstance(status, tuple)
    states = [value for key, value in status if key == "state"]
    decisions = [value for key, value in status if key == "decision"]
    if not all(type(text) is str for text in texts) or len(states) != 1:
        return False
    if states[0] == "pending":
        return True
    if states[0] != "resolved" or len(decisions) != 1:
        return False
    fields = ("decision", "approver_identity", "reason", "decided_at", "sla_minutes")
    decision = decisions[0]
    if isinstance(decision, list) and 4 <= len(decision) <= len(fields):
        record = dict(zip(fields, decision))
    elif isinstance(decision, tuple):
        named = [key for key, _ in decision if key in fields]
        if len(named) != len(set(named)):
            return False
        record = {key: value for key, value in decision if key in fields}
    else:
        return False
    verdict = record.get("decision")
    if isinstance(verdict, tuple) and len(verdict) == 1 and verdict[0][1] in (None, ()):
        verdict = verdict[0][0]  # {"rejected": null} reads as "rejected", and so does {"rejected": {}}
    sla = record.get("sla_minutes")
    return (verdict in ("approved", "rejected", "escalated") and all(type(record.get(name)) is str for name in fields[1:4])
            and (sla is None or type(sla) is int and 0 <= sla < 2**32))


def resolve_ticket(project: pathlib.Path, ticket: ozra.Ticket,
                   decision: Literal["approved", "rejected", "escalated"], reason: str, *,
                   approver: str = "operator", decided_at: str | None = None) -> None:
    """Appends a human's decision on `ticket` to the approval queue, as the module reads it.
    `approver` names who decided, by role; `decided_at` defaults to now."""
    record = {"decision": decision, "approver_identity": approver, "reason": reason,
              "decided_at": decided_at or utc_now()}
    resolved = {"action_hash": ticket["action_hash"], "workflow": ticket["workflow"],
                "account": ticket["account"], "rule_id": ticket["rule_id"],
                "enqueued_at": ticket["enqueued_at"], "status": {"state": "resolved", "decision": record}}
    # Valid text only: a lone surrogate, which json.dumps would write as "\udce9", fails here.
    line = (json.dumps(resolved, ensure_ascii=False, separators=(",", ":")) + "\n").encode("utf-8")
    with lock_queue(project / "ozra-local-data" / "approvals.jsonl") as queue:
        held = queue.read()
        last = held[held.rfind(b"\n") + 1:]
        if last.strip(b" \t\n\f\r"):  # the white space the module trims around a line
            if reads_as_ticket(last):
                line = b"\n" + line  # a ticket that lost only its line feed
            else:
                queue.truncate(len(held) - len(last))  # what a crashed append left
        queue.seek(0, os.SEEK_END)
        queue.write(line)
        queue.flush()
        os.fsync(queue.fileno())


def set_aside_queue_line(project: pathlib.Path, number: int) -> bytes:
    """Takes line `number` (counted from 1, as the error names it) out of the approval queue
    and returns it; a line that reads as a ticket is refused (ValueError)."""
    path = project / "ozra-local-data" / "approvals.jsonl"
    with lock_queue(path) as queue:  # held until the new file is in place
        lines = queue.read().split(b"\n")
        if not 0 < number < len(lines):
            raise ValueError(f"{path} has no line {number}")
        if reads_as_ticket(lines[number - 1]):
            raise ValueError(f"line {number} of {path} reads as a ticket: not the line to set aside")
        taken = lines.pop(number - 1)
        rewritten = path.with_name(path.name + ".repaired")
        rewritten.unlink(missing_ok=True)  # left by a repair that died; made anew, never followed
        with open(rewritten, "xb") as out:
            os.fchmod(out.fileno(), stat.S_IMODE(os.fstat(queue.fileno()).st_mode))
            out.write(b"\n".join(lines))
            out.flush()
            os.fsync(out.fileno())
        os.replace(rewritten, path)
        sync_folder(path.parent)
    return taken
