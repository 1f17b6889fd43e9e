"""pii_field_names over a 1 MB field map against Python's re running equivalent patterns.

The detector has no Python entry point of its own, so the native side is the small program
bench/native/pii_bench.cpp (built by `make native-bench`, which `make bench` runs first): it
reads the same map from a JSON file and prints its best time per call. The Python side walks
the same values and runs one compiled pattern per content rule (with the Luhn and ISO 13616
checks on candidate matches), and the same name fragments.

Goals: at least 5 times faster than re, and linear in the input: a 4 MB map takes about four
times as long as a 1 MB one, and megabyte texts built to make a backtracking matcher explode
take no longer than ordinary prose.

    python bench/bench_pii.py      # the timings and the ratios, one run
    pytest bench/bench_pii.py      # the same, with the goals asserted
"""

import json
import pathlib
import random
import re
import subprocess
import tempfile
import time

from short_mode import goal_met, sized

ROOT = pathlib.Path(__file__).resolve().parent.parent
PROGRAM = ROOT / "build" / "wheel" / "ozra_pii_bench"
MEGABYTE = sized(1 << 20, 4 << 10)  # the unit of the maps (a few KiB in the short mode)
SPEED_GOAL = 5.0
LINEAR_LIMIT = 6.0  # a 4x larger input may take at most this many times as long

WORDS = (
    "the customer asked about order status shipping window invoice total refund policy for "
    "a delayed parcel please confirm the delivery slot and update the ticket with notes from "
    "support team version release build 2024 step 3 of 7 at 10am retry later ok"
).split()

# A few values that do carry personal data, so that both sides also take their early exits.
HITS = [
    "reach me at jane.doe@example.com",
    "card 4111 1111 1111 1111 on file",
    "ssn 123-45-6789",
    "from 192.0.2.44",
    "iban DE89370400440532013000",
]


