"""Runs a command on an X display of its own (Xvfb), optionally with a window manager (evilwm).

The window tests press keys and move the pointer with xdotool: on the shared test display other
tests' windows could take those events or cover the window. Full-screen windows also need a
window manager to take effect. Usage:
    own_display.py [--window-manager] <command> [arguments...]
"""
import os
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    with_wm = bool(args) and args[0] == "--window-manager"
    if with_wm:
        args = args[1:]
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        print("own_display: Xvfb did not start", file=sys.stderr)
        return 1
    env = dict(os.environ, DISPLAY=":" + number, SDL_VIDEO_DRIVER="x11")
    wm = None
    try:
        if with_wm:
            env["VARROW_TEST_WM"] = "1"
            wm = subprocess.Popen(["evilwm"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            # The window manager has taken the display once the root names its check window.
            for _ in range(200):
                probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                       capture_output=True, text=True)
                if "window id" in probe.stdout:
                    break
                time.sleep(0.05)
        return subprocess.run(args, env=env).returncode
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
