#!/usr/bin/python3
"""A UPnP control point on GUPnP 1.6 and GUPnP-AV, for the renderer tests.

  gupnp_control_point.py --interface IF [--udn UDN] [--find-seconds S] STEP...

Finds a MediaRenderer (version 1 or later; the one with UDN when given) by
SSDP on one network interface within S seconds (30), subscribes to its
AVTransport and runs the steps given on the command line in order. Every
LastChange event is read with GUPnP-AV's LastChangeParser
and the track metadata with its DIDLLiteParser. Output is one plain line per
result, fields separated by tabs:

  device UDN LOCATION                 the renderer that was found
  ok ACTION                           an action without out values succeeded
  fault ACTION CODE TEXT              an action answered with a UPnP error
  transport STATE STATUS SPEED        GetTransportInfo
  position TRACK DURATION URI RELTIME ABSTIME RELCOUNT ABSCOUNT
                                      GetPositionInfo
  media TRACKS DURATION URI NEXTURI MEDIUM
                                      GetMediaInfo
  item ID PARENT RESTRICTED CLASS TITLE ARTIST ALBUM GENRE TRACKNR
                                      each item of CurrentTrackMetaData
  noitem                              CurrentTrackMetaData held no item
  event NAME VALUE                    each variable of a LastChange event
  lastchange STATE STATUS SPEED       the latest evented transport values
  watch FROZEN STATES RELTIME         what a watch saw: the longest time
                                      in ms that TransportState stayed
                                      PLAYING at an unchanged RelTime, the
                                      states in the order seen (comma-
                                      separated), the last RelTime
  reached STEP                        a waiting step saw what it waited for
  timeout STEP: WHAT                  it did not, within its time

Steps:
  uri URL [METADATA]       SetAVTransportURI
  playlist FILE SEAMLESS [CHUNK]
                           SetStaticPlaylist of FILE's bytes in chunks of
                           CHUNK bytes (20480 by default)
  play [SPEED]             Play ("1" by default)
  pause | stop | next | previous
  seek UNIT TARGET         Seek
  transport | position | media
  metadata                 CurrentTrackMetaData's items, once it is not
                           empty (noitem after 30 s)
  state STATE [SECONDS]    GetTransportInfo every 200 ms until STATE
                           (30 s by default)
  counter LOW HIGH [SECONDS]
                           GetPositionInfo every 200 ms until
                           AbsoluteCounterPosition is within LOW..HIGH
  evented NAME VALUE [SECONDS]
                           until a LastChange event has given NAME the
                           VALUE (events carry the latest state, so a
                           short-lived value may never be sent)
  track N [SECONDS]        GetPositionInfo every 200 ms until Track is N
  lastchange [SECONDS]     until the latest LastChange values of
                           TransportState, TransportStatus and
                           TransportPlaySpeed equal GetTransportInfo's;
                           then prints them
  sleep SECONDS            serves events meanwhile
  watch SECONDS            GetTransportInfo and GetPositionInfo every
                           200 ms for SECONDS; then prints watch

Exit status 0; 1 when the renderer was not found or a waiting step timed
out; 2 for a command line it cannot use.
"""

import ctypes
import sys
import time

import gi

gi.require_version("GLib", "2.0")
gi.require_version("GObject", "2.0")
gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GSSDP, GUPnP, GUPnPAV  # noqa: E402

RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AVTRANSPORT = "urn:schemas-upnp-org:service:AVTransport:1"
FIND_SECONDS = 30
WAIT_SECONDS = 30
# An action that is not answered in this time fails as a fault.
CALL_SECONDS = 20
POLL_SECONDS = 0.2
CHUNK = 20480

# The variables of a LastChange event that are printed.
EVENTED = ["TransportState", "TransportStatus", "CurrentMediaCategory", "PlaybackStorageMedium",
           "RecordStorageMedium", "PossiblePlaybackStorageMedia", "PossibleRecordStorageMedia",
           "CurrentPlayMode", "TransportPlaySpeed", "RecordMediumWriteStatus", "CurrentRecordQualityMode",
           "PossibleRecordQualityModes", "NumberOfTracks", "CurrentTrack", "CurrentTrackDuration",
           "CurrentMediaDuration", "CurrentTrackMetaData", "CurrentTrackURI", "AVTransportURI"]

