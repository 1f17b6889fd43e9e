"""Backups, restores and copies of a project, followed with the guide's own code by processes of
their own: a whole restore after a fire, after exports, and after the road of a lost fire; an
atomic snapshot taken while an action was in flight, put back after the host acted on it; a
restore to before an action was parked, and to before a lost fire and its first session; a
record of performed actions cut short by a kill or a full disk; `ozra-local-data` restored
alone, a copy whose cursor is one link behind its chain, and two copies run at once. What the
host keeps that no restore may take back lies in its lasting records, outside the project
folder. Every performance of a parked action, and every row exported or lookup acted on, is
written to a ledger outside everything (the world the actions reach): no action may stand in
it twice, none without a person's approval where one is needed, and no task's rows may pass
its limit; every receipt the host was given must stay in its records.
"""
import json
import multiprocessing
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import types

import pytest

import guide_code
import preload_shim
from crash_roads import ALLOW, DECISION, OPERATOR, PARKED, approval
from project_support import keyed_project
from ozra import _core

GUIDE_FUNCTIONS = ("resume_once", "settle_copied_cursor", "park", "decide", "send", "keep", "kept_receipts",
                   "links_past_records", "session_links", "chain_verifies", "audit_log_verifies", "json_lines",
                   "host_records", "lasting_records", "export_action", "record_lost_fire", "after_lost_fire",
                   "carry_decisions", "sessions_in_flight", "recover_in_flight", "performed_record")
NAMESPACE: dict = {}
exec(compile(guide_code.functions(*GUIDE_FUNCTIONS), "docs/guide.md", "exec"), NAMESPACE)
guide = types.SimpleNamespace(**{name: NAMESPACE[name] for name in GUIDE_FUNCTIONS})

# Two payments, each parked in a session of its own and approved; and the searches of a workflow
# whose session the fleet shares, each answer kept.
PAYMENTS = {"pay-1": PARKED, "pay-2": PARKED.replace(b'"12.00"', b'"30.00"')}
FLEET = "fleet"
FORK = multiprocessing.get_context("fork")
# Exports of a task, allowed up to 50,000 rows in all: a count past it goes to a human.
EXPORTS = ("[[rule]]\nid = 'exports-up-to-50000-rows'\norder = 2\nenabled = true\n"
           "subject = { kind = 'workflow', value = 'reporting' }\nverb = 'data_export'\nscope = 'files.corp.example'\n"
           "conditions = [{ field = 'row_count_estimate', op = 'lte', value = 50000 }]\ndecision = 'allow'\n")


def search(q: str) -> dict:
    return {"verb": "tool_call", "tool_name": "search", "workflow": FLEET, "account": "acct", "fields": {"q": q}}


class Site:
    """A project with its two payments parked and approved and one search answered, and what lies
    outside it: the host's lasting records and the ledger of the world."""

    def __init__(self, folder: pathlib.Path):
        os.environ.pop("OZRA_KEY_PASSPHRASE", None)
        os.environ.pop("OZRA_ALLOW_INSECURE_LOCAL_DECISION_KEY", None)
        self.folder = folder
        self.project = keyed_project(folder / "project", ALLOW + EXPORTS)
        self.lasting = folder / "lasting"
        self.ledger = folder / "world.log"
        self.parked = {session: guide.park(self.project, self.lasting, action, session, lambda parked: None)
                       for session, action in PAYMENTS.items()}
        self.approvers = {}  # the decisions of people, as the approvers' own records hold them
        for session in PAYMENTS:
            guide.decide(self.project, approval(session))
            self.approvers[session] = approval(session)
        self.given = [guide.send(self.project, self.lasting, search("trains"), OPERATOR, DECISION)["receipt"]]

    def performances(self) -> list[str]:
        return self.ledger.read_text().split() if self.ledger.exists() else []

    def pay(self, payment: str):
        """What performing a payment does: the world records it."""
        def performed() -> None:
            with open(self.ledger, "a") as world:
                world.write(payment + "\n")
        return performed

    def copy(self, to: str, part: str = "") -> pathlib.Path:
        """A copy of the project (or of one folder of it), made with nothing running."""
        copied = self.folder / to
        shutil.copytree(self.project / part, copied)
        return copied

    def restore(self, backup: pathlib.Path, part: str = "") -> None:
        shutil.rmtree(self.project / part)
        shutil.copytree(backup, self.project / part)


