"""Where an item of the sample's menu show (VARROW_SAMPLE_MENU) lies in the game window, computed
independently of the runtime from the menu trace (XBE_TRACE_MENU_MOUSE): the item's bounds in the
menu's drawing space, the panel's quads and texture coordinates and the camera's matrices, through
the letterbox of the window's own size. Shared by the tests that click the menu."""

import re

# Player 1 on the mouse (and the keyboard), as the menu's clicks need.
PLAYER1_MOUSE = '[player1]\nmouse = "all"\nkeyboard = "all"\n'
ASPECT = 4.0 / 3.0
FRAME = (640.0, 480.0)  # the sample's device
PANEL = "menu mouse: panel, "
NUMBER = r"(-?[0-9.]+)"


def multiply(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(4)) for c in range(4)] for r in range(4)]


def panel_from_trace(log):
    """Items, quads and matrices of the latest published panel in the menu trace."""
    at = log.rfind(PANEL)
    if at < 0:
        raise AssertionError("no panel in the trace:\n" + log)
    items, quads, matrices = {}, {}, {}
    for line in log[at:].splitlines()[1:]:
        if "menu mouse:   " not in line:
            break
        body = line.split("menu mouse:   ", 1)[1]
        item = re.match(r"(\d+): %s,%s to %s,%s( greyed)?$" % ((NUMBER,) * 4), body)
        vertex = re.match(r"quad (\d+): %s,%s,%s uv %s,%s on screen" % ((NUMBER,) * 5), body)
        matrix = re.match(r"(view|projection) (.*)$", body)
        if item:
            items[int(item.group(1))] = [float(item.group(i)) for i in range(2, 6)]
        elif vertex:
            quads.setdefault(int(vertex.group(1)), []).append(
                [float(vertex.group(i)) for i in range(2, 7)])
        elif matrix:
            numbers = [float(x) for x in matrix.group(2).replace("|", " ").split()]
            matrices[matrix.group(1)] = [numbers[4 * r:4 * r + 4] for r in range(4)]
            if matrix.group(1) == "projection":
                break
    return items, quads, matrices


def frame_point(panel, item):
    """The frame position of the item's centre: its texture coordinates, the quad triangle
    holding them, that triangle's world point, projected by view x projection."""
    items, quads, matrices = panel
    x0, y0, x1, y1 = items[item]
    u, v = (x0 + x1) / 2 / 256 + 0.5, (y0 + y1) / 2 / 256 + 0.5
    composite = multiply(matrices["view"], matrices["projection"])
    for q in sorted(quads):
        for corners in ((0, 1, 2), (0, 2, 3)):
            a, b, c = (quads[q][i] for i in corners)
            det = (b[3] - a[3]) * (c[4] - a[4]) - (c[3] - a[3]) * (b[4] - a[4])
            if abs(det) < 1e-9:
                continue
            wb = ((u - a[3]) * (c[4] - a[4]) - (c[3] - a[3]) * (v - a[4])) / det
            wc = ((b[3] - a[3]) * (v - a[4]) - (u - a[3]) * (b[4] - a[4])) / det
            wa = 1 - wb - wc
            if min(wa, wb, wc) < -1e-6:
                continue
            point = [wa * a[i] + wb * b[i] + wc * c[i] for i in range(3)] + [1.0]
            clip = [sum(point[k] * composite[k][col] for k in range(4)) for col in range(4)]
            return ((clip[0] / clip[3] + 1) * 0.5 * FRAME[0],
                    (1 - clip[1] / clip[3]) * 0.5 * FRAME[1])
    raise AssertionError("item %d lies on no quad" % item)


def window_point(size, x, y):
    """A frame position in a window of this size: the 4:3 picture centred, bars beside it."""
    width, height = size
    shown_w = min(ASPECT * height, width)
    shown_h = shown_w / ASPECT
    return ((width - shown_w) / 2 + x / FRAME[0] * shown_w,
            (height - shown_h) / 2 + y / FRAME[1] * shown_h)


def item_in_window(log, size, item):
    """The window position (x, y) of the item's centre in the latest panel the trace shows."""
    return window_point(size, *frame_point(panel_from_trace(log), item))
