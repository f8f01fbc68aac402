"""qrn-hmi: an HMI for a person or a script, on the communication manager's
TCP transport, speaking the HMI interface events as the head unit's HMI does
(the media base, browser instance 0 and the media player).

usage: qrn-hmi [--commgr HOST:PORT] [--timeout S] [COMMAND [ARG...]]

--timeout S bounds a command as a whole (default 20 s): a command not done
S seconds after its start ends with an error; the time its output waits
for a reader that takes its time (a pipe into less) does not count. In the
full-screen view each answer is awaited S seconds.

Without a command it shows the full-screen view: what plays with a progress
bar, the import of each medium, and the browsed medium's lists. Keys: Up and
Down move, Enter plays a title or opens a list, Left goes back, p pauses or
resumes, n and b skip to the next and previous track, m steps the mode
(normal, repeat, shuffle), s plays the next medium, q quits.

Commands (each prints plain lines and exits 0, or prints a one-line error
to standard error and exits 1, also when the manager refuses, resets or
closes the connection; into a pipe whose reader has gone, as after
"| head", they end quietly by SIGPIPE, status 141):
  status               source, state, title - artist - album, elapsed/total, mode
  devices              the devices and their media
  ls [PATH]            the browsed medium's categories (PATH empty), or the
                       list at PATH: one entry a line as "INDEX NAME", a
                       list that holds more lists ends in "/"; texts that the
                       unit sends as keys for the HMI to translate are shown
                       in English ("Artists", "Unknown album", ...); on the
                       network source its media servers (PATH empty), then
                       their folders. The entries are printed as the
                       unit answers them: when S runs out first (a list
                       that never ends), the error is "listed N of M
                       entries within S s"; when a later page fails, the
                       entries before it stay printed, then the error
  play INDEX|PATH      plays entry INDEX of the list that ls showed last, or
                       the entry at PATH, with its list as the range to play;
                       prints "playing NAME" once the unit plays it, else the
                       error says what happened: "NAME did not play (state:
                       error)", "... (the unit plays OTHER)", "... (the unit
                       reported a track error)"
  next | prev          the next or previous track
  pause | resume
  seek SECONDS         jumps to a position of the current track
  mode repeat|shuffle|normal
                       repeat the track, shuffle or play the list in order
  source DEVICE        plays the medium of DEVICE (usb1, card1, ... or its id)
  eject DEVICE         ejects the medium of DEVICE
  cover OUT            writes the cover of the current track to OUT, fetched
                       from the media process's picture channel as the HMI's
                       picture server fetches it (through qrn-picserver, with
                       the unit's QRN_ROOT); an error when the track has none
  language [LANGUAGE]  the HMI's language (en_US, de_DE, ...) as the media
                       process holds it, or sets it
  startup DEVICE [NOTE]
                       does what the HMI does at its start, in one connection:
                       sets its language (NOTE's "language:" line, else
                       en_US), waits until the media list names a medium of
                       DEVICE, then makes NOTE's source active again and
                       resumes it when NOTE says it played; NOTE holds the
                       lines of status and language (scripts/unit.sh stop
                       writes it). Prints "language: L", then "listed: DEVICE
                       medium 0xID", then "source: ..." and "state: playing"
                       as each step succeeds ("state: playing" once a track
                       plays)
  wait-lists DEVICE    waits until the lists of DEVICE's medium can be
                       browsed: the media process reads a medium into its
                       database only from 20 s after its own start, and the
                       lists by artist, album, ... come with the database.
                       Prints "lists: DEVICE medium 0xID"; a medium whose
                       database is full ends the wait as well (one without
                       music files gets no database: the wait times out)

A PATH is a category (playlists, artists, albums, genres, songs, or folders
for the medium's folders, in any case), then one entry per level, each by its
index or its name as ls shows it: "artists/Ezra Quinn/dusk", "artists/1/0",
"folders/Ezra Quinn", "albums/Unknown album". On the network source a PATH
is a media server, then one folder per level: "qrn-demo/Music", "0/1".
The medium browsed is the active one; with no source active, the first
medium present, which play then makes active. ls and play never make
another source active: on a source without lists (AUX), or when the list
that ls showed last is of another medium than the active one, they end
with an error.

The manager's address is --commgr, else $QRN_HMI_COMMGR, else the address
that the unit's manager printed into $QRN_ROOT/unit/qrn-commgr.log
("qrn-commgr: tcp HOST:PORT").
"""
import os
import re
import select
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'hmipeer'))
sys.path.insert(0, HERE)
from hmiwire import Connection, WireError, decode_parts, encode_call, event_id_of  # noqa: E402

