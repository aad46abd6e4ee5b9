"""Session-bus stand-ins, run as a child process by the harness:

* org.freedesktop.Notifications: records every call as a JSON line;
  InvokeAction/Close on the control interface make it emit the signals a
  real notification server would (only the name's owner can).
* a listener for com.canonical.Unity.LauncherEntry.Update, recording each
  signal as a JSON line.

Prints "ready" once both are on the bus.
"""

import argparse
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
NOTIFY_IFACE = "org.freedesktop.Notifications"
CONTROL_IFACE = "org.korvanta.e2e.Recorder"
LAUNCHER_IFACE = "com.canonical.Unity.LauncherEntry"

_SIGNATURES = [
    (dbus.Boolean, "b"), (dbus.Byte, "y"), (dbus.Int16, "n"), (dbus.UInt16, "q"),
    (dbus.Int32, "i"), (dbus.UInt32, "u"), (dbus.Int64, "x"), (dbus.UInt64, "t"),
    (dbus.Double, "d"), (dbus.ObjectPath, "o"), (dbus.Signature, "g"), (dbus.String, "s"),
    (dbus.ByteArray, "ay"), (dbus.Array, "a"), (dbus.Dictionary, "a{}"), (dbus.Struct, "()"),
]


def signature_of(value):
    for cls, sig in _SIGNATURES:
        if isinstance(value, cls):
            if cls is dbus.Array and value.signature:
                return "a" + value.signature
            return sig
    return "?"


def plain(value):
    """dbus-python values -> JSON-able values (big byte arrays become their length)."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.ByteArray):
        return {"bytes": len(value)}
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        if isinstance(value, dbus.Array) and value.signature == "y" and len(value) > 64:
            return {"bytes": len(value)}
        return [plain(v) for v in value]
    if isinstance(value, str):
        return str(value)
    return repr(value)


class JsonLines:
    def __init__(self, path):
        self.f = open(path, "a", buffering=1)

    def write(self, record):
        record["time"] = time.time()
        self.f.write(json.dumps(record) + "\n")


class Notifications(dbus.service.Object):
    def __init__(self, bus, out, capabilities):
        super().__init__(bus, NOTIFY_PATH)
        self.out = out
        self.capabilities = capabilities
        self.next_id = 1

    @dbus.service.method(NOTIFY_IFACE, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout,
               sender=None):
        if replaces_id:
            nid = int(replaces_id)
        else:
            nid = self.next_id
            self.next_id += 1
        self.out.write({"method": "Notify", "id": nid, "sender": str(sender), "app_name": str(app_name),
                        "replaces_id": int(replaces_id), "app_icon": str(app_icon),
                        "summary": str(summary), "body": str(body), "actions": plain(actions),
                        "hints": plain(hints),
                        "hint_signatures": {str(k): signature_of(v) for k, v in hints.items()},
                        "expire_timeout": int(expire_timeout)})
        return dbus.UInt32(nid)

    @dbus.service.method(NOTIFY_IFACE, in_signature="u", out_signature="", sender_keyword="sender")
    def CloseNotification(self, nid, sender=None):
        self.out.write({"method": "CloseNotification", "id": int(nid), "sender": str(sender)})
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.method(NOTIFY_IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        self.out.write({"method": "GetCapabilities"})
        return dbus.Array(self.capabilities, signature="s")

    @dbus.service.method(NOTIFY_IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        self.out.write({"method": "GetServerInformation"})
        return ("korvanta-e2e", "Korvanta", "1.0", "1.2")

    @dbus.service.signal(NOTIFY_IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NOTIFY_IFACE, signature="us")
    def ActionInvoked(self, nid, action_key):
        pass

    @dbus.service.method(CONTROL_IFACE, in_signature="us", out_signature="")
    def InvokeAction(self, nid, action_key):
        self.ActionInvoked(nid, action_key)

    @dbus.service.method(CONTROL_IFACE, in_signature="uu", out_signature="")
    def Close(self, nid, reason):
        self.NotificationClosed(nid, reason)

    @dbus.service.method(CONTROL_IFACE, in_signature="as", out_signature="")
    def SetCapabilities(self, capabilities):
        self.capabilities = [str(c) for c in capabilities]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--notifications", required=True)
    ap.add_argument("--badges", required=True)
    ap.add_argument("--capabilities", default="actions,body")
    args = ap.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    badges = JsonLines(args.badges)

    def on_update(app_uri, properties, sender=None, path=None):
        badges.write({"app_uri": str(app_uri), "properties": plain(properties),
                      "signatures": {str(k): signature_of(v) for k, v in properties.items()},
                      "sender": str(sender), "path": str(path)})

    bus.add_signal_receiver(on_update, signal_name="Update", dbus_interface=LAUNCHER_IFACE,
                            sender_keyword="sender", path_keyword="path")
    notifications = Notifications(bus, JsonLines(args.notifications),
                                  [c for c in args.capabilities.split(",") if c])
    # A dock owns this name; an app may look for it before it sends counts.
    dbus.service.BusName("com.canonical.Unity", bus, do_not_queue=True)
    name = dbus.service.BusName(NOTIFY_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name, notifications


if __name__ == "__main__":
    sys.exit(main())
