"""The code of docs/guide.md as one program, so that the guide cannot drift from the module.

Every fenced block of the guide is checked: ```python blocks run in order in one program
(later blocks use what earlier ones made), ```sh and ```bash blocks run at their place in
that order, each with the shell it names, alone, from the folder of the walk, and must end
in that folder; ```json blocks must parse and ```toml blocks must load as a policy. Any
other fence is an error, so that no block escapes the check. The one ```sh install block (the
commands that make the reader's environment) is not part of the walk: a test runs it in a
fresh folder (`install_block`), and the main road (`main_road_program`) in what it made.

The same blocks also run as a reader pastes them: `console_program` feeds each Python block,
line by line, to an interactive console (as `python -i` reads them), so that a block that
only works as a file (a blank line inside a function, no blank line after a compound
statement) fails, and so does a block that shows a reader more than it prints on purpose (a
value the console echoes) or prints a secret.

The guide's table of the fields each catalog action keeps is made by `catalog_table` from
the built-in catalog, and its table of the classes that decide an action's verb by
`taxonomy_table` from the built-in taxonomy. The names the policy reference lists for the
typed fields (the keys read as an amount, a currency, a row count, ...) are those of the
extractor's own lists, which `extraction_list` reads from its source. Tests take the guide's
own functions (`functions`), values (`assigned`) and shell commands (`shell_block`) to follow
its roads; `walk_state_reads` finds a function that reads the walk's own variables
instead of taking them as parameters.

The guide's host code also stands as one file, `examples/ozra_host.py` (`host_file`): the
definitions each deployment calls, as the guide's table "The host code as one file" names
them (`host_roles`), with what they use; beside it, `examples/ozra_policy.toml` is the
guide's recommended policy (`policy_file`).

Run as a script, it writes the program to the path given (for mypy --strict); with
`--catalog-table` or `--taxonomy-table` it prints that table instead, and with `--host-file P`
it writes the host file to P and the policy file beside it.
"""
import ast
import pathlib
import re
import sys
import textwrap

try:
    import tomllib
except ImportError:  # Python 3.10
    import tomli as tomllib

PROJECT = pathlib.Path(__file__).resolve().parents[1]
GUIDE = PROJECT / "docs" / "guide.md"
CATALOG = PROJECT / "data" / "actions.toml"
TAXONOMY = PROJECT / "data" / "taxonomy.toml"
EXTRACTION = PROJECT / "src" / "classify" / "field_extraction.cpp"

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)
KNOWN = {"python", "sh", "bash", "json", "toml", "sh install"}

# How a shell block runs, in the program and when pasted: with the shell its fence names, in
# a shell of its own that starts in the folder of the walk, as a reader who pastes it into a
# new terminal there. It must end in that folder, so that no `cd` carries into the blocks
# after it.
SHELL = r"""import os
import shlex
import subprocess

SHELLS = {"sh": ["sh", "-eu", "-c"], "bash": ["bash", "-euo", "pipefail", "-c"]}


def _shell(kind: str, script: str) -> None:
    here = shlex.quote(os.path.realpath(os.getcwd()))
    stays = f'\n[ "$(pwd -P)" = {here} ] || {{ echo "the block ends in another folder: $(pwd -P)" >&2; exit 1; }}\n'
    subprocess.run([*SHELLS[kind], script + stays], check=True)

"""

