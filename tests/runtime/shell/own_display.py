"""Runs a command on an X display of its own (Xvfb), optionally with a window manager (evilwm).

The window tests press keys and move the pointer with xdotool: on the shared test display other
tests' windows could take those events or cover the window. Full-screen windows also need a
window manager to take effect: when it does not come up the run fails at once, saying why,
rather than testing full screen without one. Usage:
    own_display.py [--window-manager] <command> [arguments...]
"""
import os
import subprocess
import sys
import tempfile
import time

# evilwm's default font ("variable") is not in a bare X server; "fixed" is built into every X
# server, so it needs no font package.
WINDOW_MANAGER = ["evilwm", "-fn", "fixed"]


def fail(message):
    print("own_display: " + message, file=sys.stderr)
    return 1


def start_window_manager(env, log):
    """Starts the window manager; returns it once it has taken the display, or a reason why not."""
    try:
        wm = subprocess.Popen(WINDOW_MANAGER, env=env, stdout=log, stderr=log)
    except OSError as e:
        return None, "the window manager %s did not start: %s" % (WINDOW_MANAGER[0], e)
    # It has taken the display once the root names its check window.
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if wm.poll() is not None:
            break
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                               capture_output=True, text=True)
        if "window id" in probe.stdout:
            return wm, None
        time.sleep(0.05)
    if wm.poll() is None:
        wm.terminate()
        wm.wait()
        why = "did not take the display within 20 s"
    else:
        why = "exited with status %d" % wm.returncode
    log.seek(0)
    said = log.read().decode(errors="replace").strip()
    return None, "the window manager %s %s%s" % (
        " ".join(WINDOW_MANAGER), why, ": " + said if said else " and said nothing")


def main():
    args = sys.argv[1:]
    with_wm = bool(args) and args[0] == "--window-manager"
    if with_wm:
        args = args[1:]
    read_fd, write_fd = os.pipe()
    # -noreset: a server that resets when its last client leaves drops a client that connects
    # during the reset (its setup request gets no answer), as one test program after another does.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        return fail("Xvfb did not start")
    env = dict(os.environ, DISPLAY=":" + number, SDL_VIDEO_DRIVER="x11")
    wm = None
    try:
        if with_wm:
            env["VARROW_TEST_WM"] = "1"
            # A loaded machine has been seen to refuse the window manager's first connection
            # although the server had reported itself ready: try again before giving up.
            for _ in range(3):
                with tempfile.TemporaryFile() as log:
                    wm, why = start_window_manager(env, log)
                if wm is not None or xvfb.poll() is not None:
                    break
                time.sleep(0.5)
            if wm is None:
                return fail(why)
        return subprocess.run(args, env=env).returncode
    finally:
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