@pytest.fixture
def site(tmp_path: pathlib.Path) -> Site:
    return Site(tmp_path)


def host(site: Site, project: pathlib.Path, searches: list[str], answers, start=None) -> None:
    """One host process on `project`: resumes both payments through resume_once, paying into the
    ledger, and sends `searches` through send; its answers go to `answers`."""
    if start is not None:
        start.wait()
    decisions = {session: guide.resume_once(project, site.lasting, action, site.parked[session],
                                            site.pay(session))["decision"] for session, action in PAYMENTS.items()}
    receipts = [guide.send(project, site.lasting, search(q), OPERATOR, DECISION)["receipt"] for q in searches]
    answers.put((decisions, receipts))


def run_hosts(site: Site, *runs: tuple[pathlib.Path, list[str]]) -> list[tuple[dict, list]]:
    """Runs one host process per (project, searches), all at once; gives their answers in order."""
    answers, start = [FORK.Queue() for _ in runs], FORK.Barrier(len(runs))
    processes = [FORK.Process(target=host, args=(site, project, searches, queue, start))
                 for (project, searches), queue in zip(runs, answers)]
    for process in processes:
        process.start()
    for process in processes:
        process.join(60)
        assert process.exitcode == 0
    return [queue.get(timeout=5) for queue in answers]


def kinds(project: pathlib.Path, session: str) -> list[str]:
    return [json.loads(line)["content"].get("kind", "action") for line in guide.session_links(project, session)]


def audit_hashes(project: pathlib.Path) -> list[str]:
    return [json.loads(line)["entry_hash"] for line in guide.json_lines(project / "ozra-local-data" / "audit.jsonl")]


def test_a_whole_restore_after_a_fire_performs_nothing_again_and_shows_against_values_kept_outside(
        site: Site) -> None:
    backup = site.copy("backup")
    [(decisions, _)] = run_hosts(site, (site.project, ["buses"]))
    assert decisions == {"pay-1": "fire", "pay-2": "fire"}
    # What the host hands the auditor by another channel: the audit log's last entry_hash.
    handed_over = audit_hashes(site.project)[-1]

    site.restore(backup)
    assert not list((site.project / "ozra-local-data" / "claims").glob("*.claim"))  # the claims went back
    assert guide.audit_log_verifies(site.project / "ozra-local-data" / "audit.jsonl")
    assert handed_over not in audit_hashes(site.project)  # only the value kept outside shows it

    [(decisions, _)] = run_hosts(site, (site.project, []))
    assert decisions == {"pay-1": "replay", "pay-2": "replay"}
    assert sorted(site.performances()) == ["pay-1", "pay-2"]
    # The module fired again and its completed link is back: the session is settled.
    for session in PAYMENTS:
        assert kinds(site.project, session) == ["suspended", "approved", "completed"]
        assert guide.chain_verifies(site.project, session, OPERATOR, DECISION)
    # An action the record holds answers "replay" whatever the module answers: here, "replay".
    [(decisions, _)] = run_hosts(site, (site.project, []))
    assert decisions == {"pay-1": "replay", "pay-2": "replay"} and len(site.performances()) == 2


def export(site: Site, rows: int) -> str:
    """A page of the task report-7, counted in the tally where the guide keeps it and sent as the
    fleet sends; the rows of a page allowed reach the ledger."""
    tally = guide.lasting_records(site.project, site.lasting) / "export-tally.sqlite"
    exported = guide.export_action("report-7", rows, "https://files.corp.example/in", tally, account="acct-7",
                                   session_id=None)
    status = guide.send(site.project, site.lasting, exported, OPERATOR, DECISION)["status"]
    if status == "allowed":
        with open(site.ledger, "a") as world:
            world.write(f"rows:{rows}\n")
    return status


