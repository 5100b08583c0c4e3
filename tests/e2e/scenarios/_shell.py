"""What the scenarios know about the shell: its constants, its windows and how
its pages look."""

from harness.checks import check
from harness.ink import ink_mask, likeness, row_bands
from harness.polling import wait_until
from harness.screenshot import Box, hex_colour

USER_AGENT = "Vontaro-Desktop-App/1.0.8"
INTERNAL_ORIGIN = "kwb://localhost"
# The application id that the desktop entry names (StartupWMClass, Wayland app_id).
WM_CLASS = ("com.vontaro.kestrin.desktop", "com.vontaro.kestrin.desktop")

GREEN = hex_colour("#36b82a")
WHITE = (255, 255, 255)
# Glyphs drawn by the same engine in the same style agree this much at least;
# another text, or boxes for missing glyphs, stays far below.
SAME_TEXT = 0.7


def viewable(session, run, role):
    info = session.x.window(run.pid, role)
    return info if info is not None and info.viewable else None


def wait_viewable(session, run, role, timeout=20):
    def probe():
        if run.poll() is not None:
            raise AssertionError(f"the shell ended (exit {run.poll()}) before its {role} window showed; "
                                 f"stderr: {run.stderr()!r}")
        return viewable(session, run, role)
    return wait_until(probe, timeout=timeout, what=f"the {role} window to show")


def wait_gone(session, run, role, timeout=10):
    wait_until(lambda: viewable(session, run, role) is None, timeout=timeout,
               what=f"the {role} window to go", detail=lambda: session.x.window(run.pid, role))


def other_windows(session, run):
    """The shell's managed, viewable windows other than its own two (a print dialog,
    an inspector in a window of its own)."""
    managed = set(session.x.client_list())
    found = []
    for window in session.x.windows_of(run.pid):
        info = session.x.info(window)
        if info is not None and info.viewable and window in managed and info.role not in ("main", "splash"):
            found.append(info)
    return found


def check_no_criticals(run):
    """GLib criticals are broken invariants (a wrong unref, a null object), never noise."""
    lines = [line for line in run.stderr().splitlines() if "CRITICAL **" in line]
    check(not lines, f"the shell logged GLib criticals: {lines}")


def client_area(shot, info):
    return shot.crop(info.x, info.y, info.width, info.height)


def brand_mark(image):
    """(pixels, box) of the largest area in the accent colour: the brand mark on the
    splash page, the button on the offline page; the spinner's arc is far smaller."""
    return image.largest_blob(GREEN)


def bands(image):
    """The stacked elements of a centred shell page, as row bands of non-white pixels."""
    return row_bands(image, Box(0, 0, image.width, image.height), WHITE)


def text_mask(image, band):
    return ink_mask(image, band, WHITE)


def button_text_mask(image, button):
    """The white text on a green button; the rounded corners stay out."""
    return ink_mask(image, Box(button.x0 + 12, button.y0 + 4, button.x1 - 12, button.y1 - 4), GREEN)


def check_likeness(mask, reference, what):
    score = likeness(mask, reference)
    print(f"text likeness of {what}: {score:.2f}", flush=True)
    check(score >= SAME_TEXT, f"{what} does not show the expected text (likeness {score:.2f})")


def check_text(image, band, reference, what):
    check_likeness(text_mask(image, band), reference, what)


def wait_for_look(session, run, role, is_look, what, timeout=15):
    """Screenshots until the window's client area satisfies is_look(image); returns the image.

    A page paints some time after its window maps, so one picture is not enough.
    """
    found = {}

    def probe():
        info = wait_viewable(session, run, role, timeout=timeout)
        image = client_area(session.screenshot(f"{role}-{what}"), info)
        found["last"] = image
        return image if is_look(image) else None
    return wait_until(probe, timeout=timeout, interval=0.5, what=f"the {role} window to show {what}")


def looks_like_splash(image):
    pixels, box = brand_mark(image)
    return pixels >= 500 and box is not None and 25 <= box.width <= 48 and 30 <= box.height <= 48 \
        and len(bands(image)) == 3


def looks_like_offline(image, *, with_line=None):
    """The offline page: heading, explanation, the line that says why (where the
    shell gave one; with_line True or False asks for it or its absence), button."""
    pixels, box = brand_mark(image)
    wanted = {True: (4,), False: (3,), None: (3, 4)}[with_line]
    return box is not None and 100 <= box.width <= 160 and 36 <= box.height <= 44 \
        and len(bands(image)) in wanted


def looks_like_offline_with_line(image):
    return looks_like_offline(image, with_line=True)


def looks_like_boot(image):
    pixels, _ = brand_mark(image)
    return pixels < 400 and len(bands(image)) == 2


def _text_masks(shot, rects):
    """The ink masks of the texts at rects (page coordinates: element id -> rect)."""
    masks = {}
    for name, rect in rects.items():
        box = Box(int(rect["x"]) - 2, int(rect["y"]) - 2,
                  int(rect["x"] + rect["width"]) + 2, int(rect["y"] + rect["height"]) + 2)
        if name == "button":
            masks[name] = button_text_mask(shot, Box(box.x0 + 2, box.y0 + 2, box.x1 - 2, box.y1 - 2))
        else:
            masks[name] = ink_mask(shot, box, WHITE)
    return masks


class ReferenceTexts:
    """The shell pages' texts drawn by the shell's own engine in a fixture page
    (sites/reporter/texts.html), as ink masks keyed by element id."""

    def __init__(self, session, site):
        run = session.launch(site.url("/texts.html"), tag="reference-texts")
        try:
            report = site.wait_for_report(lambda r: isinstance(r, dict) and r.get("kind") == "texts",
                                          timeout=20, what="the reference texts' positions")
            # The report comes from the page's layout, which can be ahead of the
            # picture on screen: a window still blank in the toolkit's grey has
            # "bands" too, so the look wanted is every text drawn.
            rects = report["rects"]
            shot = wait_for_look(session, run, "main",
                                 lambda image: all(len(m) > 20 for m in _text_masks(image, rects).values()),
                                 "reference texts")
        finally:
            run.stop()
        self.masks = _text_masks(shot, rects)
        # The comparison must tell these texts apart, or it proves nothing.
        names = sorted(self.masks)
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                score = likeness(self.masks[a], self.masks[b])
                check(score < SAME_TEXT, f"texts {a} and {b} look alike to the comparison ({score:.2f})")
