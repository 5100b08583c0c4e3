"""The dispatch of page calls from a real page: every argument rule and rejection
text as the page receives them (values as the page's JSON makes them, raw byte
payloads, the two lanes of the bytes argument), and a 100 MiB argument."""

import hashlib
import os
import re

from harness.checks import check, check_equal
from harness.polling import wait_until
from harness.registry import scenario
from scenarios._calls import call, caller_url, check_outcomes, generated, outcomes, serve_plans
from scenarios._shell import wait_viewable


def _rejected(command, key, reason):
    return (False, f"invalid args `{key}` for command `{command}`: {reason}")


def _missing(command, key):
    return _rejected(command, key, f"command {command} missing required key {key}")


def _raw(command, key):
    return _rejected(command, key, f"command {command} expected a value for key {key} but the IPC call used a "
                                   f"bytes payload")


OPEN, SAVE, MENU = "open_external_url", "save_download_bytes", "show_web_context_menu"

# Name -> (step, expected outcome). The last step, retry_start_url, navigates away.
CASES = {
    "url_missing": (call("url_missing", OPEN, {}), _missing(OPEN, "url")),
    "url_key_is_case_sensitive": (call("url_key_is_case_sensitive", OPEN, {"URL": "https://example.test/"}),
                                  _missing(OPEN, "url")),
    "url_undefined_is_missing": (call("url_undefined_is_missing", OPEN), _missing(OPEN, "url")),
    "url_null": (call("url_null", OPEN, {"url": None}), _rejected(OPEN, "url", "invalid type: null, expected a string")),
    "url_integer": (call("url_integer", OPEN, {"url": 5}),
                    _rejected(OPEN, "url", "invalid type: integer `5`, expected a string")),
    "url_map": (call("url_map", OPEN, {"url": {"href": "x"}}),
                _rejected(OPEN, "url", "invalid type: map, expected a string")),
    "arguments_not_a_map": (call("arguments_not_a_map", OPEN, ["https://example.test/"]), _missing(OPEN, "url")),
    "url_raw_payload": (call("url_raw_payload", OPEN, raw=[104, 116, 116, 112]), _raw(OPEN, "url")),
    "unknown_keys_ignored": (call("unknown_keys_ignored", OPEN, {"url": "mailto:x@example.test", "other": 1}),
                             (True, None)),
    "bytes_missing": (call("bytes_missing", SAVE, {"filename": "x.bin"}), _missing(SAVE, "bytes")),
    "bytes_a_string": (call("bytes_a_string", SAVE, {"bytes": "abc"}),
                       _rejected(SAVE, "bytes", 'invalid type: string "abc", expected a sequence')),
    "byte_256": (call("byte_256", SAVE, {"bytes": [1, 256]}),
                 _rejected(SAVE, "bytes", "invalid value: integer `256`, expected u8")),
    "byte_negative": (call("byte_negative", SAVE, {"bytes": [-1]}),
                      _rejected(SAVE, "bytes", "invalid value: integer `-1`, expected u8")),
    "byte_fraction": (call("byte_fraction", SAVE, {"bytes": [0, 1.5]}),
                      _rejected(SAVE, "bytes", "invalid type: floating point `1.5`, expected u8")),
    "byte_null": (call("byte_null", SAVE, {"bytes": [None]}),
                  _rejected(SAVE, "bytes", "invalid type: null, expected u8")),
    "byte_256_in_a_long_array": (call("byte_256_in_a_long_array", SAVE, {"filename": "x.bin"},
                                      generate={"key": "bytes", "length": 4000, "set": [3000, 256]}),
                                 _rejected(SAVE, "bytes", "invalid value: integer `256`, expected u8")),
    "filename_integer": (call("filename_integer", SAVE, {"bytes": [], "filename": 5}),
                         _rejected(SAVE, "filename", "invalid type: integer `5`, expected a string")),
    "filename_integer_after_long_bytes": (call("filename_integer_after_long_bytes", SAVE, {"filename": 5},
                                               generate={"key": "bytes", "length": 4000}),
                                          _rejected(SAVE, "filename", "invalid type: integer `5`, expected a string")),
    "bytes_before_filename": (call("bytes_before_filename", SAVE, {"bytes": [300], "filename": 5}),
                              _rejected(SAVE, "bytes", "invalid value: integer `300`, expected u8")),
    "bytes_raw_payload": (call("bytes_raw_payload", SAVE, raw=[1, 2, 3]), _raw(SAVE, "bytes")),
    "editable_a_string": (call("editable_a_string", MENU, {"editable": "true"}),
                          _rejected(MENU, "editable", 'invalid type: string "true", expected a boolean')),
    "editable_missing": (call("editable_missing", MENU, {}), _missing(MENU, "editable")),
}


@scenario("dispatch.argument_rules", timeout=90)
def argument_rules(session):
    site = session.allowed_site("calls")
    steps = [step for step, _ in CASES.values()]
    steps.append(call("retry_ignores_its_arguments", "retry_start_url", {"anything": [1, 2], "url": 5}))
    # The retry brings the start page back; it must not run the calls again.
    serve_plans(site, {"top": steps}, once=True)

    run = session.launch(caller_url("http://127.0.0.1:8000", "top"))
    wait_viewable(session, run, "main")
    first = site.wait_for_request("/caller.html", timeout=20)
    # The retry's navigation: the start URL again, with a boot time of its own.
    again = site.wait_for(lambda log: [r for r in log if r.path == "/caller.html"][1:], timeout=30,
                          what="the retry to load the start URL again")[0]
    stamps = [re.search(r"desktop_boot=(\d+)$", r.raw_query) for r in (first, again)]
    check(all(stamps) and int(stamps[1].group(1)) > int(stamps[0].group(1)),
          f"the retry loaded the start URL with a new desktop_boot: {first.raw_query} then {again.raw_query}")

    found = outcomes(site, "top", timeout=30)
    found.pop("retry_ignores_its_arguments", None)  # answered, or the page was replaced first
    check_outcomes(found, {name: want for name, (_, want) in CASES.items()}, "replies of the dispatch")
    check_equal(os.listdir(session.home.downloads), [], "files written by rejected calls")
    wait_until(session.home.opened_urls, timeout=10, what="the URL handler to be asked once")
    check_equal(session.home.opened_urls(), [["mailto:x@example.test"]], "what the URL handler was asked to open")


HUNDRED_MIB = 100 << 20


@scenario("dispatch.hundred_mib_argument", timeout=240)
def hundred_mib_argument(session):
    site = session.allowed_site("calls")
    steps = [call("save", SAVE, {"filename": "hundred.bin"}, generate={"key": "bytes", "length": HUNDRED_MIB})]
    serve_plans(site, {"top": steps})
    run = session.launch(caller_url("http://127.0.0.1:8000", "top"))
    wait_viewable(session, run, "main")
    found = outcomes(site, "top", timeout=200)
    path = session.home.downloads / "hundred.bin"
    check_outcomes(found, {"save": (True, str(path))}, "reply of the 100 MiB save")
    check_equal(path.stat().st_size, HUNDRED_MIB, "size of the saved file")
    pattern = generated(251 * 1024)
    expected = hashlib.sha256()
    for offset in range(0, HUNDRED_MIB, len(pattern)):
        expected.update(pattern[:min(len(pattern), HUNDRED_MIB - offset)])
    actual = hashlib.sha256()
    with open(path, "rb") as file:
        while chunk := file.read(1 << 22):
            actual.update(chunk)
    check_equal(actual.hexdigest(), expected.hexdigest(), "SHA-256 of the saved file against the bytes sent")