# A pasted block shows nothing but what it prints on purpose: the interactive interpreter
# also echoes the value of every expression statement outside a function (a call that
# returns a receipt, a token, the passphrase), so no statement of the guide may leave one.
# What the blocks print on purpose holds no secret: no passphrase, resume token, base64
# signature, nor the JSON (or the dict) of a receipt, a ticket or an answer.
CONSOLE = SHELL + r'''
import code
import io
import re
import sys

SECRET = re.compile(r"(?P<resume_token>rt_[0-9a-f]{32})|(?P<signature>[A-Za-z0-9+/]{86}==)|"
                    r"(?P<answer>[\"'](?:signatures?|resume_token|receipt|ticket|content|commitment|status)[\"']\s*:)")


class PastedInto(code.InteractiveConsole):
    """An interactive console that remembers whether anything it ran failed, and the type of
    every value it echoed."""

    failed = False
    echoed: list[str] = []

    def showsyntaxerror(self, *args, **kwargs):
        self.failed = True
        super().showsyntaxerror(*args, **kwargs)

    def showtraceback(self, *args, **kwargs):
        self.failed = True
        super().showtraceback(*args, **kwargs)


class Printed(io.StringIO):
    """Standard output, kept as well as shown."""

    def write(self, text):
        sys.__stdout__.write(text)
        return super().write(text)


def echo(value):
    if value is not None:
        console.echoed.append(type(value).__name__)


console = PastedInto(filename="<pasted>")
sys.displayhook = echo
for number, (info, text) in enumerate(BLOCKS, 1):
    if info != "python":
        # What the blocks before printed comes first: the shell writes to the same file
        # directly, past this process's buffer.
        sys.stdout.flush()
        _shell(info, text)
        continue
    printed = sys.stdout = Printed()
    # The block as pasted: every line, then the empty line that ends its last statement.
    for line in text.split("\n"):
        console.push(line)
        if console.failed:
            sys.exit(f"guide block {number} fails when pasted, at the line: {line!r}")
        if console.echoed:
            sys.exit(f"guide block {number} echoes a value ({console.echoed[0]}) when pasted, at the line: {line!r}")
    sys.stdout = sys.__stdout__
    shown = printed.getvalue()
    passphrase = os.environ.get("OZRA_KEY_PASSPHRASE")
    if passphrase and passphrase in shown:
        sys.exit(f"guide block {number} prints a secret when pasted (the passphrase)")
    secret = SECRET.search(shown)
    if secret:
        sys.exit(f"guide block {number} prints a secret when pasted ({secret.lastgroup})")
'''


def blocks(text: str | None = None) -> list[tuple[str, str]]:
    """(info string, code) of every fenced block, in document order."""
    found = [(m.group(1).strip(), m.group(2)) for m in FENCE.finditer(text if text is not None else GUIDE.read_text())]
    unknown = sorted({info for info, _ in found if info not in KNOWN})
    if unknown:
        raise ValueError(f"docs/guide.md has code blocks of unchecked kinds: {unknown}")
    return found


def program(text: str | None = None) -> str:
    """The guide's python and sh blocks as one Python program, in document order."""
    parts = [SHELL]
    for info, code in blocks(text):
        if info == "python":
            parts.append(code)
        elif info in ("sh", "bash"):
            parts.append(f"_shell({info!r}, {code!r})\n")
    return "\n".join(parts)


def main_road_program() -> str:
    """The program of the main road alone: the guide up to its reference."""
    text = GUIDE.read_text()
    return program(text[:text.index("\n## Reference\n")])


def install_block() -> str:
    """The guide's one block of install commands."""
    found = [code for info, code in blocks() if info == "sh install"]
    if len(found) != 1:
        raise ValueError(f"docs/guide.md has {len(found)} install blocks")
    return found[0]


def _definitions(tree: ast.Module) -> dict[str, ast.stmt]:
    """The guide's top-level definitions by name: its functions and classes, and the names it
    assigns once a literal, a type or, named in upper case, a constant (`LOST = {...}`,
    `Decided = Literal[...]`, `NO_REDIRECTS = ...`), not the walk's state: a lower-case name
    assigned anything else may be a function's own variable too."""
    found: dict[str, ast.stmt] = {}
    assigned: dict[str, list[ast.Assign | ast.AnnAssign]] = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            found[node.name] = node
        elif isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            assigned.setdefault(node.targets[0].id, []).append(node)
        elif isinstance(node, ast.AnnAssign) and node.value is not None and isinstance(node.target, ast.Name):
            assigned.setdefault(node.target.id, []).append(node)  # a constant with its type: `SERVED_ON: ... = {}`
    for name, nodes in assigned.items():
        if len(nodes) != 1:
            continue
        value = nodes[0].value
        is_type = (isinstance(value, ast.Subscript) and isinstance(value.value, ast.Name)
                   and value.value.id == "Literal")
        try:
            ast.literal_eval(value)
        except (ValueError, TypeError, SyntaxError):
            if not (is_type or name.isupper()):
                continue
        found[name] = nodes[0]
    return found


