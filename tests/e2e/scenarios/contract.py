"""The page interface's declarations (sdk/vontaro-shell.d.ts) against the real
shell: every command, argument and error text they declare is called for from a
page, and every rejection the shell gives must be one the declarations name.

The declarations are read, not copied: a command, argument or error text added to
them, or taken out, changes what this scenario calls and expects. A declared text
that a page cannot bring about on this test desktop is listed in UNREACHABLE with
the reason, so that none is left out silently.

One shell runs three plans in its main window, against the update service of a
test build:
- "held" on a page whose load the test holds, so the window is still hidden; the
  update service knows no release address yet; an upload left open holds part of
  the one budget of all uploads, which the next one would pass;
- "top" on the allowed origin, with a frame of the refused origin (plan "refused");
  the service answers that there is no update;
- "late", after the test has put a file where the Downloads folder belongs and
  stopped the site of the start address; the service offers a release that this
  build cannot install.
"""

import re
from pathlib import Path
from urllib.parse import urlencode

from harness.checks import check, check_equal
from harness.fixture_server import Response
from harness.registry import scenario
from harness.update_service import CHECK_PATH, UpdateService
from scenarios._calls import call, caller_url, outcomes, serve_plans
from scenarios._shell import wait_viewable

DECLARATIONS = Path(__file__).resolve().parents[3] / "sdk" / "vontaro-shell.d.ts"
ALLOWED = "http://127.0.0.1:8000"
REFUSED = "http://127.0.0.1:8001"
UPLOAD_LIMIT = 512 * 1024 * 1024
OPEN_UPLOADS = 4

# Declared texts that no page can bring about here, and why.
UNREACHABLE = {
    ("open_external_url", "打开系统浏览器失败：${string}"):
        "the test desktop has a default handler for every allowed scheme",
    ("retry_start_url", "无效应用入口地址：invalid url: ${string}"):
        "the shell does not start with a start address that does not parse",
    ("retry_start_url", "重新加载失败：${string}"): "the calling window would have to close during the call",
    ("save_download_bytes", "无法定位下载目录：unknown path"): "only a system with no home folder at all names none",
    ("save_download_bytes", "写入下载文件失败：${string}"):
        "a full or read-only Downloads folder, which needs a mount of the shell's own: scenarios downloads.*",
    ("save_download_bytes", "not enough memory for the call's bytes"): "the machine would have to run out of memory",
    ("check_and_install_update", "初始化自动更新失败：${string}"):
        "a build setting (an update endpoint that is not https); a test build's is",
    ("*", "not enough memory for the call's body"): "the machine would have to run out of memory",
    ("*", "the call's body could not be read"): "the engine would have to fail handing a call over",
    ("*", "the command ended without a reply"): "a worker thread would have to fail to start",
    ("*", "the page call failed"): "a failure the shell did not foresee",
}
# Replies that the plans below cannot wait for, and where they are checked.
REPLIES_ELSEWHERE = {"retry_start_url": "a successful retry leaves the page: scenarios retry.*"}


# ---- Reading the declarations ----

def _text():
    text = DECLARATIONS.read_text(encoding="utf-8")
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"(?m)^\s*//.*$", " ", text)
    return re.sub(r"\s+", " ", text)


def _block(text, opening):
    start = text.index(opening) + len(opening)
    depth, at = 1, start
    while depth:
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        at += 1
    return text[start:at - 1]


def _split_union(body):
    """The members of a union type, split at the |s outside <>, {} and literals."""
    members, depth, quote, current = [], 0, None, ""
    for i, c in enumerate(body):
        if quote:
            if c == quote and body[i - 1] != "\\":
                quote = None
        elif c in "`\"":
            quote = c
        elif c in "<{(":
            depth += 1
        elif c in ">})":
            depth -= 1
        elif c == "|" and depth == 0:
            members.append(current.strip())
            current = ""
            continue
        current += c
    members.append(current.strip())
    return [m for m in members if m]


