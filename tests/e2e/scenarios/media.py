"""Course videos: an H.264/AAC MP4 as a plain source, and an HLS stream through
Media Source Extensions (hls.js, pinned in sites/video/package-lock.json) play, and
their time advances; a plain source naming an HLS playlist does not play. The media
are made at test time with GStreamer from Debian (gstreamer1.0-tools, the x264
encoder of gstreamer1.0-plugins-ugly, the HLS sink of gstreamer1.0-plugins-bad)."""

import shutil
import subprocess

from harness.checks import check, check_equal
from harness.failures import HarnessError
from harness.fixture_server import Response
from harness.registry import scenario_table
from scenarios._calls import ALLOWED_ORIGIN
from scenarios._shell import check_no_criticals, wait_viewable

# Three seconds of a test picture and a tone: the MP4 whole, the stream in segments
# of a second.
VIDEO = ("videotestsrc num-buffers=90 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
         "x264enc speed-preset=ultrafast bitrate=300 key-int-max=30 ! video/x-h264,profile=baseline ! h264parse")
AUDIO = "audiotestsrc num-buffers=130 ! audio/x-raw,rate=44100,channels=2 ! avenc_aac ! aacparse"
PIPELINES = {
    "clip.mp4": f"{VIDEO} ! mp4mux faststart=true name=mux ! filesink location=clip.mp4 {AUDIO} ! mux.",
    "stream.m3u8": (f"{VIDEO} ! hlssink2 name=hls target-duration=1 playlist-length=0 max-files=0 "
                    f"location=segment%03d.ts playlist-location=stream.m3u8 {AUDIO} ! hls.audio"),
}
TYPES = {".mp4": "video/mp4", ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t"}


def _make_media(folder):
    if shutil.which("gst-launch-1.0") is None:
        raise HarnessError("gst-launch-1.0 is missing (gstreamer1.0-tools, with gstreamer1.0-plugins-ugly and "
                           "gstreamer1.0-plugins-bad; scripts/deps.sh --tests installs them)")
    folder.mkdir(parents=True, exist_ok=True)
    for name, pipeline in PIPELINES.items():
        done = subprocess.run(["gst-launch-1.0", "-q", "-e", *pipeline.split()], cwd=folder, capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 0 or not (folder / name).is_file():
            raise HarnessError(f"cannot make {name} with GStreamer: {done.stderr.strip() or done.stdout.strip()}")


def _serve_media(site, folder):
    for file in folder.iterdir():
        body, kind = file.read_bytes(), TYPES[file.suffix]
        site.route(f"/media/{file.name}", lambda request, body=body, kind=kind: Response(body=body, content_type=kind))


def _play(session, query):
    folder = session.artefacts / "media"
    _make_media(folder)
    site = session.allowed_site("video")
    if not (site.root / "node_modules" / "hls.js" / "dist" / "hls.min.js").is_file():
        raise HarnessError("no hls.js: run `npm ci` in tests/e2e/sites/video (scripts/deps.sh --tests does)")
    _serve_media(site, folder)
    run = session.launch(f"{ALLOWED_ORIGIN}/player.html?{query}")
    wait_viewable(session, run, "main")
    outcome = site.wait_for_report(lambda r: r.get("kind") in ("playing", "error", "play-refused"), timeout=40,
                                   what="the video to play or fail")
    check_no_criticals(run)
    return outcome


def _mp4(session):
    outcome = _play(session, "mp4=/media/clip.mp4")
    check_equal(outcome["kind"], "playing", f"the MP4 plays: {outcome}")
    check_equal((outcome["width"], outcome["height"]), (320, 240), "the picture's size")
    check(outcome["currentTime"] >= 1.0, f"its time advances: {outcome}")
    check_equal(outcome["types"]["mp4"], "probably", "canPlayType of H.264/AAC in MP4")


def _hls_through_mse(session):
    outcome = _play(session, "hls=/media/stream.m3u8")
    check_equal(outcome["kind"], "playing", f"the HLS stream plays through MSE: {outcome}")
    check(outcome["currentTime"] >= 1.0, f"its time advances: {outcome}")
    check(outcome["types"]["mse"], "MSE takes H.264/AAC")


def _native_hls(session):
    outcome = _play(session, "native=/media/stream.m3u8")
    check_equal((outcome["kind"], outcome["types"]["hls"]), ("error", ""),
                f"a playlist as a plain source does not play, and canPlayType says so: {outcome}")


@scenario_table("media", {"mp4": _mp4, "hls_through_mse": _hls_through_mse, "native_hls": _native_hls}, timeout=90)
def media(session, row):
    row(session)