def field_map(size: int, seed: int = 7) -> dict:
    rng = random.Random(seed)
    fields, total, i = {}, 0, 0
    while total < size:
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(40, 90)))
        if rng.random() < 0.02:
            text += " " + rng.choice(HITS)
        shape = i % 5
        if shape == 3:
            value = {"text": text, "tags": ["a", "b", str(i)], "count": i}
        elif shape == 4:
            value = [text[: len(text) // 2], text[len(text) // 2 :]]
        else:
            value = text
        fields[f"item_{i:06d}"] = value
        total += len(text) + 40
        i += 1
    return fields


def hostile_map(unit: str) -> dict:
    return {"memo": unit * (MEGABYTE // len(unit))}


# ---- the Python side: the same rules as compiled patterns

FRAGMENTS = (
    "name first_name last_name full_name patient_name patient dob birth birthdate date_of_birth "
    "admission discharge address street zip postal ssn mrn medical_record account member_id policy "
    "policy_number license device_id serial health_plan beneficiary certificate passport national_id "
    "tax_id patient_id race ethnicity religion religious health diagnosis condition "
    "sexual_orientation political biometric genetic"
).split()

PREFIXES = ("sk_ pk_ rk_ sk- ghp_ gho_ ghu_ ghs_ ghr_ glpat- xoxb- xoxp- xoxa- xoxr- akia asia aiza ya29.").split()
WORD = r'[^\s",:()\[\]{}]'
VALUE = r'[^\s",:\[\]{}]'
PATTERNS = [
    re.compile(r'(?<!%s)(?i:%s)%s{%d,}' % (WORD, "|".join(map(re.escape, PREFIXES)), WORD, 4)),
    re.compile(r'%s+@[^\s",:()\[\]{}.]%s*\.%s*(?<!\.)(?!%s)' % (WORD, WORD, WORD, WORD)),
    re.compile(r'(?<!%s)\d{3}-\d{2}-\d{4}(?!%s)' % (WORD, WORD)),
    re.compile(r'(?<!%s)[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{2,}\.[A-Za-z0-9_-]{2,}(?!%s)' % (VALUE, VALUE)),
    re.compile(r"-----BEGIN "),
    re.compile(r'(?<![\w.])(?:\+?\d{1,3}\.){3}\+?\d{1,3}(?![\w.])'),
    re.compile(r'(?<![\w:])[0-9A-Fa-f]{0,4}(?::[0-9A-Fa-f]{0,4}){2,}(?![\w:])'),
    re.compile(r'(?<![\w:-])[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\1[0-9A-Fa-f]{2}){4}(?![\w:-])'),
]
CARD = re.compile(r"\d(?:[ -]?\d){12,18}")
PHONE_TOKEN = re.compile(r'(?<!%s)[\d().+-]{10,}(?!%s)' % (VALUE, VALUE))
PHONE_TEXT = re.compile(r"[\d ().+-]+")
IBAN = re.compile(r"(?<![A-Za-z0-9])[A-Za-z]{2}\d{2}[A-Za-z0-9]{11,30}(?![A-Za-z0-9])")


def luhn(digits: str) -> bool:
    total = 0
    for i, c in enumerate(reversed(digits)):
        d = int(c) * (2 if i % 2 else 1)
        total += d - 9 if d > 9 else d
    return total % 10 == 0


def mod97(iban: str) -> bool:
    moved = iban[4:] + iban[:4]
    return int("".join(str(int(c, 36)) for c in moved)) % 97 == 1


def phone(p: str) -> bool:
    digits = sum(c.isdigit() for c in p)
    if p.startswith("+"):
        return 8 <= digits <= 15
    return any(c in p for c in " ()-.") and 10 <= digits <= 12


def text_hits(s: str, flagged: bool) -> bool:
    if flagged and s.strip():
        return True
    if any(p.search(s) for p in PATTERNS):
        return True
    if any(luhn(m.group().replace(" ", "").replace("-", "")) for m in CARD.finditer(s)):
        return True
    if PHONE_TEXT.fullmatch(s) and phone(s):
        return True
    if any(phone(m.group()) for m in PHONE_TOKEN.finditer(s)):
        return True
    return any(mod97(m.group().upper()) for m in IBAN.finditer(s))


def key_hit(key: str) -> bool:
    lowered = key.lower()
    return any(f in lowered for f in FRAGMENTS)


def value_hits(v, flagged: bool) -> bool:
    if v is None:
        return False
    if isinstance(v, (bool, int, float)):
        return flagged
    if isinstance(v, str):
        return text_hits(v, flagged)
    if isinstance(v, list):
        return any(value_hits(e, flagged) for e in v)
    return any(value_hits(m, flagged or key_hit(k)) for k, m in v.items())


def python_field_names(fields: dict) -> list:
    return sorted({k for k, v in fields.items() if value_hits(v, key_hit(k))})


def best_python(fields: dict, rounds: int = sized(3, 1)) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        python_field_names(fields)
        best = min(best, time.perf_counter() - start)
    return best


# ---- the native side

def best_native(fields: dict, rounds: int = sized(7, 1)) -> tuple:
    if not PROGRAM.exists():
        raise FileNotFoundError(f"{PROGRAM} is missing: run `make native-bench`")
    with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as f:
        json.dump(fields, f, separators=(",", ":"))
        f.flush()
        out = subprocess.run([str(PROGRAM), f.name, str(rounds)], check=True, capture_output=True, text=True)
    seconds, reported = out.stdout.split()
    return float(seconds), int(reported)


HOSTILE_UNITS = ["@", "@.", "1-", "1-2 ", "::", "a:", "1.1.1.", "eyJhbGciOi.", "+(1)", "DE89", "0a-", "\u2000x"]


def measure() -> dict:
    one = field_map(MEGABYTE)
    four = field_map(4 * MEGABYTE, seed=8)
    native_1, reported_native = best_native(one)
    native_4, _ = best_native(four)
    python_1 = best_python(one)
    hostile = {unit: best_native(hostile_map(unit), rounds=sized(3, 1))[0] for unit in HOSTILE_UNITS}
    return {
        "native_1mb": native_1,
        "native_4mb": native_4,
        "python_1mb": python_1,
        "reported_native": reported_native,
        "reported_python": len(python_field_names(one)),
        "ratio": python_1 / native_1,
        "growth": native_4 / native_1,
        "hostile": hostile,
        "worst_hostile_per_mb": max(hostile.values()),
    }


def report(m: dict) -> None:
    print(f"pii_field_names, 1 MB map : {m['native_1mb'] * 1e3:8.2f} ms  ({m['reported_native']} keys reported)")
    print(f"Python re,       1 MB map : {m['python_1mb'] * 1e3:8.2f} ms  ({m['reported_python']} keys reported)")
    print(f"speed-up                  : {m['ratio']:8.1f}x  (goal >= {SPEED_GOAL})")
    print(f"pii_field_names, 4 MB map : {m['native_4mb'] * 1e3:8.2f} ms  (x{m['growth']:.2f} for 4x the input)")
    for unit, seconds in m["hostile"].items():
        print(f"  1 MB of {unit!r:14}: {seconds * 1e3:8.2f} ms")


def test_pii_field_names_against_re():
    m = measure()
    report(m)
    assert goal_met(m["ratio"] >= SPEED_GOAL)
    assert goal_met(m["growth"] <= LINEAR_LIMIT)
    # Hostile megabytes stay within a small multiple of a megabyte of ordinary prose.
    assert goal_met(m["worst_hostile_per_mb"] <= 10 * m["native_1mb"] + 0.05)


if __name__ == "__main__":
    report(measure())