def test_a_whole_restore_after_exports_counts_on_from_the_task_s_tally(site: Site) -> None:
    backup = site.copy("backup")
    assert [export(site, 45000), export(site, 10000)] == ["allowed", "suspended"]  # the next page to a human
    site.restore(backup)
    assert export(site, 45000) == "performed"  # the first page filled again: exported once, nobody asked
    assert export(site, 5000) == "suspended"  # the tally counts on
    assert site.performances() == ["rows:45000"]


def act(site: Site, performed: str) -> None:
    """What acting on an allowed answer does: what it performs reaches the world."""
    with open(site.ledger, "a") as world:
        world.write(performed + "\n")


def lookup(site: Site) -> tuple[dict, str]:
    """A lookup of the fleet's workflow session, and what acting on it does."""
    return search("buses"), "lookup:buses"


def page(site: Site) -> tuple[dict, str]:
    """The next page of the task report-7, 10,000 rows counted in the tally, and what acting on it
    does."""
    tally = guide.lasting_records(site.project, site.lasting) / "export-tally.sqlite"
    return guide.export_action("report-7", 10000, "https://files.corp.example/in", tally, account="acct-7",
                               session_id=None), "rows:10000"


@pytest.mark.parametrize("taken", ["before its call", "after its call"])
@pytest.mark.parametrize("sent", [page, lookup], ids=["an export page", "a lookup"])
def test_an_action_in_flight_at_an_atomic_snapshot_is_acted_on_once_after_the_snapshot_is_put_back(
        site: Site, monkeypatch: pytest.MonkeyPatch, taken: str, sent) -> None:
    assert export(site, 40000) == "allowed"
    snapshot = site.folder / "snapshot"
    process_and_keep = NAMESPACE["process_and_keep"]

    def snapshot_taken(project: pathlib.Path, action: dict) -> dict:
        """The call of the action in flight, the project's atomic snapshot taken before or after it."""
        if taken == "before its call":
            shutil.copytree(project, snapshot)
        answer = process_and_keep(project, action)
        if taken == "after its call":
            shutil.copytree(project, snapshot)
        return answer

    monkeypatch.setitem(NAMESPACE, "process_and_keep", snapshot_taken)
    action, performed = sent(site)
    answer = guide.send(site.project, site.lasting, action, OPERATOR, DECISION)
    monkeypatch.setitem(NAMESPACE, "process_and_keep", process_and_keep)
    assert answer["status"] == "allowed"
    act(site, performed)

    # The snapshot put back whole, the lasting records left as they are; then the steps before the
    # project starts again: every action in flight settled, each answer acted on as it comes back.
    site.restore(snapshot)
    [session] = guide.sessions_in_flight(site.project)
    for _, found, again in guide.recover_in_flight(site.project, site.lasting, session, OPERATOR, DECISION):
        if found is not None or again["status"] == "allowed":
            act(site, performed)
        assert again == {"status": "performed", "receipt": answer["receipt"]}
    assert guide.sessions_in_flight(site.project) == []
    assert guide.recover_in_flight(site.project, site.lasting, session, OPERATOR, DECISION) == []
    assert site.performances() == ["rows:40000", performed]
    # The task never passes its limit: the tally counts 50,000 rows, and the next page goes to a human.
    if sent is page:
        assert export(site, 1) == "suspended"


REPLAY = {"decision": "replay", "committed": False}
FIRE = {"decision": "fire", "committed": True}
PENDING = {"decision": "pending", "committed": False}
NO_CHAIN = {"decision": "refused", "committed": False, "reason": "no chain found for session"}
# A payment parked after the backup, in a session of its own.
LATER = PARKED.replace(b'"12.00"', b'"45.00"')


def road(site: Site, action: bytes, parked: dict, new_session: str, lost: str, kept: dict | None = None) -> dict:
    """The guide's road of a lost fire from the session of `parked`, begun in the lasting records:
    the action parked again in the session recorded there and the decisions carried (`kept`: the
    person's decision as the approvers' own records hold it). Gives the new parking."""
    session = parked["session_id"]
    again, road_at = guide.record_lost_fire(site.project, site.lasting, session, parked["action_spec"], new_session,
                                            "2026-01-01T12:00:00Z")
    assert guide.after_lost_fire(site.project, session, parked["resume_token"], again, OPERATOR, DECISION) == []
    parked_again = guide.park(site.project, site.lasting, action, again, lambda parked: None)
    guide.carry_decisions(site.project, session, again, lost, road_at, kept)
    return parked_again


