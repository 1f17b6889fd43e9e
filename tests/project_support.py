"""A project folder as the process and lifecycle tests set it up: the operator's and the
decision key's seeds in ozra-local-data, and a policy when one is given."""
import pathlib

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
