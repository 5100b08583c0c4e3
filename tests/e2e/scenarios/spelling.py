"""Spell checking in editable fields: a student types, and misspelt words are marked
by the engine with the dictionary of the locale's languages, English where none of
them has one (a Chinese locale here); the shell's own menu offers no suggestions."""

from harness.checks import check, check_equal
from harness.polling import wait_until
from harness.registry import scenario
from scenarios._calls import ALLOWED_ORIGIN, centre, click, xdotool
from scenarios._shell import check_no_criticals, client_area, wait_viewable
from scenarios.context_menu import EDITABLE_ENTRIES, _drawn_layout, _layout, _open_menu, _wait_closed


def _marked(image, rect):
    """Pixels of the engine's spelling mark (red) inside the field's rectangle."""
    field = image.crop(int(rect["x"]), int(rect["y"]), int(rect["width"]), int(rect["height"]))
    data = field.rgb
    return sum(1 for i in range(0, len(data), 3) if data[i] >= 180 and data[i + 1] <= 110 and data[i + 2] <= 110)


@scenario("spelling.marks_misspelt_words", timeout=90)
def marks_misspelt_words(session):
    site = session.allowed_site("spelling")
    run = session.launch(f"{ALLOWED_ORIGIN}/page.html", extra_env={"LANG": "zh_CN.UTF-8"})
    main = wait_viewable(session, run, "main")
    rects = site.wait_for_report(lambda r: r.get("kind") == "page", timeout=20, what="the page")["rects"]

    typed = {"wrong": "we recieve teh letter ", "right": "we receive the letter "}
    for field, text in typed.items():
        focused = len([r for r in site.reports() if r.get("kind") == "focus"])
        click(session, main, *centre(rects[field]))
        site.wait_for_report(lambda r, f=field: len([x for x in site.reports() if x.get("kind") == "focus"]) > focused
                             and r.get("kind") == "focus" and r.get("field") == f, timeout=10,
                             what=f"{field} to take the keyboard")
        xdotool(session, "type", "--delay", "20", text)
        site.wait_for_report(lambda r, f=field, t=text: r.get("kind") == "input" and r.get("field") == f
                             and r.get("text") == t, timeout=20, what=f"the text typed into {field}")

    def marks():
        shot = client_area(session.screenshot("fields"), session.x.window(run.pid, "main"))
        found = {field: _marked(shot, rects[field]) for field in typed}
        return found if found["wrong"] > 0 else None
    found = wait_until(marks, timeout=20, what="the misspelt words to be marked")
    check_equal(found["right"], 0, f"no mark in the field spelt right ({found})")

    # The shell's menu over a misspelt word: its own entries, no suggestions.
    menu = _open_menu(session, run, main, (int(rects["wrong"]["x"]) + 60, int(rects["wrong"]["y"]) + 20),
                      what="a misspelt word")
    check_equal(_drawn_layout(session, menu, "misspelt-word-menu"), _layout(EDITABLE_ENTRIES),
                "the menu on a misspelt word (rows of text and separators)")
    xdotool(session, "key", "Escape")
    _wait_closed(session, run, "a misspelt word")
    check_no_criticals(run)
