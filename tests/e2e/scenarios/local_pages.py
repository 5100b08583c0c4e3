"""The shell's local pages, reached by path on the internal origin.

Network pages cannot enter the internal origin, but a file: page can, and the
shell opens a file: start URL directly. So the main window starts on
sites/file-pages/hop.html, which goes to the local path under test. A boot page
sends the window back to the start URL, and hop.html reports the address it came
back with; the splash and offline pages stay and are judged by their looks.
Either way the page rendered as HTML and its inline style and script ran, which
a wrong content type or a restrictive content-security policy would prevent.
"""

import re
import time
from pathlib import Path
from urllib.parse import parse_qsl, quote, unquote, urlencode, urlsplit

from harness.checks import check, check_equal
from harness.polling import stays_false
from harness.registry import scenario_table
from scenarios._shell import (ReferenceTexts, bands, brand_mark, button_text_mask, check_likeness, check_text,
                              looks_like_offline, looks_like_splash, wait_for_look, wait_viewable)

HOP_PAGE = Path(__file__).resolve().parent.parent / "sites" / "file-pages" / "hop.html"

# Local path -> the page that answers it.
PATHS = {
    "root": ("/", "boot"),
    "index": ("/index", "boot"),
    "no_such_page": ("/no-such-page", "boot"),
    "encoded_no_such_page": ("/%E4%B8%AD/x%20y", "boot"),
    "splash": ("/splash", "splash"),
    "offline_trailing_slash": ("/offline.html/", "offline"),
}


def _start_url(site, hop):
    # desktop_boot comes first and the shell appends a second; the boot page must
    # leave exactly one, in the first one's place, and keep the fragment.
    query = f"desktop_boot=1&hop={quote(hop, safe='/%')}&report={quote(site.origin, safe='')}&x=a%20b"
    return f"{HOP_PAGE.as_uri()}?{query}#frag"


def _check_back_from_boot_page(site, hop, launched_ms):
    before = site.wait_for_report(lambda r: r.get("kind") == "before-hop", timeout=20,
                                  what="the hop page's first visit")
    back = site.wait_for_report(lambda r: r.get("kind") == "back", timeout=20,
                                what="the boot page to send the window back")
    first_stamp = int(re.search(r"desktop_boot=1&.*desktop_boot=(\d+)", before["href"]).group(1))
    check(first_stamp >= launched_ms - 1000, "the shell appended its own desktop_boot")

    address = urlsplit(back["href"])
    pairs = parse_qsl(address.query, keep_blank_values=True)
    stamps = [v for k, v in pairs if k == "desktop_boot"]
    check_equal(len(stamps), 1, f"desktop_boot pairs in {back['href']}")
    check(stamps[0].isdigit() and int(stamps[0]) >= first_stamp,
          f"the boot page's desktop_boot {stamps[0]} is fresh (shell's was {first_stamp})")
    expected = urlencode([("desktop_boot", stamps[0]), ("hop", unquote(hop)), ("report", site.origin), ("x", "a b")])
    check_equal(address.query, expected, "query after the boot page (one pair, first place, re-encoded)")
    check_equal(address.fragment, "frag", "fragment kept")
    check_equal(f"{address.scheme}://{address.path}", HOP_PAGE.as_uri(), "back on the start page")


@scenario_table("local_pages", PATHS, timeout=60)
def local_page(session, row):
    hop, page = row
    site = session.site("reporter")
    launched_ms = int(time.time() * 1000)
    run = session.launch(_start_url(site, hop))
    wait_viewable(session, run, "main")
    if page == "boot":
        _check_back_from_boot_page(site, hop, launched_ms)
        return

    site.wait_for_report(lambda r: r.get("kind") == "before-hop", timeout=20, what="the hop page's first visit")
    looks = {"splash": looks_like_splash, "offline": looks_like_offline}[page]
    image = wait_for_look(session, run, "main", looks, f"the {page} page")
    check(stays_false(lambda: site.reports()[-1].get("kind") == "back", duration=1) is None,
          f"the {page} page does not navigate")
    run.stop()
    references = ReferenceTexts(session, site).masks
    if page == "splash":
        check_text(image, bands(image)[2], references["status"], "the splash page's status line")
    else:
        heading, explanation, _button = bands(image)
        check_text(image, heading, references["heading"], "the offline heading")
        check_text(image, explanation, references["explain"], "the offline explanation")
        check_likeness(button_text_mask(image, brand_mark(image)[1]), references["button"], "the retry button")
