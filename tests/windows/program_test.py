#!/usr/bin/env python3
"""The real vontaro-desktop.exe under Wine on a display of its own (Xvfb), up to the
WebView2 runtime, which Wine cannot run: the program finds no runtime (or, with its
loader removed, no loader), says so in a message box, and ends with 101 once the box
is dismissed.

  program_test.py <case> <wine-run.sh> <prefix ending in -display> <build folder>
  case: no-runtime | no-loader
"""
import os
import shutil
import subprocess
import sys
import tempfile

CASES = {
    # title, button that dismisses it, words the text must hold, line on standard error
    "no-runtime": ("无法启动：缺少 WebView2 运行时", 7,  # IDNO: the download page is not opened
                   ["WebView2 运行时", "https://developer.microsoft.com/microsoft-edge/webview2/", "现在打开下载页面吗？"],
                   "error while running the desktop shell: WebView2 运行时不可用："),
    "no-loader": ("无法启动：程序文件不完整", 1,  # IDOK
                  ["WebView2Loader.dll", "请重新安装本程序"],
                  "error while running the desktop shell: 找不到 WebView2 加载程序："),
}


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def main():
    case, wine_run, prefix, build = sys.argv[1:5]
    title, button, words, line = CASES[case]
    xvfb, display = start_display()
    env = dict(os.environ, KWB_WINE_DISPLAY=display)
    folder = tempfile.mkdtemp(prefix="kwb-program-")
    failures = []
    try:
        exe = os.path.join(folder, "vontaro-desktop.exe")
        shutil.copy(os.path.join(build, "vontaro-desktop.exe"), exe)
        if case == "no-runtime":
            shutil.copy(os.path.join(build, "WebView2Loader.dll"), folder)
        program = subprocess.Popen([wine_run, prefix, exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The probe answers the box from a second Windows process in the same prefix.
        probe = subprocess.run([wine_run, prefix, os.path.join(build, "message_box_probe.exe"), title, str(button), "120"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        out, err = program.communicate(timeout=60)
        text = probe.stdout.decode("utf-8", "replace")
        stderr = err.decode("utf-8", "replace")
        if probe.returncode != 0:
            failures.append("no message box titled %r showed (probe status %d)" % (title, probe.returncode))
        for word in words:
            if word not in text:
                failures.append("the box's text lacks %r: %r" % (word, text))
        if program.returncode != 101:
            failures.append("exit status %d, not 101" % program.returncode)
        lines = [l for l in stderr.splitlines() if l.strip()]
        if not any(l.startswith(line) for l in lines):
            failures.append("no line %r on standard error: %r" % (line, stderr))
        print("box text:", text.strip())
        print("standard error:", stderr.strip())
    finally:
        # The prefix's Wine server and its desktop go with this display.
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=prefix), stderr=subprocess.DEVNULL)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