def resumed_after_restore(site: Site, action: bytes, parked: dict, payment: str) -> tuple[dict, dict]:
    """Step 3 before a restored project starts, for one parked action the host kept: resumed
    through resume_once; one whose session the restore took back (refused: no chain found) is
    parked again in a new session by the road of a lost fire, with the person's decision as the
    approvers' own records hold it, and resumed there. Gives the answer and the parking."""
    answer = guide.resume_once(site.project, site.lasting, action, parked, site.pay(payment))
    if answer != NO_CHAIN:
        return answer, parked
    parked_again = road(site, action, parked, f"{parked['session_id']}-restored", "restore", site.approvers.get(payment))
    return guide.resume_once(site.project, site.lasting, action, parked_again, site.pay(payment)), parked_again


@pytest.mark.parametrize("fired_there", [True, False], ids=["performed-in-the-new-session",
                                                            "restored-before-it-was-performed-there"])
def test_a_whole_restore_after_the_road_of_a_lost_fire_performs_the_action_once(site: Site, fired_there: bool) -> None:
    backup = site.copy("backup")  # pay-1 approved
    action, parked = PAYMENTS["pay-1"], site.parked["pay-1"]
    # The fire handed out to a call that died before resume_once recorded it: the module answers
    # "replay" from then on, and nothing was paid.
    _core.process_resume(action, str(site.project), "pay-1", parked["resume_token"], b"")
    assert guide.resume_once(site.project, site.lasting, action, parked, site.pay("pay-1")) == REPLAY
    parked_again = road(site, action, parked, "pay-1-again", "fire")
    if fired_there:
        assert guide.resume_once(site.project, site.lasting, action, parked_again, site.pay("pay-1")) == FIRE
    site.restore(backup)
    # Every parked action resumed through resume_once: pay-1 fires to the module again, and is
    # not performed; pay-2 fires.
    [(decisions, _)] = run_hosts(site, (site.project, []))
    assert decisions == {"pay-1": "replay", "pay-2": "fire"}
    assert kinds(site.project, "pay-1") == ["suspended", "approved", "completed"]
    # The session it was carried to: performed there, or taken back by the restore before it
    # was, and then parked again from there, the approval carried from the approvers' records.
    answer, _ = resumed_after_restore(site, action, parked_again, "pay-1")
    assert answer == (REPLAY if fired_there else FIRE)
    assert sorted(site.performances()) == ["pay-1", "pay-2"]
    assert guide.resume_once(site.project, site.lasting, action, parked, site.pay("pay-1")) == REPLAY
    assert sorted(site.performances()) == ["pay-1", "pay-2"]


@pytest.mark.parametrize("since", ["approved and performed", "approved", "left for a person"])
def test_a_whole_restore_before_an_action_was_parked_performs_it_once_and_only_with_a_person_s_approval(
        site: Site, since: str) -> None:
    backup = site.copy("backup")
    later = guide.park(site.project, site.lasting, LATER, "pay-3", lambda parked: None)
    if since != "left for a person":
        guide.decide(site.project, approval("pay-3", "finance: approved, ticket FIN-3"))
        site.approvers["pay-3"] = approval("pay-3", "finance: approved, ticket FIN-3")
    if since == "approved and performed":
        assert guide.resume_once(site.project, site.lasting, LATER, later, site.pay("pay-3")) == FIRE
    site.restore(backup)

    for payment, action, parked in (("pay-1", PAYMENTS["pay-1"], site.parked["pay-1"]), ("pay-3", LATER, later)):
        answer, resumed = resumed_after_restore(site, action, parked, payment)
        assert answer == {"pay-1": FIRE, "pay-3": {"approved and performed": REPLAY, "approved": FIRE,
                                                  "left for a person": PENDING}[since]}[payment]
    if since == "approved":
        assert kinds(site.project, "pay-3-restored") == ["suspended", "approved", "completed"]
        assert json.loads(guide.session_links(site.project, "pay-3-restored")[1])["content"]["approver_decision"][
            "reason"] == ("approved in session pay-3, which a restore of the project took back; parked again here. "
                          "The reason there: finance: approved, ticket FIN-3 (as the approvers' records hold it, given "
                          "in session pay-3)")
    if since == "left for a person":
        assert "pay-3" not in site.performances()
        guide.decide(site.project, approval("pay-3-restored", "finance: approved after the restore"))
        assert guide.resume_once(site.project, site.lasting, LATER, resumed, site.pay("pay-3")) == FIRE
    for action, parked in ((LATER, later), (LATER, resumed)):
        assert guide.resume_once(site.project, site.lasting, action, parked, site.pay("pay-3")) == REPLAY
    assert sorted(site.performances()) == ["pay-1", "pay-3"]