DEVICES = {1: 'disc', 2: 'aux', 3: 'card1', 4: 'card2', 5: 'bluetooth', 6: 'usb1', 7: 'usb2', 8: 'net'}
# Devices whose media hold lists: disc, cards, Bluetooth, USB.
BROWSABLE = {1, 3, 4, 5, 6, 7}
# The network source: its lists are the media servers and their folders.
NET = 8
# Medium type of an empty slot in the media list.
NO_MEDIUM = 10
# Medium types of a file medium: mounting (loading, reload), indexed.
FILE_MEDIUM_TYPES = {7, 12, 13}
# Status bits of a medium: its database can be browsed; its database is full
# (it gets none).
DB_AVAILABLE = 0x20000
DB_FULL = 0x4000000
STATES = {0: 'invalid', 1: 'ready', 2: 'not ready', 3: 'playing', 4: 'stopped', 5: 'paused',
          8: 'fast forward', 9: 'fast rewind', 11: 'error'}
# Playing, paused, fast forward and rewind.
PLAYING_STATES = {3, 5, 8, 9}
STATE_ERROR = 11
MODES = {'normal': 25, 'repeat': 26, 'shuffle': 44}
MODE_NAMES = {23: 'normal (medium)', 24: 'normal (device)', 25: 'normal', 26: 'repeat', 42: 'shuffle (medium)',
              43: 'shuffle (device)', 44: 'shuffle', 45: 'shuffle (files)', 59: 'shuffle and repeat'}
CATEGORIES = ['playlists', 'artists', 'albums', 'genres', 'songs']
# The list of lists that ls shows first: the categories and the folders.
ROOT_LABELS = ['Playlists', 'Artists', 'Albums', 'Genres', 'Songs', 'Folders']
# Entry types of lists that hold lists: folder, playlist file, the
# categories (playlists, artists, albums, songs, genres).
CONTAINER_TYPES = {4, 5, 6, 13, 14, 15, 16}
STATE_VALID = 1
KEY_PREFIX = 'filterCriteria.'
# A list entry's flag: its name and title are a text key, not a text of the
# medium.
TEXT_KEY = 0x10
# The English texts of the keys that the unit sends in place of names (the
# categories, the placeholders of missing names), as an HMI translates them.
LABELS = {
    'playlists': 'Playlists', 'artists': 'Artists', 'albums': 'Albums', 'songs': 'Songs', 'genres': 'Genres',
    'podcasts': 'Podcasts', 'composers': 'Composers', 'audiobooks': 'Audiobooks', 'videos': 'Videos',
    'itunesUs': 'iTunes U', 'nowPlaying': 'Now playing', 'unknownArtist': 'Unknown artist',
    'unknownAlbum': 'Unknown album', 'unknownGenre': 'Unknown genre', 'unknownPodcast': 'Unknown podcast',
    'unknownAudiobook': 'Unknown audiobook', 'variousArtists': 'Various artists',
}
DEFAULT_LANGUAGE = 'en_US'
# A locale name as the HMI sends it: language, optional script and region.
LANGUAGE = re.compile(r'^[a-z]{2,3}(_[A-Z][a-z]{3})?(_[A-Z]{2})?$')
# The media process's HMI services may come up after the unit reports it
# running; the manager drops a request nobody takes yet, so the language goes
# again after this long without its answer.
LANGUAGE_RESEND_S = 0.2
PAGE = 100
# How often startup asks whether a resumed source plays a track yet.
AWAIT_PLAY_POLL_S = 0.2
# The longest wait for the connection to the manager to open, and for a
# send on it to go out.
CONNECT_S = 10
# The longest --timeout: the waits' system calls take no longer.
MAX_TIMEOUT_S = 1000000000


def refusal(values):
    """The text of the interface's error answer (asyncException)."""
    return 'refused: %s (error %d, request %d)' % (values[1], values[0], values[2])


class HmiError(Exception):
    pass


class Expired(HmiError):
    """The command's time ran out while it waited for an answer."""


def manager_address(given):
    if given:
        return given
    if os.environ.get('QRN_HMI_COMMGR'):
        return os.environ['QRN_HMI_COMMGR']
    root = os.environ.get('QRN_ROOT')
    log = os.path.join(root, 'unit', 'qrn-commgr.log') if root else None
    if log and os.path.exists(log):
        with open(log, errors='replace') as f:
            for line in f:
                if line.startswith('qrn-commgr: tcp '):
                    return line.split()[2]
    raise HmiError('no manager address: give --commgr HOST:PORT or set QRN_ROOT to the unit\'s folder')