class Declarations:
    def __init__(self):
        text = _text()
        self.types = {name: body.strip() for name, body in
                      re.findall(r"\btype (\w+)(?:<[^=]*>)? = (.*?);", text)}
        self.commands = {}
        entries = re.findall(r"(\w+): \{ args: (\w+|\{[^{}]*\}); reply: ([^;]+); error: (\w+);? \};",
                             _block(text, "interface Commands {"))
        check(entries, f"no commands found in {DECLARATIONS}")
        self.update_status_keys = re.findall(r"(\w+): ", _block(text, "interface UpdateStatus {"))
        for name, args, reply, error in entries:
            self.commands[name] = {"args": self._args(args), "reply": reply.strip(),
                                   "errors": self._texts(error, name)}

    def _args(self, text):
        if not text.startswith("{"):
            check(text == "NoArgs", f"unknown argument type {text}")
            return []
        found = []
        for part in text.strip("{} ").split(";"):
            match = re.fullmatch(r"\s*(\w+)(\??): (.+?)\s*", part)
            check(match is not None, f"cannot read the argument {part!r}")
            found.append((match[1], match[3], match[2] != "?"))
        return found

    def _texts(self, type_name, command):
        """The declared texts of a type, as (kind, text): ("text", exact), ("template", with ${string}),
        or ("invalid_args", keys)."""
        found = []
        for member in _split_union(self.types[type_name]):
            if member.startswith('"'):
                found.append(("text", member[1:-1]))
            elif member.startswith("`"):
                found.append(("template", member[1:-1].replace("\\`", "`")))
            elif member.startswith("InvalidArgs<"):
                command_part, keys = member[len("InvalidArgs<"):-1].split(",", 1)
                check_equal(command_part.strip().strip('"'), command, f"the command of {member}")
                found.append(("invalid_args", tuple(k.strip().strip('"') for k in _split_union(keys))))
            else:
                found += self._texts(member, command)
        return found

    def common(self, command):
        """Texts every command can give: the refusal and the transport's."""
        refused = self.types["Refused"].strip("`").replace("${C}", command)
        return [("text", refused)] + self._texts("TransportError", command)


PLACEHOLDERS = {"${string}": ".*", "${number}": "[0-9]+"}


def _pattern(text):
    return re.compile("".join(PLACEHOLDERS.get(part) or re.escape(part)
                              for part in re.split(r"(\$\{(?:string|number)\})", text)), re.S)


# ---- What the shell is asked, from the declarations ----

WRONG_VALUES = {  # declared type -> a value of another JSON type, and the decoder's reason
    "string": (5, "invalid type: integer `5`, expected a string"),
    "string | null": (5, "invalid type: integer `5`, expected a string"),
    "boolean": ("true", 'invalid type: string "true", expected a boolean'),
    "ByteArray": ("abc", 'invalid type: string "abc", expected a sequence'),
}
GOOD_VALUES = {"url": "mailto:contract@example.test", "bytes": [104, 105], "filename": "contract.txt",
               "editable": True}


def _invalid(command, key, reason):
    return f"invalid args `{key}` for command `{command}`: {reason}"


def _argument_steps(declared):
    """Per declared argument: left out (when required) and of the wrong type; and
    the whole call made with a byte payload. Every other argument is good."""
    steps = {}
    for command, entry in declared.commands.items():
        args = entry["args"]
        if not args:
            continue
        good = {key: GOOD_VALUES[key] for key, _, _ in args}
        for key, kind, required in args:
            check(kind in WRONG_VALUES, f"the contract has no wrong value for the type {kind} of {command}.{key}")
            if required:
                rest = {k: v for k, v in good.items() if k != key}
                steps[f"{command}.{key}.missing"] = (
                    call(f"{command}.{key}.missing", command, rest),
                    _invalid(command, key, f"command {command} missing required key {key}"))
            value, reason = WRONG_VALUES[kind]
            steps[f"{command}.{key}.wrong_type"] = (
                call(f"{command}.{key}.wrong_type", command, dict(good, **{key: value})),
                _invalid(command, key, reason))
        first = args[0][0]
        steps[f"{command}.byte_payload"] = (
            call(f"{command}.byte_payload", command, raw=[1, 2, 3]),
            _invalid(command, first, f"command {command} expected a value for key {first} but the IPC call used "
                                     f"a bytes payload"))
    return steps


def _chunk(step_id, upload, total):
    return {"id": step_id, "post": {"path": f"chunk/save_download_bytes/{upload}/{total}", "body": "x"}}


