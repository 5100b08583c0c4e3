"""The rendering path chosen before the engine starts: the DMA-BUF renderer off
where the proprietary NVIDIA driver is loaded (a test root presents one), the
engine's default elsewhere, and KWB_RENDERING=software drawing without the GPU."""

from harness.checks import check
from harness.polling import wait_until
from harness.registry import scenario
from scenarios._shell import WHITE, bands, wait_for_look
from scenarios.demo_site import start_demo_site
from scenarios.recovery import web_processes

DMABUF_OFF = "WEBKIT_DISABLE_DMABUF_RENDERER=1"


def page_process_environment(run):
    pid = wait_until(lambda: web_processes(run), timeout=20, what="the shell's page process")[0]
    with open(f"/proc/{pid}/environ", "rb") as environ:
        return environ.read().decode(errors="replace").split("\0")


def launch_on_reporter(session, extra_env):
    site = session.site("reporter")
    run = session.launch(site.url("/index.html"), extra_env=dict(extra_env, KWB_STARTUP_TRACE="1"))
    wait_until(lambda: "kwb-startup" in run.stderr() and "rendering: " in run.stderr(), timeout=20,
               what="the rendering line of the start-up trace")
    return run


@scenario("rendering.nvidia_driver", timeout=90)
def nvidia_driver(session):
    root = session.home.root / "system-root"
    (root / "sys" / "module" / "nvidia").mkdir(parents=True)
    run = launch_on_reporter(session, {"KWB_TEST_SYSTEM_ROOT": str(root)})
    check(DMABUF_OFF in page_process_environment(run), "the page process runs with the DMA-BUF renderer off")
    check("rendering: DMA-BUF renderer off (the proprietary NVIDIA driver is loaded)" in run.stderr(),
          f"the trace gives the choice and its reason: {run.stderr()[-1500:]!r}")
    run.stop()

    # The user's word wins over the driver.
    run = launch_on_reporter(session, {"KWB_TEST_SYSTEM_ROOT": str(root), "KWB_RENDERING": "hardware"})
    check(DMABUF_OFF not in page_process_environment(run), "hardware keeps the engine's default")
    run.stop()

    # No driver in the test root: the engine's default.
    run = launch_on_reporter(session, {"KWB_TEST_SYSTEM_ROOT": str(session.home.root / "no-driver")})
    check(DMABUF_OFF not in page_process_environment(run), "without the driver the engine's default stays")
    check("rendering: engine default (no proprietary NVIDIA driver)" in run.stderr(), "the trace's reason")


@scenario("rendering.software", timeout=60)
def software(session):
    site, port, log = start_demo_site(session)
    try:
        run = session.launch(f"http://127.0.0.1:{port}/app", extra_env={"KWB_RENDERING": "software"})
        # Drawn: more than the blank window's one colour, in several stacked bands.
        image = wait_for_look(session, run, "main", lambda image: len(bands(image)) >= 3, "the demo page",
                              timeout=30)
        check(image.count(WHITE) < image.width * image.height, "the page is not blank")
        check(DMABUF_OFF in page_process_environment(run), "software turns the DMA-BUF renderer off too")
    finally:
        site.stop()
        log.close()