@pytest.mark.parametrize("fired_there", [True, False], ids=["performed-in-the-new-session",
                                                            "restored-before-it-was-performed-there"])
def test_a_whole_restore_before_a_lost_fire_and_its_first_session_performs_the_action_once(
        site: Site, fired_there: bool) -> None:
    backup = site.copy("backup")
    later = guide.park(site.project, site.lasting, LATER, "pay-3", lambda parked: None)
    guide.decide(site.project, approval("pay-3", "finance: approved, ticket FIN-3"))
    site.approvers["pay-3"] = approval("pay-3", "finance: approved, ticket FIN-3")
    _core.process_resume(LATER, str(site.project), "pay-3", later["resume_token"], b"")  # a fire that died
    assert guide.resume_once(site.project, site.lasting, LATER, later, site.pay("pay-3")) == REPLAY
    later_again = road(site, LATER, later, "pay-3-again", "fire")
    if fired_there:
        assert guide.resume_once(site.project, site.lasting, LATER, later_again, site.pay("pay-3")) == FIRE
    site.restore(backup)  # both sessions taken back

    # The first session was carried on: its parking answers "replay". The session it was carried
    # to answers "replay" when the action was performed there, and is parked again otherwise.
    assert resumed_after_restore(site, LATER, later, "pay-3")[0] == REPLAY
    answer, resumed = resumed_after_restore(site, LATER, later_again, "pay-3")
    assert answer == (REPLAY if fired_there else FIRE)
    for parked in (later, later_again, resumed):
        assert guide.resume_once(site.project, site.lasting, LATER, parked, site.pay("pay-3")) == REPLAY
    assert site.performances() == ["pay-3"]


# A write to a file of the folder OZRA_TEST_FULL_FOLDER finds the disk full, or, with
# OZRA_TEST_FULL_KILL set, kills the process as it writes.
FULL_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