class Hmi:
    """One connection as the HMI, subscribed to the events of the base,
    browser 0 and the player; requests are answered by events.

    A command's waits all end at its deadline, TIMEOUT after its start (the
    time its output waited for its reader added), so that a command that
    goes on asking (a list that never ends) ends as well. The full-screen
    view runs without one: each of its waits ends
    TIMEOUT after it began."""

    def __init__(self, address, timeout, command=True):
        self.timeout = timeout
        self.deadline = time.monotonic() + timeout if command else None
        try:
            self.conn = Connection(address, min(timeout, CONNECT_S))
        except OSError as e:
            raise HmiError('cannot reach the manager at %s: %s' % (address, e))
        ids = [event_id_of(i, True) for i in ('base', 'browser', 'player')]
        if not self.conn.subscribe('qrn-hmi', ids, self.bound()):
            raise HmiError('the manager at %s did not answer' % address)
        self.events = []

    def bound(self):
        """The end of the wait that begins now."""
        return self.deadline if self.deadline is not None else time.monotonic() + self.timeout

    def send(self, interface, call):
        self.conn.send(encode_call(call, False, interface)[2])

    def show(self, lines):
        """Prints LINES. The time standard output takes to pass them on (to
        a reader that reads slowly) does not count against the command's
        time, which bounds the waits on the unit."""
        began = time.monotonic()
        for line in lines:
            print(line)
        sys.stdout.flush()
        if self.deadline is not None:
            self.deadline += time.monotonic() - began

    def wait(self, interface, name, what=None):
        """The values of the next event NAME of the interface; an error
        answer of that interface to a request (asyncException) ends the
        command with its text."""
        deadline = self.bound()
        while True:
            event = self.next_event(deadline)
            if event is None:
                raise Expired('no %s within %g s' % (what or name, self.timeout))
            got_interface, got_name, values = event
            if got_interface != interface or got_name not in (name, 'asyncException'):
                continue
            if got_name == 'asyncException':
                raise HmiError(refusal(values))
            return values

    def next_event(self, deadline):
        """(interface, name, values) of the next event, or None at the
        deadline. Every event is kept for the full-screen view, which
        redraws on them."""
        while True:
            payload = self.conn.receive(deadline)
            if payload is None:
                return None
            try:
                got_interface, _, got_name, values = decode_parts(payload)
            except WireError:
                continue
            self.events.append((got_interface, got_name, values))
            return got_interface, got_name, values

    def call(self, interface, call, answer):
        self.send(interface, call)
        return self.wait(interface, answer)

    def settle(self, interface, call):
        """Sends a request that answers nothing when it succeeds, then a
        refresh of the interface as a barrier: its requests are handled in
        order, so an error answer to the first comes before the refresh's."""
        self.send(interface, call)
        attribute = {'base': (3, 'updateMediaList'), 'browser': (1, 'updateBrowseMode'),
                     'player': (7, 'updatePlaybackState')}[interface]
        self.send(interface, 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(%d)' % attribute[0])
        return self.wait(interface, attribute[1])


# ---- media and devices ------------------------------------------------------

def media_list(hmi):
    hmi.send('base', 'HMI_UPDATE_DATA([3])')
    return hmi.wait('base', 'updateMediaList')[0] or []


def present(media):
    return [m for m in media if m[2] != NO_MEDIUM]


def device_id(text):
    names = {v: k for k, v in DEVICES.items()}
    if text.lower() in names:
        return names[text.lower()]
    try:
        value = int(text, 0)
    except ValueError:
        value = None
    if value not in DEVICES:
        raise HmiError('unknown device %s (one of %s or 1-8)' % (text, ', '.join(DEVICES.values())))
    return value


def medium_of(hmi, device):
    for medium in present(media_list(hmi)):
        if medium[0] == device:
            return medium
    raise HmiError('no medium in %s' % DEVICES[device])


def active(hmi):
    """(device, medium id) of the active medium; (0, 0) when none."""
    values = hmi.call('player', 'HMI_UPDATE_DATA([8])', 'updateActiveMedia')
    return values[0], values[1]


def with_lists(device):
    """DEVICE, when its media hold lists; an error otherwise."""
    if device not in BROWSABLE and device != NET:
        raise HmiError('the active source %s has no lists to browse' % DEVICES.get(device, device))
    return device


def browsed_medium(hmi):
    """(device, medium id) whose lists ls and play browse: the active
    medium, or with none active the first medium present that holds lists.
    An active source without lists is refused, never passed over for
    another medium."""
    device, medium = active(hmi)
    if device:
        return with_lists(device), medium
    media = [m for m in present(media_list(hmi)) if m[0] in BROWSABLE]
    if not media:
        raise HmiError('no medium to browse')
    return media[0][0], media[0][1]


def cmd_devices(hmi, args):
    expect(args, 0)
    hmi.send('base', 'HMI_UPDATE_DATA([4, 3])')
    devices = hmi.wait('base', 'updateDeviceList')[0] or []
    media = present(hmi.wait('base', 'updateMediaList')[0] or [])
    for device in devices:
        print('%d %s' % (device[0], DEVICES.get(device[0], '?')))
        for medium in media:
            if medium[0] == device[0]:
                print('  medium 0x%x %s %s' % (medium[1], medium[4] or '-', medium[5] or '-'))


# ---- browsing -----------------------------------------------------------------

def entry_literal(entry):
    return repr(tuple(entry[:6]) + (None,))


class Browser:
    """Browser instance 0 on the browsed medium."""

    def __init__(self, hmi):
        self.hmi = hmi
        # (device, medium id) of the lists walked last.
        self.medium = None
        # The browse folder of the list opened last.
        self.folder = []

    def browsed(self):
        if self.medium is None:
            self.medium = browsed_medium(self.hmi)
        return self.medium

    def on_network(self):
        return self.browsed()[0] == NET

    def at_servers(self):
        """Whether the list opened last is the network's list of media
        servers (its browse folder is the root alone)."""
        return self.on_network() and len(self.folder) <= 1

    def name(self, entry):
        return entry_name(entry, self.at_servers())

    def open(self, database):
        device, medium = self.browsed()
        self.hmi.call('browser', 'setBrowseMedia(%d, %d)' % (device, medium), 'updateBrowseMedia')
        self.hmi.send('browser', 'setBrowseMode(%d)' % (1 if database else 0))
        return self.wait_folder()

    def wait_folder(self, failure='the medium has no list to browse (yet)'):
        """The browse folder and the list size that answer a change; no
        folder ends the command with FAILURE."""
        folder, state = self.hmi.wait('browser', 'updateBrowseFolder')
        size = self.hmi.wait('browser', 'updateListSize')[0]
        if state != STATE_VALID:
            raise HmiError(failure)
        self.folder = folder or []
        return self.folder, size

    def change(self, path):
        """Opens the list of the last entry of PATH; a list the unit could
        not read (a media server that failed to answer) is no list."""
        self.hmi.send('browser', 'changeFolder([%s])' % ', '.join(entry_literal(e) for e in path))
        return self.wait_folder('the list could not be read')

    def pages(self, size):
        """The entries of the list opened last, a page at a time as the unit
        answers them; fewer than SIZE when the unit answers no more."""
        start = 0
        while start < size:
            got = self.window(start, min(PAGE, size - start))
            if not got:
                return
            yield got
            start += len(got)

    def window(self, start, count):
        """At most COUNT entries of the list opened last from START, as the
        unit answers them; an answer from another start (to a request whose
        wait ran out before) is passed over."""
        self.hmi.send('browser', 'requestList(0, 0, %d, %d)' % (start, count))
        while True:
            got, first = self.hmi.wait('browser', 'responseList')[:2]
            if first == start:
                return got or []

    def entries(self, size):
        return [entry for page in self.pages(size) for entry in page]

    def entry(self, index):
        got = self.window(index, 1)
        if not got:
            raise HmiError('no entry %d' % index)
        return got[0]

    def walk(self, path):
        """Opens the list at PATH; returns (browse folder, list size). On
        the network PATH starts at the list of media servers (empty PATH)."""
        parts = [p for p in path.split('/') if p]
        self.medium = None
        if self.on_network():
            folder, size = self.folders()
        elif not parts:
            raise HmiError('empty path')
        elif parts[0].lower() == 'folders':
            parts.pop(0)
            folder, size = self.folders()
        elif parts[0].lower() in CATEGORIES or parts[0].isdigit():
            head = parts.pop(0).lower()
            folder, size = self.open(True)
            index = CATEGORIES.index(head) if head in CATEGORIES else int(head)
            folder, size = self.change(folder + [self.pick(self.entries(size), str(index))])
        else:
            raise HmiError('unknown category %s (one of %s, folders)' % (parts[0], ', '.join(CATEGORIES)))
        for part in parts:
            folder, size = self.change(folder + [self.pick(self.entries(size), part)])
        return folder, size

    def folders(self):
        """The top of the medium's folders: on the network the media
        servers."""
        self.open(False)
        self.hmi.send('browser', 'changeFolder([])')
        return self.wait_folder()

    def pick(self, entries, part):
        if part.isdigit():
            if int(part) >= len(entries):
                raise HmiError('no entry %s: the list holds %d' % (part, len(entries)))
            entry = entries[int(part)]
        else:
            index = named(entries, part)
            if index is None:
                raise HmiError('no entry named %s' % part)
            entry = entries[index]
        if entry[3] not in CONTAINER_TYPES and not self.at_servers():
            raise HmiError('%s is not a list' % part)
        return entry


def named(entries, name):
    """The index of the first entry called NAME as ls shows it, or by the
    name or title the unit sent; None when there is none."""
    return next((i for i, e in enumerate(entries) if name in (entry_text(e), e[1], e[2])), None)


def label(text):
    """A text as an HMI shows it: a text key in English, a key it does not
    know as the key itself, any other text as it is."""
    text = text or ''
    if text.startswith(KEY_PREFIX):
        return LABELS.get(text[len(KEY_PREFIX):], text)
    return text


def entry_text(entry):
    """An entry's title (else its name), translated when the entry says it
    is a text key."""
    text = entry[2] or entry[1] or ''
    return label(text) if entry[5] & TEXT_KEY else text


def entry_name(entry, server=False):
    """An entry as ls shows it, a list ending in "/". A media server shows
    its name (its title is the server's version) and is a list."""
    if server:
        return (entry[1] or '') + '/'
    return entry_text(entry) + ('/' if entry[3] in CONTAINER_TYPES else '')


def cmd_ls(hmi, args):
    if args:
        expect(args, 1)
    browser = Browser(hmi)
    if not args and not browser.on_network():
        for index, name in enumerate(ROOT_LABELS):
            print('%d %s/' % (index, name))
        return
    _, size = browser.walk(args[0] if args else '')
    # Printed a page at a time: what came stays printed when a later page
    # fails or the command's time runs out.
    listed = 0
    try:
        for page in browser.pages(size):
            hmi.show('%d %s' % (listed + i, browser.name(entry)) for i, entry in enumerate(page))
            listed += len(page)
    except Expired:
        raise HmiError('listed %d of %d entries within %g s' % (listed, size, hmi.timeout))


def cmd_play(hmi, args):
    expect(args, 1)
    browser = Browser(hmi)
    target = args[0]
    if target.isdigit():
        # Browser 0 still shows the list that ls opened last.
        folder = hmi.call('browser', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(4)', 'updateBrowseFolder')[0] or []
        size = hmi.call('browser', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(5)', 'updateListSize')[0]
        browser.folder = folder
        if not folder:
            raise HmiError('no list open: give a PATH or run ls first')
        index = int(target)
        if index >= size:
            raise HmiError('no entry %d: the list holds %d' % (index, size))
    else:
        parent, _, last = target.rstrip('/').rpartition('/')
        if not parent:
            raise HmiError('give PATH as %s/.../ENTRY' % ('SERVER' if browser.on_network() else 'CATEGORY'))
        _, size = browser.walk(parent)
        entries = browser.entries(size)
        index = int(last) if last.isdigit() else named(entries, last)
        if index is None or index >= len(entries):
            raise HmiError('no entry %s' % last)
    entry = browser.entry(index)
    play_entry(hmi, entry)
    await_entry(hmi, entry, browser.name(entry))
    print('playing %s' % browser.name(entry))


def play_entry(hmi, entry):
    """Plays ENTRY of the list browser 0 shows, with that list as the range.
    The list's medium becomes the active one only when no source is: a
    list of another medium than the active one is refused."""
    medium = hmi.call('browser', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(3)', 'updateBrowseMedia')
    device, medium_id = active(hmi)
    if not device:
        hmi.call('player', 'setActiveMedia(%d, %d, 0)' % (medium[0], medium[1]), 'updateActiveMedia')
    elif (with_lists(device), medium_id) != (medium[0], medium[1]):
        raise HmiError('the list shown last is of %s, not of the active source %s' %
                       (DEVICES.get(medium[0], '?'), DEVICES[device]))
    hmi.call('browser', 'addSelection(True, 1, 0, 0, False)', 'selectionResult')
    result = hmi.call('player', 'setPlaySelection(0, %d, False)' % entry[0], 'responseSetPlaySelection')
    if result[1] != 0:
        raise HmiError('the player refused the selection')


def await_entry(hmi, entry, name):
    """Waits, after the player took ENTRY as its selection, until the unit
    plays it: a track that plays (the medium reports its length or a
    position in it) and is the entry, by its id or, in a list of the
    database, whose ids are not the medium's, by the name or title of its
    details. A list (folder, album, ...) plays once any track of it does.
    The unit's answers that it did not: its error state, a track error on
    the entry, another track playing first (the entry was passed over)."""
    deadline = hmi.bound()
    while True:
        event = hmi.next_event(deadline)
        if event is None:
            raise Expired('%s did not start within %g s' % (name, hmi.timeout))
        got_interface, got_name, values = event
        if got_interface != 'player':
            continue
        if got_name == 'updatePlaybackState' and values[0] == STATE_ERROR:
            raise HmiError('%s did not play (state: %s)' % (name, STATES[STATE_ERROR]))
        if got_name != 'updatePlayPosition' or not values[0]:
            continue
        track, at, length, state = values
        if state != STATE_VALID:
            # The unit reports a track that failed as one without a position.
            if entry[3] not in CONTAINER_TYPES:
                raise HmiError('%s did not play (the unit reported a track error)' % name)
            continue
        # A length of 0 signs off a track asked for that the medium passed
        # over; 1 ms at 0 is a track that has not started yet.
        if length <= 1 and at <= 0:
            continue
        if entry[3] in CONTAINER_TYPES or track == entry[0]:
            return
        try:
            info = hmi.call('player', 'requestDetailInfo(%d)' % track, 'responseDetailInfo')[0]
        except HmiError:
            # The track changed while its details were asked for.
            continue
        if info and ((info[1] and info[1] == entry[1]) or (info[3] and info[3] == entry[2])):
            return
        raise HmiError('%s did not play (the unit plays %s)' %
                       (name, label(info[3] or info[1]) if info and (info[3] or info[1]) else 'another track'))


# ---- the player ---------------------------------------------------------------

def clock(ms):
    seconds = max(ms, 0) // 1000
    return '%d:%02d' % (seconds // 60, seconds % 60)


def position(hmi):
    """(entry id, position ms, length ms) of the current track, or None."""
    values = hmi.call('player', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(11)', 'updatePlayPosition')
    return tuple(values[:3]) if values[3] == STATE_VALID and values[0] else None


def source_text(device, medium):
    """The active medium as status shows it: "usb1 medium 0x600", or "none"."""
    return '%s medium 0x%x' % (DEVICES.get(device, '?'), medium) if device else 'none'


def cmd_status(hmi, args):
    expect(args, 0)
    device, medium = active(hmi)
    state = hmi.call('player', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(7)', 'updatePlaybackState')[0]
    mode, mode_state = hmi.call('player', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(6)', 'updatePlaybackMode')
    print('source: %s' % source_text(device, medium))
    print('state: %s' % STATES.get(state, str(state)))
    current = position(hmi)
    if current:
        # The player answers details of the track that plays; of a track
        # only made ready it answers once the track starts.
        if state in PLAYING_STATES:
            info = hmi.call('player', 'requestDetailInfo(%d)' % current[0], 'responseDetailInfo')[0]
            if info:
                print('track: %s - %s - %s' % (label(info[3] or info[1]), label(info[10]), label(info[9])))
        print('time: %s/%s' % (clock(current[1]), clock(current[2])))
    print('mode: %s' % (MODE_NAMES.get(mode, str(mode)) if mode_state == STATE_VALID else 'none'))


def simple(request):
    def command(hmi, args):
        expect(args, 0)
        hmi.settle('player', request)
    return command


def cmd_seek(hmi, args):
    expect(args, 1)
    try:
        seconds = float(args[0])
    except ValueError:
        raise HmiError('SECONDS is a number, not %s' % args[0])
    current = position(hmi)
    if not current:
        raise HmiError('no track plays')
    if seconds < 0 or (current[2] > 0 and seconds * 1000 >= current[2]):
        raise HmiError('%s s lies outside the track (0 to %s)' % (args[0], clock(current[2])))
    hmi.settle('player', 'setEntry(%d, %d)' % (current[0], int(seconds * 1000)))


def cmd_mode(hmi, args):
    expect(args, 1)
    if args[0] not in MODES:
        raise HmiError('unknown mode %s (repeat, shuffle or normal)' % args[0])
    hmi.send('player', 'setPlaybackMode(%d)' % MODES[args[0]])
    mode, state = hmi.wait('player', 'updatePlaybackMode')
    if state != STATE_VALID:
        raise HmiError('no medium plays')
    print('mode: %s' % MODE_NAMES.get(mode, str(mode)))


def cmd_source(hmi, args):
    expect(args, 1)
    medium = medium_of(hmi, device_id(args[0]))
    values = hmi.call('player', 'setActiveMedia(%d, %d, 0)' % (medium[0], medium[1]), 'updateActiveMedia')
    print('source: %s medium 0x%x' % (DEVICES[values[0]], values[1]))


def cmd_eject(hmi, args):
    expect(args, 1)
    medium = medium_of(hmi, device_id(args[0]))
    hmi.settle('base', 'ejectMedium(%d, %d)' % (medium[0], medium[1]))


# ---- start-up ----------------------------------------------------------------

def checked_language(text):
    if not LANGUAGE.match(text):
        raise HmiError('%s is not a language such as en_US' % text)
    return text


def set_language(hmi, language):
    """Sends the language until the media process confirms it (its
    preferred-language attribute with that text)."""
    deadline = hmi.bound()
    while True:
        hmi.send('base', 'setPreferredLanguage(%r)' % language)
        resend = min(deadline, time.monotonic() + LANGUAGE_RESEND_S)
        while True:
            event = hmi.next_event(resend)
            if event is None:
                break
            got_interface, name, values = event
            if got_interface == 'base' and name == 'asyncException':
                raise HmiError(refusal(values))
            if got_interface == 'base' and name == 'updatePreferredLanguage' and values[0] == language:
                return
        if time.monotonic() >= deadline:
            raise HmiError('the media process did not take the language %s within %g s' % (language, hmi.timeout))


def cmd_language(hmi, args):
    if len(args) > 1:
        raise HmiError('takes at most 1 argument')
    if args:
        set_language(hmi, checked_language(args[0]))
        print('language: %s' % args[0])
        return
    language, state = hmi.call('base', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(2)', 'updatePreferredLanguage')
    print('language: %s' % (language if state == STATE_VALID and language else 'none'))


def read_note(path):
    """The "key: value" lines of the HMI's note; empty when there is none."""
    try:
        with open(path, errors='replace') as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return {}
    except OSError as e:
        raise HmiError('cannot read %s: %s' % (path, e.strerror))
    note = {}
    for line in lines:
        key, sep, value = line.partition(': ')
        if sep and key not in note:
            note[key] = value.strip()
    return note


def wait_listed(hmi, device, wanted=lambda medium: True, what='listed'):
    """The media list entry of DEVICE's medium for which `wanted` holds,
    from the list asked for now or from the first update naming one. The
    media process sends the updates once the HMI has asked for the device
    list and the media list."""
    deadline = hmi.bound()
    hmi.send('base', 'HMI_UPDATE_DATA([4, 3])')
    while True:
        event = hmi.next_event(deadline)
        if event is None:
            raise HmiError('no medium of %s %s within %g s' % (DEVICES[device], what, hmi.timeout))
        got_interface, name, values = event
        if got_interface == 'base' and name == 'updateMediaList':
            for medium in present(values[0] or []):
                if medium[0] == device and wanted(medium):
                    return medium


def browsable(medium):
    """Whether a medium's lists can be browsed, or will not get more: its
    database is there or full, or it is no file medium (a disc's lists do
    not wait for a database)."""
    return medium[2] not in FILE_MEDIUM_TYPES or bool(medium[6] & (DB_AVAILABLE | DB_FULL))


def cmd_wait_lists(hmi, args):
    expect(args, 1)
    device = device_id(args[0])
    medium = wait_listed(hmi, device, browsable, 'with lists to browse')
    print('lists: %s medium 0x%x' % (DEVICES[device], medium[1]))


def cmd_startup(hmi, args):
    if len(args) not in (1, 2):
        raise HmiError('takes DEVICE and an optional NOTE')
    device = device_id(args[0])
    note = read_note(args[1]) if len(args) == 2 else {}
    language = note.get('language', 'none')
    if not LANGUAGE.match(language):
        language = DEFAULT_LANGUAGE
    set_language(hmi, language)
    print('language: %s' % language, flush=True)
    medium = wait_listed(hmi, device)
    print('listed: %s medium 0x%x' % (DEVICES[device], medium[1]), flush=True)
    source = note.get('source', '').split(' ')[0]
    if source in ('', 'none'):
        return
    try:
        cmd_source(hmi, [source])
    except HmiError as e:
        raise HmiError('the last source %s is not there again (%s)' % (source, e))
    sys.stdout.flush()
    if note.get('state') == 'playing':
        try:
            hmi.settle('player', 'resume()')
            await_play(hmi)
        except HmiError as e:
            raise HmiError('%s did not play again (%s)' % (source, e))
        print('state: playing')


def await_play(hmi):
    """Waits until the player plays a track: a resume is taken at once and
    the player says playing before its medium gave a track, so a medium that
    gives none (emptied meanwhile) only then ends in its error state. An
    answer may be an update sent before the resume (the source's "not
    ready", then "ready"): only the error state ends the wait early."""
    while True:
        state = hmi.call('player', 'HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(7)', 'updatePlaybackState')[0]
        if state == STATE_ERROR:
            raise HmiError('state: %s' % STATES[state])
        if state in PLAYING_STATES and position(hmi):
            return
        if time.monotonic() + AWAIT_PLAY_POLL_S >= hmi.bound():
            raise Expired('no track within %g s (state: %s)' % (hmi.timeout, STATES.get(state, str(state))))
        time.sleep(AWAIT_PLAY_POLL_S)


# ---- covers -------------------------------------------------------------------

def picture_id(cover):
    """The picture channel's id of a cover id that the player answers:
    "COVER#", an optional "H#...#" header (the picture's size), then
    "MEDIA#" and the channel's own id (F#, N# or D#), "RANGE#OFF:LEN#PATH"
    (a picture stored plainly inside the file: the range step of an F# id)
    or the path of a picture file (the whole file as an F# id)."""
    rest = cover[len('COVER#'):] if cover.startswith('COVER#') else cover
    if rest.startswith('H#') and rest.find('#', 3) >= 0:
        rest = rest[rest.find('#', 3) + 1:]
    if rest.startswith('MEDIA#'):
        return rest[len('MEDIA#'):]
    if rest.startswith('RANGE#'):
        span, sep, path = rest[len('RANGE#'):].partition('#')
        offset, colon, length = span.partition(':')
        if not sep or not colon:
            raise HmiError('cannot read the cover id %s' % cover)
        return 'F#r:%s:%s:|%s' % (offset, length, path)
    return 'F#|' + rest


def picture_server():
    """The picture server's stand-in among the unit's programs."""
    places = [os.environ.get('QRN_BIN')]
    root = os.environ.get('QRN_ROOT')
    if root and os.path.exists(os.path.join(root, 'unit', 'bin')):
        with open(os.path.join(root, 'unit', 'bin')) as f:
            places.append(f.read().strip())
    places.append(os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', '..', 'build', 'bin'))
    for place in places:
        if place and os.access(os.path.join(place, 'qrn-picserver'), os.X_OK):
            return os.path.join(place, 'qrn-picserver')
    raise HmiError('no qrn-picserver: set QRN_BIN to the build\'s bin folder')


def cmd_cover(hmi, args):
    expect(args, 1)
    if not os.environ.get('QRN_ROOT'):
        raise HmiError('set QRN_ROOT to the unit\'s folder: the picture channel is local to it')
    current = position(hmi)
    if not current:
        raise HmiError('no track plays')
    entry, locator = hmi.call('player', 'requestCoverArt(%d)' % current[0], 'responseCoverArt')
    if entry != current[0]:
        raise HmiError('the track changed while its cover was asked for')
    if not locator or not locator[1]:
        raise HmiError('the current track has no cover')
    ident = picture_id(locator[1])
    try:
        open(args[0], 'wb').close()
    except OSError as e:
        raise HmiError('cannot write %s: %s' % (args[0], e.strerror))
    # The fetch has what is left of the command's time; the kill a second
    # later only ends a fetch that overran its own wait.
    left = max(hmi.bound() - time.monotonic(), 0.001)
    try:
        fetched = subprocess.run([picture_server(), '--timeout-ms', str(max(int(left * 1000), 1)), 'fetch', ident,
                                  args[0]], stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                                 timeout=left + 1)
    except subprocess.TimeoutExpired:
        raise HmiError('the picture channel did not answer within %g s' % hmi.timeout)
    lines = fetched.stdout.splitlines()
    if fetched.returncode == 0:
        return
    if 'no reply' in lines:
        raise HmiError('the media process\'s picture channel did not answer (is QRN_ROOT the unit\'s folder?)')
    if lines and lines[0].endswith(' 0'):
        raise HmiError('the media process has no picture %s' % ident)
    reason = fetched.stderr.strip().splitlines() or ['exit %d' % fetched.returncode]
    raise HmiError('qrn-picserver failed: %s' % reason[-1])


def expect(args, count):
    if len(args) != count:
        raise HmiError('takes %d argument%s' % (count, '' if count == 1 else 's'))


COMMANDS = {
    'status': cmd_status, 'devices': cmd_devices, 'ls': cmd_ls, 'play': cmd_play,
    'next': simple('skip(0, 1)'), 'prev': simple('skip(1, 1)'), 'pause': simple('pause()'),
    'resume': simple('resume()'), 'seek': cmd_seek, 'mode': cmd_mode, 'source': cmd_source,
    'eject': cmd_eject, 'cover': cmd_cover, 'language': cmd_language, 'startup': cmd_startup,
    'wait-lists': cmd_wait_lists,
}


def full_screen(address, timeout):
    if not sys.stdin.isatty() or not sys.stdout.isatty():
        sys.stderr.write('qrn-hmi: the full-screen view needs a terminal; give a command for scripts\n')
        return 2
    try:
        hmi = Hmi(manager_address(address), timeout, command=False)
    except (HmiError, WireError) as e:
        sys.stderr.write('qrn-hmi: %s\n' % e)
        return 1
    import hmiview
    return hmiview.main(sys.modules[__name__], hmi)


def output_closed():
    """Whether nobody reads standard output any more (the end of a pipe
    whose reader has gone, as after `| head`)."""
    poller = select.poll()
    poller.register(sys.stdout.fileno(), select.POLLOUT)
    return any(events & select.POLLERR for _, events in poller.poll(0))


def end_as_closed_output():
    """Ends as a command-line tool ends when its reader has gone: quietly,
    by SIGPIPE (status 141 in the shell). Python ignores SIGPIPE and raises
    instead, so the signal is given its default action and sent again."""
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGPIPE)
    # Not reached; should the signal be blocked, exit as if it came.
    os._exit(128 + signal.SIGPIPE)


def seconds(text):
    """The seconds of --timeout; None for a text that is no such number."""
    try:
        value = float(text)
    except ValueError:
        return None
    return value if 0 < value <= MAX_TIMEOUT_S else None


def main(argv):
    if argv[:1] in (['--help'], ['-h']):
        try:
            sys.stdout.write(__doc__)
            sys.stdout.flush()
        except BrokenPipeError:
            end_as_closed_output()
        return 0
    address, timeout = None, 20.0
    while argv and argv[0] in ('--commgr', '--timeout') and len(argv) > 1:
        if argv[0] == '--commgr':
            address = argv[1]
        else:
            timeout = seconds(argv[1])
            if timeout is None:
                sys.stderr.write('qrn-hmi: --timeout takes a number of seconds above 0 and up to %d, not %s\n' %
                                 (MAX_TIMEOUT_S, argv[1]))
                return 2
        argv = argv[2:]
    if not argv:
        return full_screen(address, timeout)
    if argv[0] not in COMMANDS:
        sys.stderr.write(__doc__)
        return 2
    try:
        hmi = Hmi(manager_address(address), timeout)
        COMMANDS[argv[0]](hmi, argv[1:])
        # Written here, so that a reader gone away shows below, not at exit.
        sys.stdout.flush()
    except (HmiError, WireError) as e:
        sys.stderr.write('qrn-hmi: %s: %s\n' % (argv[0], e))
        return 1
    except BrokenPipeError:
        if not output_closed():
            raise
        end_as_closed_output()
    return 0
