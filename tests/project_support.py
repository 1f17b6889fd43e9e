"""A project folder as the process and lifecycle tests set it up: the operator's and the
decision key's seeds in ozra-local-data, and a policy when one is given."""
import pathlib
import time
import types
import typing

IDENTITY_SEED = bytes([7]) * 32
DECISION_SEED = bytes([9]) * 32


def keyed_project(root: pathlib.Path, policy: str | None = None) -> pathlib.Path:
    data = root / "ozra-local-data"
    data.mkdir(parents=True)
    (data / "identity.key").write_bytes(IDENTITY_SEED)
    (data / "decision.key").write_bytes(DECISION_SEED)
    if policy is not None:
        (root / "ozra.toml").write_text(policy)
    return root


def in_flight_when_free(host: types.ModuleType, project: pathlib.Path, action: typing.Any,
                        then: typing.Callable[[typing.Any], object] = lambda sent: None) -> typing.Any:
    """The host file's record_in_flight as its send takes it: under the session's lock held
    shared, tried again with the lock let go while another action in flight holds the instant;
    `then` gets what was recorded, under the lock. Gives what was recorded."""
    while True:
        with host.session_lock(project, action.get("session_id") or action["workflow"]):
            try:
                sent, _ = host.record_in_flight(project, action)
            except FileExistsError:
                sent = None
            else:
                then(sent)
                return sent
        time.sleep(0.02)