ssize_t write(int fd, const void *data, size_t size) {
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL) real = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const char *folder = getenv("OZRA_TEST_FULL_FOLDER");
    char fd_link[64], path[PATH_MAX];
    snprintf(fd_link, sizeof fd_link, "/proc/self/fd/%d", fd);
    const ssize_t length = folder == NULL ? -1 : readlink(fd_link, path, sizeof path - 1);
    if (length > 0) {
        path[length] = 0;
        const size_t prefix = strlen(folder);
        if (strncmp(path, folder, prefix) == 0 && path[prefix] == '/') {
            if (getenv("OZRA_TEST_FULL_KILL") != NULL) kill(getpid(), SIGKILL);
            errno = ENOSPC;
            return -1;
        }
    }
    return real(fd, data, size);
}
"""


@pytest.fixture(scope="module")
def full_shim(tmp_path_factory: pytest.TempPathFactory) -> pathlib.Path:
    return preload_shim.build(tmp_path_factory.mktemp("full-shim"), FULL_SHIM)


def resume_in_this_process(project: str, lasting: str, ledger: str, session: str, parked: str) -> None:
    """resume_once of a payment of the site, in a process of its own; performing it writes the ledger."""
    def pay() -> None:
        with open(ledger, "a") as world:
            world.write(session + "\n")

    guide.resume_once(pathlib.Path(project), pathlib.Path(lasting), PAYMENTS[session], json.loads(parked), pay)


def cut_short_by_the_shim(site: Site, shim: pathlib.Path, kill: bool) -> None:
    """The fire of pay-1 resumed in a process whose writes to the lasting records find the disk
    full, or which is killed as it writes there."""
    lasting = guide.lasting_records(site.project, site.lasting)
    values = {"OZRA_TEST_FULL_FOLDER": str(lasting.resolve())} | ({"OZRA_TEST_FULL_KILL": "1"} if kill else {})
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import test_backups; "
            "test_backups.resume_in_this_process(*sys.argv[2:])")
    run = subprocess.run([sys.executable, "-c", code, str(pathlib.Path(__file__).parent), str(site.project),
                          str(lasting), str(site.ledger), "pay-1", json.dumps(site.parked["pay-1"])],
                         env=preload_shim.environment(shim, **values), capture_output=True, text=True, timeout=120)
    if kill:
        assert run.returncode == -signal.SIGKILL, run.stderr
    else:
        assert run.returncode == 1 and "No space left on device" in run.stderr, run.stderr


def left_by_an_earlier_version(site: Site, written: bytes) -> None:
    """The fire of pay-1 handed out, and its record of performed actions as an earlier version of
    the guide left it when a kill or a full disk cut its write short: created, and `written`."""
    assert json.loads(_core.process_resume(PAYMENTS["pay-1"], str(site.project), "pay-1",
                                           site.parked["pay-1"]["resume_token"], b"")) == FIRE
    record = guide.performed_record(guide.lasting_records(site.project, site.lasting), "pay-1")
    record.write_bytes(written)


@pytest.mark.parametrize("cut_short", [
    lambda site, shim: cut_short_by_the_shim(site, shim, kill=True),
    lambda site, shim: cut_short_by_the_shim(site, shim, kill=False),
    lambda site, shim: left_by_an_earlier_version(site, b""),
    lambda site, shim: left_by_an_earlier_version(site, b'{"session_id": "pay-1", "action_sp'),
], ids=["killed as it is written", "a full disk as it is written", "empty, as an earlier version left it",
        "cut short, as an earlier version left it"])
def test_a_record_of_performed_actions_cut_short_stops_no_road_and_the_action_is_performed_once(
        site: Site, full_shim: pathlib.Path, cut_short) -> None:
    cut_short(site, full_shim)
    action, parked = PAYMENTS["pay-1"], site.parked["pay-1"]
    # The fire was handed out and nothing was performed: the road of a lost fire.
    assert guide.resume_once(site.project, site.lasting, action, parked, site.pay("pay-1")) == REPLAY
    assert site.performances() == []
    again, road_at = guide.record_lost_fire(site.project, site.lasting, "pay-1", parked["action_spec"],
                                            "pay-1-again", "2026-01-01T12:00:00Z")
    assert guide.after_lost_fire(site.project, "pay-1", parked["resume_token"], again, OPERATOR, DECISION) == []
    parked_again = guide.park(site.project, site.lasting, action, again, lambda parked: None)
    guide.carry_decisions(site.project, "pay-1", again, "fire", road_at)
    assert guide.resume_once(site.project, site.lasting, action, parked_again, site.pay("pay-1")) == FIRE
    for resumed in (parked, parked_again):
        assert guide.resume_once(site.project, site.lasting, action, resumed, site.pay("pay-1")) == REPLAY
    assert site.performances() == ["pay-1"]


def test_ozra_local_data_restored_alone_performs_nothing_again_and_loses_no_kept_receipt(site: Site) -> None:
    backup = site.copy("backup", "ozra-local-data")
    [(decisions, given)] = run_hosts(site, (site.project, ["buses", "ferries"]))
    assert decisions == {"pay-1": "fire", "pay-2": "fire"}
    kept_before = {path.name: path.read_bytes() for path in guide.host_records(site.project, FLEET).glob("kept-*")}

    site.restore(backup, "ozra-local-data")
    # The check before a restored project starts again finds the records ahead of the chain.
    assert guide.links_past_records(site.project, FLEET, guide.kept_receipts(site.project, FLEET)) is None

    [(decisions, given_again)] = run_hosts(site, (site.project, ["planes", "taxis"]))
    assert decisions == {"pay-1": "replay", "pay-2": "replay"}
    assert sorted(site.performances()) == ["pay-1", "pay-2"]
    # The seqs given out again: each new receipt kept apart, the first ones as they were.
    assert [receipt["content"]["seq"] for receipt in given_again] == [1, 2]
    records = guide.host_records(site.project, FLEET)
    assert {name: (records / name).read_bytes() for name in kept_before} == kept_before
    kept = guide.kept_receipts(site.project, FLEET)
    assert all(receipt in kept for receipt in site.given + given + given_again) and len(kept) == 5
    # Kept again: the same path reported, nothing written; the first receipt kept again: nothing.
    apart = guide.keep(site.project, given_again[0], search("planes"))
    assert apart is not None and apart.name.startswith("kept-000000000001.") and apart.read_bytes()
    assert json.loads(apart.read_bytes())["receipt"] == given_again[0]
    assert guide.keep(site.project, given[0], search("buses")) is None
    assert guide.kept_receipts(site.project, FLEET) == kept


def cursor(project: pathlib.Path, session: str) -> pathlib.Path:
    return project / "ozra-local-data" / "chains" / f"{_core.blake3_hash(session.encode())}.json"


def test_a_cursor_copied_one_link_behind_its_chain_is_settled_and_the_session_goes_on(site: Site) -> None:
    # Copied file by file while a host ran: the cursor before its search, the chain after it.
    copied_cursor = cursor(site.project, FLEET).read_bytes()
    [(_, given)] = run_hosts(site, (site.project, ["buses"]))
    copy = site.copy("copy")
    cursor(copy, FLEET).write_bytes(copied_cursor)
    # Every writer refuses the session: the cursor names seq 0, the chain ends at seq 1.
    with pytest.raises(_core.OzraError, match=r'LinkBroken \{ seq: 1, detail: "seq 1 out of order \(expected 2\)'):
        _core.process(json.dumps(search("planes")).encode(), str(copy))

    assert guide.settle_copied_cursor(copy, FLEET, OPERATOR, DECISION) is True
    assert guide.settle_copied_cursor(copy, FLEET, OPERATOR, DECISION) is False  # names the last link now
    assert json.loads(cursor(copy, FLEET).read_bytes()) == json.loads(cursor(site.project, FLEET).read_bytes())
    [(_, given_in_copy)] = run_hosts(site, (copy, ["planes"]))
    assert given_in_copy[0]["content"]["seq"] == 2
    assert guide.chain_verifies(copy, FLEET, OPERATOR, DECISION)
    assert guide.kept_receipts(copy, FLEET) == [json.loads(line) for line in guide.session_links(copy, FLEET)]


def test_a_cursor_that_names_a_link_its_chain_lacks_is_not_settled(site: Site) -> None:
    # The chain copied before the search, the cursor after it.
    chain = cursor(site.project, FLEET).with_suffix(".jsonl")
    copied_chain = chain.read_bytes()
    run_hosts(site, (site.project, ["buses"]))
    chain.write_bytes(copied_chain)
    before = cursor(site.project, FLEET).read_bytes()
    with pytest.raises(RuntimeError) as refused:
        guide.settle_copied_cursor(site.project, FLEET, OPERATOR, DECISION)
    assert str(refused.value) == (f"session {FLEET}: the cursor names a link the chain does not hold (copied before "
                                  "it, or the chain lost links); settle nothing")
    assert cursor(site.project, FLEET).read_bytes() == before


def test_two_copies_run_at_once_on_one_host_perform_each_action_once(site: Site) -> None:
    second = site.copy("second")
    answers = run_hosts(site, (site.project, []), (second, []))
    for session in PAYMENTS:
        assert sorted(decisions[session] for decisions, _ in answers) == ["fire", "replay"]
        for project in (site.project, second):
            assert kinds(project, session) == ["suspended", "approved", "completed"]
    assert sorted(site.performances()) == ["pay-1", "pay-2"]


def test_lasting_records_inside_the_project_are_refused(site: Site) -> None:
    inside = site.project / "host-records" / "lasting"
    with pytest.raises(ValueError, match="are inside the project folder .*: a restore of the project would take them "
                                         "back"):
        guide.resume_once(site.project, inside, PAYMENTS["pay-1"], site.parked["pay-1"], lambda: None)
    assert not inside.exists() and kinds(site.project, "pay-1") == ["suspended", "approved"]