def _bound_in(function: ast.FunctionDef | ast.AsyncFunctionDef) -> set[str]:
    """Every name a function binds itself, in its body or a function, lambda or comprehension
    inside it: its parameters, what it assigns, imports, catches, defines or declares global."""
    bound: set[str] = set()
    for node in ast.walk(function):
        if isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
            bound.add(node.id)
        elif isinstance(node, ast.ExceptHandler) and node.name:
            bound.add(node.name)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)) and node is not function:
            bound.add(node.name)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            bound |= {(alias.asname or alias.name).split(".")[0] for alias in node.names}
        elif isinstance(node, ast.Global):
            bound |= set(node.names)  # declared global: written, so read as the walk's own
    return bound


def walk_state_reads(text: str | None = None) -> dict[str, list[str]]:
    """The guide's functions that read the walk's state, each with the names it reads: names the
    walk assigns at top level, other than a constant in capitals (configuration such as `POLICY`)
    or a type (`Decided = Literal[...]`). A function takes what the walk made as parameters, so
    that a host can copy it as it stands."""
    tree = ast.parse(program(text))
    state: set[str] = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Import, ast.ImportFrom)):
            continue
        for name in ast.walk(node):
            if isinstance(name, ast.Name) and not isinstance(name.ctx, ast.Load) and not name.id.isupper():
                state.add(name.id)
    types = {name for name, node in _definitions(tree).items() if isinstance(node, ast.Assign)
             and isinstance(node.value, ast.Subscript)}
    functions = [node for top in tree.body for node in ([top] if not isinstance(top, ast.ClassDef) else top.body)
                 if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))]
    found: dict[str, list[str]] = {}
    for function in functions:
        bound = _bound_in(function)
        read = sorted({node.id for node in ast.walk(function) if isinstance(node, ast.Name)
                       and isinstance(node.ctx, ast.Load) and node.id in state - types - bound})
        if read:
            found[function.name] = read
    return found


def functions(*names: str) -> str:
    """The guide's own definitions of the functions named, with the guide's functions, types
    and constants they use and the guide's imports they need, as a program that defines them
    and runs nothing else: so that a test settles a state with the very code a reader copies."""
    imports, kept = _needed(ast.parse(program()), names)
    return ast.unparse(ast.Module(body=[*imports, *kept], type_ignores=[])) + "\n"


def _dotted(node: ast.AST) -> list[str]:
    """The names a node uses, as an import names them: a name, and each dotted prefix of a chain
    of attributes of one (`urllib.parse.urlsplit` uses `urllib`, `urllib.parse` and itself), so
    that a definition needs `import urllib.parse` without `import urllib.request`."""
    parts: list[str] = []
    while isinstance(node, ast.Attribute):
        parts.insert(0, node.attr)
        node = node.value
    if not isinstance(node, ast.Name):
        return []
    return [".".join([node.id, *parts[:length]]) for length in range(len(parts) + 1)]


def _needed(tree: ast.Module, names: list[str] | tuple[str, ...]) -> tuple[list[ast.stmt], list[ast.stmt]]:
    """The guide's imports and definitions, in its order, that the definitions named need: those
    definitions, the guide's functions, types and constants they use, and the imports of what
    they use."""
    defined = _definitions(tree)
    wanted: set[str] = set()
    pending = list(names)
    while pending:
        name = pending.pop()
        if name in wanted:
            continue
        if name not in defined:
            raise KeyError(f"docs/guide.md defines no function {name}")
        wanted.add(name)
        pending += [node.id for node in ast.walk(defined[name]) if isinstance(node, ast.Name) and node.id in defined]
    used = {dotted for name in wanted for node in ast.walk(defined[name]) for dotted in _dotted(node)}
    imports = [node for node in tree.body if isinstance(node, (ast.Import, ast.ImportFrom))
               and {alias.asname or alias.name for alias in node.names} & used]
    kept = [node for node in tree.body if any(defined.get(name) is node for name in wanted)]
    return imports, kept


HOST_FILE = PROJECT / "examples" / "ozra_host.py"
POLICY_FILE = HOST_FILE.with_name("ozra_policy.toml")
HOST_SECTION = "\n### The host code as one file\n"
HOST_ROW = re.compile(r"^\| ([^|`]+?) \| ((?:`\w+`(?:, )?)+) \|$", re.MULTILINE)


