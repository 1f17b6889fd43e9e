"""Backups, restores and copies of a project, followed with the guide's own code by processes of
their own: a whole restore after a fire, after exports, and after the road of a lost fire,
`ozra-local-data` restored alone, a copy whose cursor is one link behind its chain, and two
copies run at once. What the host keeps that no restore may take back lies in its lasting
records, outside the project folder. Every performance of a parked action, and every row
exported, is written to a ledger outside everything (the world the actions reach): no action
may stand in it twice, and no task's rows may pass its limit; every receipt the host was given
must stay in its records.
"""
import json
import multiprocessing
import os
import pathlib
import shutil
import types

import pytest

import guide_code
from crash_roads import ALLOW, DECISION, OPERATOR, PARKED, approval
from project_support import keyed_project
from ozra import _core

GUIDE_FUNCTIONS = ("resume_once", "settle_copied_cursor", "park", "decide", "send", "keep", "kept_receipts",
                   "links_past_records", "session_links", "chain_verifies", "audit_log_verifies", "json_lines",
                   "host_records", "lasting_records", "export_action", "record_lost_fire", "after_lost_fire",
                   "carry_decisions")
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
        self.parked = {session: guide.park(self.project, action, session, lambda parked: None)
                       for session, action in PAYMENTS.items()}
        for session in PAYMENTS:
            guide.decide(self.project, approval(session))
        self.given = [guide.send(self.project, search("trains"), OPERATOR, DECISION)["receipt"]]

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
    receipts = [guide.send(project, search(q), OPERATOR, DECISION)["receipt"] for q in searches]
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
    status = guide.send(site.project, guide.export_action("report-7", rows, "https://files.corp.example/in", tally,
                                                          account="acct-7", session_id=None),
                        OPERATOR, DECISION)["status"]
    if status == "allowed":
        with open(site.ledger, "a") as world:
            world.write(f"rows:{rows}\n")
    return status


def test_a_whole_restore_after_exports_counts_on_from_the_task_s_tally(site: Site) -> None:
    backup = site.copy("backup")
    assert [export(site, 45000), export(site, 10000)] == ["allowed", "suspended"]  # the next page to a human
    site.restore(backup)
    assert export(site, 45000) == "suspended"
    assert site.performances() == ["rows:45000"]


REPLAY = {"decision": "replay", "committed": False}
FIRE = {"decision": "fire", "committed": True}


@pytest.mark.parametrize("fired_there", [True, False], ids=["performed-in-the-new-session",
                                                            "restored-before-it-was-performed-there"])
def test_a_whole_restore_after_the_road_of_a_lost_fire_performs_the_action_once(site: Site, fired_there: bool) -> None:
    backup = site.copy("backup")  # pay-1 approved
    action, parked = PAYMENTS["pay-1"], site.parked["pay-1"]
    # The fire handed out to a call that died before resume_once recorded it: the module answers
    # "replay" from then on, and nothing was paid.
    _core.process_resume(action, str(site.project), "pay-1", parked["resume_token"], b"")
    assert guide.resume_once(site.project, site.lasting, action, parked, site.pay("pay-1")) == REPLAY

    def road(fires: bool) -> dict:
        """The guide's road of a lost fire, begun in the lasting records; the action parked again in
        the session recorded there, the approval carried, and, when `fires`, resumed there."""
        again, road_at = guide.record_lost_fire(site.project, site.lasting, "pay-1", parked["action_spec"],
                                                "pay-1-again", "2026-01-01T12:00:00Z")
        assert guide.after_lost_fire(site.project, "pay-1", parked["resume_token"], again, OPERATOR, DECISION) == []
        parked_again = guide.park(site.project, action, again, lambda parked: None)
        guide.carry_decisions(site.project, "pay-1", again, "fire", road_at)
        if fires:
            assert guide.resume_once(site.project, site.lasting, action, parked_again, site.pay("pay-1")) == FIRE
        return parked_again

    parked_again = road(fired_there)
    site.restore(backup)
    # Every parked action resumed through resume_once: pay-1 fires to the module again, and is
    # not performed; pay-2 fires.
    [(decisions, _)] = run_hosts(site, (site.project, []))
    assert decisions == {"pay-1": "replay", "pay-2": "fire"}
    assert kinds(site.project, "pay-1") == ["suspended", "approved", "completed"]
    if not fired_there:
        # The session it was carried to went with the restore: the road again, into that session.
        refused = guide.resume_once(site.project, site.lasting, action, parked_again, site.pay("pay-1"))
        assert refused == {"decision": "refused", "committed": False, "reason": "no chain found for session"}
        road(True)
    assert sorted(site.performances()) == ["pay-1", "pay-2"]
    assert guide.resume_once(site.project, site.lasting, action, parked, site.pay("pay-1")) == REPLAY
    assert sorted(site.performances()) == ["pay-1", "pay-2"]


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
    apart = guide.keep(site.project, given_again[0])
    assert apart is not None and apart.name.startswith("kept-000000000001.") and apart.read_bytes()
    assert json.loads(apart.read_bytes()) == given_again[0]
    assert guide.keep(site.project, given[0]) is None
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
