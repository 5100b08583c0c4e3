"""A frame's uploads go with its document: an application frame opens as many
uploads as a page may hold, each announcing more than it sends, and its document
then goes (the frame loads another, or is taken out). The same origin's next upload
in that window is accepted at once, where the open uploads would have refused it
until the idle rule took them."""

import re

from harness.checks import check
from harness.registry import scenario
from scenarios._calls import call, caller_url, check_outcomes, outcomes, serve_plans
from scenarios._shell import check_no_criticals, wait_viewable
from scenarios.hostile import REACHED, _hand_out_after, post

APP = "http://127.0.0.1:8000"
OPEN_UPLOADS = 4


def _opener_steps():
    return ([{"id": "frame_part", "learnFramePart": True}, {"id": "frame_global", "global": "__KWB_FRAME_ID__"}]
            + [post(f"open_{n}", f"chunk/save_download_bytes/{{frame}}open-{n}/10") for n in range(OPEN_UPLOADS)])


def _frame_goes(session, how):
    site = session.allowed_site("calls")
    serve_plans(site, {
        "opener": _opener_steps(),
        "after": [],
        "host": [{"id": "goes", "frameGoes": how},
                 post("fifth", "chunk/save_download_bytes/fifth/10"),
                 call("call", "open_external_url", {"url": ""})],
    })
    _hand_out_after(site, "host", site, "opener")
    run = session.launch(caller_url(APP, "host", frames=[caller_url(APP, "opener")]))
    wait_viewable(session, run, "main")
    opened = outcomes(site, "opener", timeout=30, origin=APP)
    ok, frame_part = opened.pop("frame_part", (False, None))
    check(ok and isinstance(frame_part, str) and re.fullmatch(r"f[0-9]{1,20}-", frame_part) is not None,
          f"the namespace names the frame's uploads for its frame (f<id>-), not {frame_part!r}")
    check_outcomes(opened, {"frame_global": (True, "undefined"),
                            **{f"open_{n}": (True, None) for n in range(OPEN_UPLOADS)}},
                   "the frame's open uploads, and no frame id left for the page")
    check_outcomes(outcomes(site, "host", timeout=30, origin=APP),
                   {"goes": (True, None), "fifth": (True, None), "call": REACHED},
                   f"the application page's upload once its frame's document is gone ({how})")
    check_no_criticals(run)


@scenario("frame_uploads.frame_navigates", timeout=90)
def frame_navigates(session):
    _frame_goes(session, caller_url(APP, "after"))


@scenario("frame_uploads.frame_removed", timeout=90)
def frame_removed(session):
    _frame_goes(session, "remove")