OUT = {
    "GetTransportInfo": ["CurrentTransportState", "CurrentTransportStatus", "CurrentSpeed"],
    "GetPositionInfo": ["Track", "TrackDuration", "TrackMetaData", "TrackURI", "RelTime", "AbsTime",
                        "RelCount", "AbsCount"],
    "GetMediaInfo": ["NrTracks", "MediaDuration", "CurrentURI", "CurrentURIMetaData", "NextURI",
                     "NextURIMetaData", "PlayMedium", "RecordMedium", "WriteStatus"],
}

# Steps and how many arguments each takes (least, most).
STEPS = {
    "uri": (1, 2), "playlist": (2, 3), "play": (0, 1), "pause": (0, 0), "stop": (0, 0), "next": (0, 0),
    "previous": (0, 0), "seek": (2, 2), "transport": (0, 0), "position": (0, 0), "media": (0, 0),
    "metadata": (0, 0), "state": (1, 2), "counter": (2, 3), "track": (1, 2), "evented": (2, 3), "lastchange": (0, 1), "sleep": (1, 1),
    "watch": (1, 1),
}


def emit(*fields):
    print("\t".join(str(f).replace("\t", " ").replace("\n", " ") for f in fields), flush=True)


class LastChangeReader:
    """GUPnP-AV's LastChangeParser through its C entry point: its variable
    argument list is out of reach of introspection."""

    def __init__(self):
        self._lib = ctypes.CDLL("libgupnp-av-1.0.so.3")
        self._lib.gupnp_last_change_parser_new.restype = ctypes.c_void_p
        self._parser = self._lib.gupnp_last_change_parser_new()
        # G_TYPE_STRING, a fundamental type with a fixed number.
        self._string = ctypes.c_size_t(16 << 2)

    def parse(self, xml):
        """The variables present in the event of instance 0, in EVENTED order."""
        values = [ctypes.c_char_p() for _ in EVENTED]
        args = []
        for name, value in zip(EVENTED, values):
            args += [ctypes.c_char_p(name.encode()), self._string, ctypes.byref(value)]
        error = ctypes.c_void_p()
        ok = self._lib.gupnp_last_change_parser_parse_last_change(
            ctypes.c_void_p(self._parser), ctypes.c_uint(0), ctypes.c_char_p(xml.encode()),
            ctypes.byref(error), *args, ctypes.c_void_p(None))
        if not ok:
            return None
        return [(name, value.value.decode()) for name, value in zip(EVENTED, values) if value.value is not None]