# Declared texts -> the step of plan "top" that brings each about.
TOP = {
    ("open_external_url", "无效外链地址：${string}"): call("open.invalid", "open_external_url", {"url": "example.test"}),
    ("open_external_url", "当前不允许打开 ${string} 协议链接"):
        call("open.scheme", "open_external_url", {"url": "ftp://example.test/"}),
    ("save_download_bytes", "the call's bytes did not arrive"):
        {"id": "bytes.never_sent", "post": {"path": "bytes/save_download_bytes/never-sent", "body": "{}"}},
    ("*", "the call's bytes exceed the limit of 536870912 bytes"): _chunk("bytes.over_limit", "big", UPLOAD_LIMIT + 1),
}
# The last steps of "top": four uploads left open, then a fifth.
OPEN_STEPS = [_chunk(f"bytes.open_{n}", f"open-{n}", 10) for n in range(OPEN_UPLOADS)]
TOO_MANY = (("save_download_bytes", "too many calls with bytes at once"), _chunk("bytes.too_many", "fifth", 10))
HELD = {("show_web_context_menu", "弹出右键菜单失败：${string}"):
        call("menu.window_hidden", "show_web_context_menu", {"editable": False}),
        ("check_and_install_update", "检查自动更新失败：${string}"): call("update.no_release", "check_and_install_update"),
        # After BUDGET_PART: one budget for all uploads, and this one would pass it.
        ("save_download_bytes", "the calls with bytes under way already hold ${number} of 536870912 bytes"):
        _chunk("bytes.over_budget", "rest", UPLOAD_LIMIT)}
# The first step of "held": an upload left open, which holds part of the budget.
BUDGET_PART = _chunk("bytes.budget_part", "part", 10)
LATE = {
    ("save_download_bytes", "创建下载目录失败：${string}"):
        call("save.folder_is_a_file", "save_download_bytes", {"bytes": [1], "filename": "x.bin"}),
    ("retry_start_url", "网络连接不可用"): call("retry.unreachable", "retry_start_url"),
    ("check_and_install_update", "下载或安装自动更新失败：${string}"):
        call("update.not_installable", "check_and_install_update"),
}
# What the update service answers the check with while each plan runs.
SERVICE = {
    "top": {CHECK_PATH: {"status": 204}},
    # An offer without platforms; a build that is no package cannot install it.
    "late": {CHECK_PATH: {"status": 200, "headers": {"Content-Type": "application/json"},
                          "body": '{"version": "9.0.0", "url": "https://127.0.0.1:8443/files/never", '
                                  '"signature": "c2ln"}'}},
}


def _success_steps(declared, plan_of):
    """One call per command with every declared argument good, in the plan that suits it."""
    steps = {}
    for command, entry in declared.commands.items():
        if command in REPLIES_ELSEWHERE:
            continue
        args = {key: GOOD_VALUES[key] for key, _, _ in entry["args"]}
        steps[command] = (plan_of.get(command, "top"), call(f"{command}.ok", command, args))
    return steps


def _reply_checks(declared):
    """Declared reply type -> a test of the reply; the status record's keys come in their declared order."""
    return {"null": lambda v: v is None, "string": lambda v: isinstance(v, str),
            "UpdateStatus": lambda v: isinstance(v, dict) and list(v) == declared.update_status_keys}


@scenario("contract.declarations", timeout=150, needs_test_peers=True)
def declarations(session):
    with UpdateService(session.test_peers, session.home.root / "update-service",
                       artefacts=session.artefacts) as service:
        _check_declarations(session, service)


