"""What a screen reader receives from the window over AT-SPI, as Orca would: a session bus with
the accessibility bus and a screen reader enabled, an X server, the program and the sample
service. It drives the window through AT-SPI alone (the link set in its field, its button
pressed) and listens for the notification that tells how each attempt ended.

    dbus-run-session -- with-xvfb python3 screen_reader_test.py PROGRAM SAMPLE_SERVICE
"""

import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

# Seconds for each step: a bound on a machine so busy that it never ends a good run, not a
# measure of speed; every wait ends as soon as what it waits for is there.
PATIENCE = 180


def enable_screen_reader():
    """What Orca does on start: the toolkits' bridges then send their events."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled",
                                         GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, -1, None)


def sample_link(service):
    for line in service.stdout:
        line = line.strip()
        if line.startswith("http://"):
            return line
    raise RuntimeError("the sample service printed no link")


def find(accessible, wanted):
    if accessible is None:
        return None
    if wanted(accessible):
        return accessible
    for i in range(accessible.childCount):
        found = find(accessible.getChildAtIndex(i), wanted)
        if found is not None:
            return found
    return None


def until(condition, what):
    """The condition's first true value. An object that the program is still building (or that
    went away) may fail to answer meanwhile: that is asked again, not a failure."""
    deadline = time.monotonic() + PATIENCE
    error = None
    while time.monotonic() < deadline:
        try:
            value = condition()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 (any error of the bus, raised again at the end)
            error = e
        time.sleep(0.1)
    raise RuntimeError("gave up waiting for %s after %d s%s"
                       % (what, PATIENCE, " (last error: %s)" % error if error else ""))


def main(program, sample_service):
    enable_screen_reader()
    heard = []  # (role, name) of each object that turned showing
    lock = threading.Lock()

    def on_showing(event):
        if event.detail1:
            with lock:
                heard.append((event.source.getRole(), event.source.name))

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    # As Orca does: libatspi keeps the names it has read until a name change reaches it.
    pyatspi.Registry.registerEventListener(lambda event: None,
                                           "object:property-change:accessible-name")
    service = subprocess.Popen([sample_service], stdout=subprocess.PIPE, text=True)
    window = subprocess.Popen([program], stderr=subprocess.DEVNULL)
    passed = []
    failures = []

    def drive():
        try:
            link = sample_link(service)
            desktop = pyatspi.Registry.getDesktop(0)
            app = until(lambda: find(desktop, lambda a: a.name == "mirrodane"),
                        "the program on the accessibility bus")
            # By role, not the role's name, which AT-SPI changed ("push button", then "button").
            field = until(lambda: find(app, lambda a: a.name == "视频页面链接"),
                          "the link field on the accessibility bus")
            start = until(lambda: find(app, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                       and a.name == "开始"),
                          "the Start button on the accessibility bus")
            cases = [(link, "已获取直链，在最上面的文本框中"),
                     ("http://127.0.0.1:1/", "未能获取直链：cannot fetch http://127.0.0.1:1/")]
            for target, told in cases:
                with lock:
                    heard.clear()
                field.queryEditableText().setTextContents(target)
                start.queryAction().doAction(0)

                def notified():
                    with lock:
                        return [name for role, name in heard
                                if role == pyatspi.ROLE_NOTIFICATION]
                names = until(notified, "a notification after Start with " + target)
                if len(names) == 1 and names[0].startswith(told):
                    passed.append("Start with %s: a notification says %r" % (target, names[0]))
                else:
                    failures.append("Start with %s: notifications %r, expected one that "
                                    "begins %r" % (target, names, told))
        except Exception as error:  # reported below, and the loop must stop
            failures.append(str(error))
        finally:
            GLib.idle_add(pyatspi.Registry.stop)

    threading.Thread(target=drive, daemon=True).start()
    try:
        pyatspi.Registry.start()
    finally:
        window.terminate()
        service.terminate()
        window.wait()
        service.wait()
    for line in passed:
        print("PASS: " + line)
    for failure in failures:
        print("FAIL: " + failure)
    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