class ControlPoint:
    def __init__(self, interface, udn):
        self.loop = GLib.MainContext.default()
        self.renderer = None
        self.avt = None
        self.last_change = {}
        self.failed = False
        self.reader = LastChangeReader()
        self.context = GUPnP.Context.new_full(interface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
        self.context.get_session().set_timeout(CALL_SECONDS)
        self.cp = GUPnP.ControlPoint.new(self.context, RENDERER)
        self.cp.connect("device-proxy-available", self._available, udn)
        self.cp.set_active(True)

    def _available(self, _cp, proxy, udn):
        if self.renderer is not None or (udn and proxy.get_udn() != udn):
            return
        service = proxy.get_service(AVTRANSPORT)
        if service is None:
            return
        self.renderer = proxy
        self.avt = service
        emit("device", proxy.get_udn(), proxy.get_location())
        self.avt.add_notify("LastChange", GObject.TYPE_STRING, self._last_change, None)
        self.avt.set_subscribed(True)

    def _last_change(self, _proxy, _variable, value, _data):
        values = self.reader.parse(value)
        if values is None:
            emit("event", "unreadable", value)
            return
        for name, text in values:
            self.last_change[name] = text
            emit("event", name, text)

    def serve(self, seconds, done=lambda: False):
        end = time.monotonic() + seconds
        while not done() and time.monotonic() < end:
            self.loop.iteration(False) or time.sleep(0.01)
        return done()

    def find(self, seconds):
        return self.serve(seconds, lambda: self.avt is not None)

    def call(self, name, arguments):
        """The out values of `name` by OUT's names; None after a fault,
        which is printed."""
        names = ["InstanceID"] + [n for n, _ in arguments]
        values = [self._value("0")] + [self._value(v) for _, v in arguments]
        action = GUPnP.ServiceProxyAction.new_from_list(name, names, values)
        out = OUT.get(name, [])
        try:
            self.avt.call_action(action, None)
            ok, results = action.get_result_list(out, [GObject.TYPE_STRING] * len(out))
        except GLib.Error as e:
            emit("fault", name, e.code, e.message)
            return None
        if not ok:
            emit("fault", name, "-", "no result")
            return None
        return dict(zip(out, results))

    @staticmethod
    def _value(text):
        value = GObject.Value(GObject.TYPE_STRING)
        value.set_string(text)
        return value

    def simple(self, name, arguments=()):
        if self.call(name, list(arguments)) is not None:
            emit("ok", name)

    def transport(self, quiet=False):
        r = self.call("GetTransportInfo", [])
        if r is not None and not quiet:
            emit("transport", r["CurrentTransportState"], r["CurrentTransportStatus"], r["CurrentSpeed"])
        return r

    def position(self, quiet=False):
        r = self.call("GetPositionInfo", [])
        if r is not None and not quiet:
            emit("position", r["Track"], r["TrackDuration"], r["TrackURI"], r["RelTime"], r["AbsTime"],
                 r["RelCount"], r["AbsCount"])
        return r

    def media(self):
        r = self.call("GetMediaInfo", [])
        if r is not None:
            emit("media", r["NrTracks"], r["MediaDuration"], r["CurrentURI"], r["NextURI"], r["PlayMedium"])

    def metadata(self):
        """CurrentTrackMetaData once the renderer has any (it has none until
        it read the track's tags)."""
        seen = {}

        def filled():
            seen["r"] = self.position(quiet=True)
            return seen["r"] is not None and seen["r"]["TrackMetaData"] != ""

        end = time.monotonic() + WAIT_SECONDS
        while not filled() and time.monotonic() < end:
            self.serve(POLL_SECONDS)
        r = seen["r"]
        if r is None:
            return
        if not r["TrackMetaData"]:
            emit("noitem")
            return
        items = []
        parser = GUPnPAV.DIDLLiteParser.new()
        parser.connect("item-available", lambda _p, item: items.append(item))
        try:
            parser.parse_didl(r["TrackMetaData"])
        except GLib.Error as e:
            emit("fault", "DIDL-Lite", e.code, e.message)
            return
        for item in items:
            artists = ", ".join(a.get_name() or "" for a in item.get_artists())
            emit("item", item.get_id() or "", item.get_parent_id() or "", int(item.get_restricted()),
                 item.get_upnp_class() or "", item.get_title() or "", artists,
                 item.get_album() or "", item.get_genre() or "", item.get_track_number())
        if not items:
            emit("noitem")

    def playlist(self, path, seamless, chunk):
        with open(path, "rb") as f:
            data = f.read()
        offset = 0
        while True:
            end = min(offset + chunk, len(data))
            # A chunk ends on a character boundary, so that each is text.
            while end < len(data) and end > offset and (data[end] & 0xC0) == 0x80:
                end -= 1
            part = data[offset:end]
            r = self.call("SetStaticPlaylist", [
                ("PlaylistData", part.decode("utf-8")), ("PlaylistDataLength", str(len(part))),
                ("PlaylistOffset", str(offset)), ("PlaylistTotalLength", str(len(data))),
                ("PlaylistMIMEType", "application/x-mpegurl"), ("PlaylistExtendedType", "*"),
                ("PlaylistStartObj", ""), ("PlaylistStartGroup", ""), ("X_AVD_Seamless", seamless)])
            if r is None:
                return
            offset = end
            if offset >= len(data):
                break
        emit("ok", "SetStaticPlaylist")

    def watch(self, seconds):
        states = []
        frozen = 0.0
        since = None
        held = None
        rel = ""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t = self.transport(quiet=True)
            p = self.position(quiet=True)
            now = time.monotonic()
            if t is None or p is None:
                self.serve(POLL_SECONDS)
                continue
            state, rel = t["CurrentTransportState"], p["RelTime"]
            if not states or states[-1] != state:
                states.append(state)
            if state != "PLAYING" or rel != held:
                since, held = (now, rel) if state == "PLAYING" else (None, None)
            if since is not None:
                frozen = max(frozen, now - since)
            self.serve(POLL_SECONDS)
        emit("watch", int(frozen * 1000), ",".join(states), rel)

    def wait(self, step, seconds, check, what):
        """Polls `check` until it holds; prints reached or what it saw."""
        end = time.monotonic() + seconds
        while True:
            if check():
                emit("reached", step)
                return
            if time.monotonic() >= end:
                emit("timeout", step + ": " + what())
                self.failed = True
                return
            self.serve(POLL_SECONDS)

    def run(self, kind, args):
        plain = {"pause": "Pause", "stop": "Stop", "next": "Next", "previous": "Previous"}
        if kind in plain:
            self.simple(plain[kind])
        elif kind == "uri":
            self.simple("SetAVTransportURI",
                        [("CurrentURI", args[0]), ("CurrentURIMetaData", args[1] if len(args) > 1 else "")])
        elif kind == "play":
            self.simple("Play", [("Speed", args[0] if args else "1")])
        elif kind == "seek":
            self.simple("Seek", [("Unit", args[0]), ("Target", args[1])])
        elif kind == "playlist":
            self.playlist(args[0], args[1], int(args[2]) if len(args) > 2 else CHUNK)
        elif kind == "transport":
            self.transport()
        elif kind == "position":
            self.position()
        elif kind == "media":
            self.media()
        elif kind == "metadata":
            self.metadata()
        elif kind == "sleep":
            self.serve(float(args[0]))
        elif kind == "watch":
            self.watch(float(args[0]))
        else:
            self.run_wait(kind, args)

    def run_wait(self, kind, args):
        seen = {}

        def state():
            r = self.transport(quiet=True)
            seen["state"] = r and r["CurrentTransportState"]
            return seen["state"] == args[0]

        def counter():
            r = self.position(quiet=True)
            seen["count"] = r and r["AbsCount"]
            return r is not None and int(args[0]) <= int(r["AbsCount"]) <= int(args[1])

        def track():
            r = self.position(quiet=True)
            seen["track"] = r and r["Track"]
            return seen["track"] == args[0]

        def agrees():
            r = self.transport(quiet=True)
            seen["transport"] = r and [r["CurrentTransportState"], r["CurrentTransportStatus"], r["CurrentSpeed"]]
            seen["event"] = [self.last_change.get(n) for n in
                             ("TransportState", "TransportStatus", "TransportPlaySpeed")]
            return r is not None and seen["transport"] == seen["event"]

        if kind == "state":
            self.wait("state " + args[0], float(args[1]) if len(args) > 1 else WAIT_SECONDS, state,
                      lambda: "last " + str(seen.get("state")))
        elif kind == "counter":
            self.wait("counter " + args[0] + " " + args[1], float(args[2]) if len(args) > 2 else WAIT_SECONDS,
                      counter, lambda: "last " + str(seen.get("count")))
        elif kind == "evented":
            self.wait("evented " + args[0] + " " + args[1], float(args[2]) if len(args) > 2 else WAIT_SECONDS,
                      lambda: self.last_change.get(args[0]) == args[1],
                      lambda: "last " + str(self.last_change.get(args[0])))
        elif kind == "track":
            self.wait("track " + args[0], float(args[1]) if len(args) > 1 else WAIT_SECONDS, track,
                      lambda: "last " + str(seen.get("track")))
        else:
            self.wait("lastchange", float(args[0]) if args else WAIT_SECONDS, agrees,
                      lambda: "transport " + str(seen.get("transport")) + " event " + str(seen.get("event")))
            if seen.get("event"):
                emit("lastchange", *[v or "" for v in seen["event"]])


def parse_steps(argv):
    steps = []
    i = 0
    while i < len(argv):
        kind = argv[i]
        if kind not in STEPS:
            return None
        least, most = STEPS[kind]
        j = i + 1
        while j < len(argv) and j - i - 1 < most and (j - i - 1 < least or argv[j] not in STEPS):
            j += 1
        if j - i - 1 < least:
            return None
        steps.append((kind, argv[i + 1:j]))
        i = j
    return steps


def main(argv):
    interface = None
    udn = None
    find_seconds = FIND_SECONDS
    i = 1
    while i + 1 < len(argv) and argv[i].startswith("--"):
        if argv[i] == "--interface":
            interface = argv[i + 1]
        elif argv[i] == "--udn":
            udn = argv[i + 1]
        elif argv[i] == "--find-seconds":
            find_seconds = float(argv[i + 1])
        else:
            break
        i += 2
    steps = parse_steps(argv[i:])
    if interface is None or steps is None:
        sys.stderr.write("usage: gupnp_control_point.py --interface IF [--udn UDN] [--find-seconds S] STEP...\n")
        return 2
    cp = ControlPoint(interface, udn)
    if not cp.find(find_seconds):
        emit("timeout", "find: no MediaRenderer on " + interface)
        return 1
    # The initial event comes with the subscription.
    cp.serve(1.0, lambda: cp.last_change)
    for kind, args in steps:
        cp.run(kind, args)
    cp.serve(0.2)
    return 1 if cp.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