def host_roles(text: str | None = None) -> dict[str, list[str]]:
    """The guide's table of what each deployment calls, as it stands in "The host code as one
    file": each row a deployment, with the functions (and constants) it takes."""
    whole = text if text is not None else GUIDE.read_text()
    section = whole[whole.index(HOST_SECTION):]
    section = section[:section.index("\n### ", 1)]
    rows = [line for line in section.split("\n") if line.startswith("| ") and not line.startswith("| Deployment ")]
    roles = {role: re.findall(r"`(\w+)`", names) for role, names in HOST_ROW.findall(section)}
    if len(roles) != len(rows):
        raise ValueError(f"docs/guide.md: {len(rows) - len(roles)} rows of the host file's table do not read")
    return roles


def host_file(text: str | None = None) -> str:
    """examples/ozra_host.py as the guide makes it: a docstring that says what each deployment
    calls, the guide's imports that the code uses, and, in the guide's order and as the guide
    writes them, every definition a deployment calls with the functions, types and constants
    they use."""
    source = program(text)
    lines = source.split("\n")
    roles = host_roles(text)
    imports, kept = _needed(ast.parse(source), [name for names in roles.values() for name in names])

    def text_of(node: ast.stmt) -> str:
        first = min([node.lineno, *(decorator.lineno for decorator in getattr(node, "decorator_list", []))])
        return "\n".join(lines[first - 1:node.end_lineno])

    imported = list(dict.fromkeys(text_of(node) for node in imports))  # each import once
    calls = "\n".join(textwrap.fill(f"- {role}: {', '.join(names)}.", 100, subsequent_indent="  ")
                      for role, names in roles.items())
    head = ('"""The host code of docs/guide.md as one file, written from the guide by\n'
            '`python tests/guide_code.py --host-file examples/ozra_host.py`; a test keeps the two the same.\n'
            'Beside it, ozra_policy.toml is the policy the guide recommends, written and kept by the same.\n\n'
            'What each deployment calls (the rest is what those use):\n\n' + calls + '\n"""\n')
    return head + "\n".join(imported) + "\n\n\n" + "\n\n\n".join(text_of(node) for node in kept) + "\n"


def policy_file() -> str:
    """examples/ozra_policy.toml as the guide makes it: the policy it recommends, as it writes it."""
    policy = assigned("RECOMMENDED_POLICY")
    if not isinstance(policy, str):
        raise ValueError("docs/guide.md's RECOMMENDED_POLICY is not a text")
    return policy


def assigned(name: str) -> object:
    """The value of the guide's one top-level assignment of a literal to `name`."""
    found = [node.value for node in ast.parse(program()).body if isinstance(node, ast.Assign)
             and [target.id for target in node.targets if isinstance(target, ast.Name)] == [name]]
    if len(found) != 1:
        raise KeyError(f"docs/guide.md assigns {name} {len(found)} times")
    return ast.literal_eval(found[0])


def shell_block(containing: str) -> str:
    """The guide's one shell block that holds `containing`."""
    found = [code for info, code in blocks() if info in ("sh", "bash") and containing in code]
    if len(found) != 1:
        raise ValueError(f"docs/guide.md has {len(found)} shell blocks holding {containing!r}")
    return found[0]


def console_program(text: str | None = None) -> str:
    """A program that pastes the guide's python blocks into an interactive console, and runs
    its shell blocks in between; it exits non-zero at the first block that fails."""
    runnable = [(info, code) for info, code in blocks(text) if info in ("python", "sh", "bash")]
    return f"BLOCKS = {runnable!r}\n\n{CONSOLE}"


def catalog_table() -> str:
    """The guide's table of catalog actions: lane and id, coarse verb, and the typed fields
    that classification keeps for the action, in catalog order."""
    rows = ["| Catalog action | Verb | Fields kept |", "|---|---|---|"]
    for action in tomllib.loads(CATALOG.read_text())["action"]:
        kept = ", ".join(f"`{field['name']}`" for field in action.get("field", []))
        rows.append(f"| `{action['domain']}` / `{action['id']}` | `{action['coarse_verb']}` | {kept} |")
    return "\n".join(rows) + "\n"


