"""Two sides with no shared folder, followed with the guide's own code: the agent's side (the
operator key and decision.pub) and the approvers' side (the decision seed and decision.pub)
carry a parked action's session to each other (session_parcel, take_session). The receiving
side takes a chain only when it verifies with the keys pinned, goes on from the chain it
holds, comes with a cursor that names its last link and adds only links the other side
appends; otherwise it takes nothing and writes nothing. The roads cut short by a kill (a swap,
a decision on the approvers' side) are in crash_roads.py.
"""
import json
import pathlib

import pytest

import crash_roads
from crash_roads import AGENT_WRITES, APPROVERS_WRITE, DECISION, OPERATOR, PARKED, approval, guide, host_files
from project_support import keyed_project
from ozra import _core

SESSION = "trip-1"


@pytest.fixture
def sides(tmp_path: pathlib.Path) -> crash_roads.TwoMachines:
    """An action parked on the agent's side, carried over and approved on the approvers' side."""
    road = crash_roads.TwoMachines(str(tmp_path))
    road.parked = guide.park(road.project, road.lasting, PARKED, SESSION, lambda parked: None)
    assert road.carry(SESSION, True) == ["suspended"]
    guide.decide(road.approvers, approval(SESSION))
    return road


def test_a_round_trip_fires_once_on_the_side_that_holds_only_the_public_key(sides: crash_roads.TwoMachines) -> None:
    assert not (sides.project / "ozra-local-data" / "decision.key").exists()
    assert sides.resume(SESSION, sides.parked["resume_token"])["decision"] == "pending"  # not carried back yet
    assert sides.carry(SESSION, False) == ["approved"]
    sides.fires(SESSION, sides.parked)
    assert sides.resume(SESSION, sides.parked["resume_token"]) == {"decision": "replay", "committed": False}
    assert sides.carry(SESSION, True) == ["completed"]
    assert sides.carry(SESSION, False) == []  # the same chain on both sides: nothing to add
    assert (guide.session_links(sides.project, SESSION) == guide.session_links(sides.approvers, SESSION)
            and len(guide.session_links(sides.project, SESSION)) == 3)
    sides.check_both(SESSION)


def elsewhere(folder: pathlib.Path, identity_seed: bytes | None = None) -> pathlib.Path:
    """Another project that parks the same action in the same session: with the project's
    operator key, a chain that forks from its; with another key, one that does not verify."""
    project = keyed_project(folder)
    if identity_seed is not None:
        (project / "ozra-local-data" / "identity.key").write_bytes(identity_seed)
    _core.process_suspend(PARKED, str(project), SESSION, "1h", "2030-01-01T00:00:00Z", "deny", "none", b"")
    return project


def carried(parcel: bytes, **changed: object) -> bytes:
    return json.dumps(dict(json.loads(parcel), **changed)).encode()


REFUSED = {
    # The approvers' side holds the parked and the approved links; what the agent's side carries in:
    "forks": (lambda road, tmp: guide.session_parcel(elsewhere(tmp / "forked"), SESSION), AGENT_WRITES,
              "does not go on from the 2 links this side holds (it forks from them, or it lost links and this side "
              "is ahead: carry this side's copy the other way)"),
    "lost links": (lambda road, tmp: guide.session_parcel(road.project, SESSION), AGENT_WRITES,
                   "does not go on from the 2 links this side holds"),
    "another operator key": (lambda road, tmp: carried(guide.session_parcel(elsewhere(tmp / "other", bytes([3]) * 32),
                                                                             SESSION), session_id="trip-2"),
                             AGENT_WRITES, "does not verify with the keys pinned"),
    "another session's links": (lambda road, tmp: carried(guide.session_parcel(road.approvers, SESSION),
                                                          session_id="trip-2"),
                                APPROVERS_WRITE, "does not verify with the keys pinned"),
}


@pytest.mark.parametrize("case", sorted(REFUSED))
def test_the_approvers_side_takes_nothing_that_does_not_go_on_from_its_chain(
        sides: crash_roads.TwoMachines, tmp_path: pathlib.Path, case: str) -> None:
    make, expected, refusal = REFUSED[case]
    parcel = make(sides, tmp_path)
    session = json.loads(parcel)["session_id"]
    before = host_files(sides.approvers)
    with pytest.raises(ValueError) as refused:
        guide.take_session(sides.approvers, parcel, OPERATOR, DECISION, expected)
    assert str(refused.value).startswith(f"session {session}: the chain carried in {refusal}")
    assert str(refused.value).endswith("; nothing taken")
    assert host_files(sides.approvers) == before


def test_the_agent_s_side_takes_no_cursor_that_names_another_link_nor_links_only_it_appends(
        sides: crash_roads.TwoMachines) -> None:
    approved = guide.session_parcel(sides.approvers, SESSION)
    stale_cursor = json.loads(guide.session_parcel(sides.project, SESSION))["cursor"]
    before = host_files(sides.project)
    for parcel, expected, refusal in ((carried(approved, cursor=stale_cursor), APPROVERS_WRITE,
                                       "comes with a cursor that names another link"),
                                      (carried(approved, cursor=None), APPROVERS_WRITE,
                                       "comes with a cursor that names another link"),
                                      (approved, AGENT_WRITES, "adds links that only this side appends: approved")):
        with pytest.raises(ValueError) as refused:
            guide.take_session(sides.project, parcel, OPERATOR, DECISION, expected)
        assert str(refused.value) == f"session {SESSION}: the chain carried in {refusal}; nothing taken"
        assert host_files(sides.project) == before
    assert sides.carry(SESSION, False) == ["approved"]


@pytest.mark.parametrize("written", [False, True])
def test_a_staged_cursor_is_taken_by_the_side_that_settles_it(sides: crash_roads.TwoMachines, written: bool) -> None:
    # A decision cut short after its stage, its record still in flight: its line reached the chain
    # (the cursor names the last link) or not (it names the link that would follow).
    approved = json.loads(guide.session_parcel(sides.approvers, SESSION))
    links = approved["chain"]
    staged = dict(approved, chain=links if written else links[:1],
                  cursor=dict(approved["cursor"], pending_push=json.loads(links[1])))
    receiving = keyed_project(sides.folder / "receiving")
    guide.write_record(guide.decision_record(receiving, approval(SESSION)),
                       {"decision": approval(SESSION), "sweep": False, "done": False})
    added = guide.take_session(receiving, json.dumps(staged).encode(), OPERATOR, DECISION, ("suspended", "approved"))
    assert len(added) == (2 if written else 1) and guide.cursor_is_staged(receiving, SESSION)
    assert guide.settle_parked(receiving, SESSION, None, False, OPERATOR, DECISION) == []
    assert guide.session_links(receiving, SESSION) == links and not guide.cursor_is_staged(receiving, SESSION)
