"""Checks the window as assistive technology sees it over AT-SPI.

usage: atspi_extents.py APP_NAME NAME...

Waits (up to 15 s) until every NAME is the name of a showing node of the
application APP_NAME, then walks the whole tree once: every showing node
that has a name must have a non-empty extent that lies in the window, so
that tools acting by position (voice control, magnifiers, screen-driving
tests) can reach it. Extents are read in screen coordinates: Qt 6.4's
window-relative extents add the window's offset to the size.
Prints one line per problem; exits 1 when there is one, 0 otherwise.
"""
import sys
import time

import pyatspi


def walk(node, depth=0):
    yield node
    if depth > 80:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def extent(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (e.x, e.y, e.width, e.height)
    except NotImplementedError:
        return None


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def main():
    app_name, wanted = sys.argv[1], set(sys.argv[2:])
    deadline = time.monotonic() + 15
    app, missing = None, set(wanted)
    while time.monotonic() < deadline:
        app = find_app(app_name)
        if app is not None:
            names = {n.name for n in walk(app) if showing(n)}
            missing = wanted - names
            if not missing:
                break
        time.sleep(0.2)
    if app is None:
        print("the application %r is not on the accessibility bus" % app_name)
        return 1
    if missing:
        print("not shown: %s" % ", ".join(sorted(missing)))
        return 1

    problems, checked, window = [], 0, None
    for node in walk(app):
        if node.getRoleName() == "frame" and showing(node):
            window = extent(node)
            break
    if window is None:
        print("the application shows no window")
        return 1
    wx, wy, ww, wh = window
    for node in walk(app):
        if not showing(node) or not node.name or node.getRoleName() == "application":
            continue
        e = extent(node)
        if e is None:
            continue
        checked += 1
        x, y, w, h = e
        inside = x < wx + ww and y < wy + wh and x + w > wx and y + h > wy
        if w <= 0 or h <= 0 or not inside:
            problems.append("%s %r has the extent %d,%d %dx%d (window %d,%d %dx%d)"
                            % (node.getRoleName(), node.name, x, y, w, h, wx, wy, ww, wh))
    for p in problems:
        print(p)
    print("%d showing named nodes checked, %d without a usable extent" % (checked, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