def _check_declarations(session, service):
    declared = Declarations()
    reply_checks = _reply_checks(declared)
    check_equal(sorted(declared.commands), sorted(["check_and_install_update", "open_external_url",
                                                   "retry_start_url", "save_download_bytes",
                                                   "show_web_context_menu"]),
                "the commands the declarations name (the shell's five)")

    # Every declared text is brought about by a step, or said to be out of reach.
    cases = {**TOP, **HELD, **LATE, TOO_MANY[0]: TOO_MANY[1]}
    declared_texts = {}
    for command in declared.commands:
        for kind, text in declared.commands[command]["errors"]:
            if kind == "invalid_args":
                keys = {key for key, _, _ in declared.commands[command]["args"]}
                check_equal(set(text), keys, f"the keys InvalidArgs names for {command}")
            else:
                declared_texts[(command, text)] = kind
        # The texts every command can give are brought about once, by any command.
        for kind, text in declared.common(command):
            declared_texts[(command if (command, text) in cases else "*", text)] = kind
    refusals = {key for key in declared_texts if key[1].startswith("Command ")}
    uncovered = [key for key in declared_texts
                 if key not in cases and key not in UNREACHABLE and key not in refusals]
    check(not uncovered, f"declared texts that no step brings about and none is said to be out of reach: {uncovered}")
    stale = [key for key in list(cases) + list(UNREACHABLE) if key not in declared_texts]
    check(not stale, f"texts the scenario knows that the declarations no longer name: {stale}")

    arguments = _argument_steps(declared)
    successes = _success_steps(declared, {"show_web_context_menu": "late"})
    refused_steps = [call(f"refused.{c}", c, {key: GOOD_VALUES[key] for key, _, _ in e["args"]})
                     for c, e in declared.commands.items()]

    site = session.allowed_site("calls")
    refused_site = session.refused_site("calls")
    start = session.site("calls", role="start address")
    top_url = caller_url(ALLOWED, "top", frames=[caller_url(REFUSED, "refused")], next_url=caller_url(ALLOWED, "late"))
    held_url = f"{ALLOWED}/held.html?" + urlencode([("plan", "held"), ("next", top_url)])
    start.route("/", lambda request: Response(status=302, headers=[("Location", held_url)]))
    plans = {
        "held": [BUDGET_PART] + list(HELD.values()),
        "top": [step for step, _ in arguments.values()] + list(TOP.values())
               + [step for plan, step in successes.values() if plan == "top"] + OPEN_STEPS + [TOO_MANY[1]],
        "late": list(LATE.values()) + [step for plan, step in successes.values() if plan == "late"],
        "refused": refused_steps,
    }
    serve_plans(site, plans, once=True)
    serve_plans(refused_site, plans, once=True)
    plan_route = site.handler("/plan.json")

    def plan_and_its_setting(request):
        name = dict(request.query).get("name")
        if name in SERVICE:
            service.set_routes(SERVICE[name])
        if name == "late":
            # The Downloads folder cannot be made where a file stands; the start
            # address stops answering.
            downloads = session.home.downloads
            if downloads.is_dir():
                for entry in downloads.iterdir():
                    entry.unlink()
                downloads.rmdir()
            downloads.write_bytes(b"a file where the folder belongs")
            start.close()
        return plan_route(request)
    site.route("/plan.json", plan_and_its_setting)

    hold = site.hold("/held.html")
    run = session.launch(start.url("/"))
    held = outcomes(site, "held", timeout=40)
    hold.release()
    wait_viewable(session, run, "main")
    top = outcomes(site, "top", timeout=60, origin=ALLOWED)
    refused = outcomes(refused_site, "refused", timeout=30)
    late = outcomes(site, "late", timeout=40)
    found = {**held, **top, **late}

    wrong = []

    def expect(step_id, ok, test, what):
        got = found.get(step_id, "no answer")
        if got == "no answer" or got[0] != ok or not test(got[1]):
            wrong.append(f"  {step_id}: expected {what}, got {got!r}")

    for step, text in arguments.values():
        expect(step["id"], False, lambda v, t=text: v == t, repr(text))
    for (_, text), step in cases.items():
        expect(step["id"], False, lambda v, p=_pattern(text): isinstance(v, str) and p.fullmatch(v) is not None,
               f"a rejection of the form {text!r}")
    for step in OPEN_STEPS + [BUDGET_PART]:
        expect(step["id"], True, lambda v: v is None, "null (an upload left open)")
    for command, (_, step) in successes.items():
        reply = declared.commands[command]["reply"]
        check(reply in reply_checks, f"the scenario cannot check a reply of type {reply} ({command})")
        expect(step["id"], True, reply_checks[reply], f"a reply of type {reply}")
    for step in refused_steps:
        command = step["command"]
        refusal = declared.types["Refused"].strip("`").replace("${C}", command)
        got = refused.get(step["id"], "no answer")
        if got != (False, refusal):
            wrong.append(f"  {step['id']} (frame of {REFUSED}): expected {refusal!r}, got {got!r}")

    # Whatever the shell rejected with must be a text its command declares.
    step_commands = {s["id"]: s.get("command", "save_download_bytes")
                     for plan in plans.values() for s in plan}
    for step_id, (ok, value) in found.items():
        if ok:
            continue
        command = step_commands[step_id]
        texts = declared.commands[command]["errors"] + declared.common(command)
        patterns = [_pattern(t) for kind, t in texts if kind != "invalid_args"]
        invalid = [_pattern(declared.types["InvalidArgs"].strip("`").replace("${C}", command)
                            .replace("${K}", key).replace("\\`", "`"))
                   for kind, keys in texts if kind == "invalid_args" for key in keys]
        if not any(p.fullmatch(value) for p in patterns + invalid):
            wrong.append(f"  {step_id}: the rejection {value!r} is not declared for {command}")
    check(not wrong, "the shell and its declarations disagree:\n" + "\n".join(wrong))
    print(f"checked {len(found) + len(refused)} calls against {DECLARATIONS.name}; out of reach here: "
          f"{len(UNREACHABLE)} texts, replies of {sorted(REPLIES_ELSEWHERE)}", flush=True)