def code_list(names: list[str]) -> str:
    """Names as the guide lists them: each in backquotes, separated by commas."""
    return ", ".join(f"`{name}`" for name in names)


# What sets each fact a taxonomy class can test: the hints of the action, and the defaults
# its declared verb gives them.
FACTS = {
    "has_host": "a `target_host`",
    "is_payment": "`signal.is_payment`, `signal.origin` `payment_sdk`, or a declared `payment` (unless `is_payment` is false)",
    "effect_destructive": "`signal.effect` `destructive`, any `signal.observed_via`, or a declared `delete` without "
                          "`signal.effect`",
    "is_identity_change": "`signal.is_identity_change`, or a declared `account_change` (unless it is false)",
    "is_secret": "`signal.is_secret`, or a declared `data_export` (unless `is_secret` is false)",
    "is_model_call": "`signal.is_model_call`, `signal.origin` `agent_protocol`, or a declared `llm_call` (unless it is "
                     "false)",
    "is_local_compute": "no `target_host`, no `signal.method`, nothing destructive, and one of: `signal.surface` "
                        "`process_monitor` or `sql_proxy`, `signal.effect` `read_only` or `mutating`, a `signal.fs_path`, "
                        "a `signal.row_count_estimate`",
}


def taxonomy_table() -> str:
    """The guide's table of the taxonomy's classes, in the order they are tried: the verb each
    signs and what makes an action one of it."""
    rows = ["| Class, in the order tried | Verb | Host suffixes | Hosts | Paths (`signal.path` or `signal.fs_path`) | "
            "Also |", "|---|---|---|---|---|---|"]
    for kind in tomllib.loads(TAXONOMY.read_text())["class"]:
        suffixes, hosts, paths, also = [], [], [], []
        for predicate in kind["predicate"]:
            if predicate["kind"] == "host_set":
                suffixes += predicate.get("host_suffixes", [])
                hosts += predicate.get("hosts", [])
            elif predicate["kind"] == "path_glob":
                paths += predicate["path_globs"]
            elif predicate["kind"] == "method_set":
                also.append(f"`signal.method` {code_list(predicate['methods'])}")
            elif predicate["kind"] == "argv_token":
                also.append("a word of `tool_name` when `signal.surface` is `process_monitor` or `sql_proxy`: "
                            + code_list(predicate["tokens"]))
            elif predicate["kind"] == "row_threshold":
                also.append(f"`signal.row_count_estimate` of {predicate['threshold']} or more")
            elif predicate["kind"] == "fact_flag":
                also.append(FACTS[predicate["flag"]])
            elif predicate["kind"] == "always":
                also.append("every other action")
            else:
                raise ValueError(f"data/taxonomy.toml: a predicate of unknown kind {predicate['kind']!r}")
        cells = [f"`{kind['id']}`", f"`{kind['coarse_verb']}`", code_list(suffixes), code_list(hosts), code_list(paths),
                 "; ".join(also)]
        rows.append("| " + " | ".join(cell or "none" for cell in cells) + " |")
    return "\n".join(rows) + "\n"


def extraction_list(name: str) -> list[str]:
    """The texts of one of the typed-field extractor's lists (`kMoneyKeys`, `kCurrencyKeys`, ...),
    in its order, as its source holds them."""
    found = re.search(rf"\b{name}\{{(.*?)\}};", EXTRACTION.read_text(), re.DOTALL)
    if found is None:
        raise ValueError(f"{EXTRACTION} has no list {name}")
    return re.findall(r'"([^"]*)"', found.group(1))


if __name__ == "__main__":
    if sys.argv[1:] == ["--catalog-table"]:
        sys.stdout.write(catalog_table())
    elif sys.argv[1:] == ["--taxonomy-table"]:
        sys.stdout.write(taxonomy_table())
    elif sys.argv[1:2] == ["--host-file"] and len(sys.argv) == 3:
        pathlib.Path(sys.argv[2]).write_text(host_file())
        pathlib.Path(sys.argv[2]).with_name(POLICY_FILE.name).write_text(policy_file())
    else:
        pathlib.Path(sys.argv[1]).write_text(program())
