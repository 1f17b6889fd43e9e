"""evaluate_policy_batch of captured actions against a policy of 100 rules.

Two goals: the replay is linear in the number of actions (100,000 actions within 11x the
time of 10,000), and it is faster than the least a Python replay must do: json.loads of the
same actions followed by a loop that only compares each action's verb with each rule's.

    python bench/bench_policy.py               # the timings and both ratios, one run
    pytest bench/bench_policy.py               # the timings under pytest-benchmark
"""

import json
import random

from ozra import _core
from short_mode import sized
from timing import best

VERBS = ["llm_call", "tool_call", "http_request", "payment", "data_export", "account_change", "delete"]
RULES = 100
LINEAR_GOAL = 11.0
# The replays compared: the one timed against Python, and the one ten times its size.
ACTIONS = sized(10_000, 20)


def policy_text():
    # Rules that mostly do not match, so that each action is tested against many of them:
    # subjects, hosts and conditions spread over what the actions carry.
    out = []
    for i in range(RULES):
        verb = VERBS[i % len(VERBS)]
        decision = ["block", "require_approval", "redact"][i % 3]
        subject = "{ kind = 'any' }" if i % 4 else f"{{ kind = 'workflow', value = 'wf-{i % 9}' }}"
        out.append(
            f"[[rule]]\nid = 'rule-{i}'\norder = {i}\nenabled = true\nsubject = {subject}\n"
            f"verb = '{verb}'\nscope = '{['*', 'api.example', '*.example'][i % 3]}'\ndecision = '{decision}'\n"
            f"[[rule.conditions]]\nfield = 'amount'\nop = 'gt'\nvalue = {1000 + i * 10}\n"
            f"[[rule.conditions]]\nfield = 'note'\nop = 'matches'\nvalue = 'urgent-{i}'\n"
        )
    return "".join(out)


def actions_json(count, seed=7):
    rng = random.Random(seed)
    actions = []
    for n in range(count):
        actions.append(
            {
                "verb": rng.choice(VERBS),
                "tool_name": f"tool-{n % 50}",
                "target_host": rng.choice(["api.example", "eu.api.example", "other.host"]),
                "workflow": f"wf-{n % 9}",
                "account": f"acct-{n % 31}",
                "fields": {"amount": rng.randint(0, 2000), "note": f"Case {n} URGENT-{rng.randrange(RULES)}", "currency": "EUR"},
            }
        )
    return json.dumps(actions)


def python_floor(policy_verbs, text):
    # The least a Python replay does: read the actions, compare verbs with every rule's.
    hits = 0
    for action in json.loads(text):
        verb = action["verb"]
        for rule_verb in policy_verbs:
            if rule_verb == verb:
                hits += 1
    return hits


def main():
    policy = policy_text()
    policy_verbs = [VERBS[i % len(VERBS)] for i in range(RULES)]
    small, large = actions_json(ACTIONS), actions_json(10 * ACTIONS)
    assert len(_core.evaluate_policy_batch(policy, small)) == ACTIONS

    ours_small = best(lambda: _core.evaluate_policy_batch(policy, small))
    ours_large = best(lambda: _core.evaluate_policy_batch(policy, large), rounds=3)
    python_small = best(lambda: python_floor(policy_verbs, small))
    linear = ours_large / ours_small
    print(f"actions text: {len(small)} bytes ({ACTIONS:,}), {len(large)} bytes ({10 * ACTIONS:,}); {RULES} rules")
    print(f"evaluate_policy_batch {ACTIONS:,}   : {ours_small * 1e3:8.2f} ms")
    print(f"evaluate_policy_batch {10 * ACTIONS:,}  : {ours_large * 1e3:8.2f} ms")
    print(f"json.loads + verb loop {ACTIONS:,}  : {python_small * 1e3:8.2f} ms")
    print(f"{10 * ACTIONS:,} / {ACTIONS:,} : {linear:6.2f}  (goal <= {LINEAR_GOAL})  {'met' if linear <= LINEAR_GOAL else 'NOT met'}")
    ratio = ours_small / python_small
    print(f"ours / python    : {ratio:6.2f}  (goal < 1)  {'met' if ratio < 1 else 'NOT met'}")


def test_evaluate_policy_batch_10k(benchmark):
    policy, text = policy_text(), actions_json(ACTIONS)
    benchmark.group = "policy replay"
    benchmark(_core.evaluate_policy_batch, policy, text)


def test_python_verb_loop_10k(benchmark):
    policy_verbs = [VERBS[i % len(VERBS)] for i in range(RULES)]
    text = actions_json(ACTIONS)
    benchmark.group = "policy replay"
    benchmark(python_floor, policy_verbs, text)


if __name__ == "__main__":
    main()
