"""The full-screen view of qrn-hmi (python3 curses): what plays, with a
progress bar; the browsed medium's lists to move through and play from; the
import of each medium as a bar; and keys for the player. qrn-hmi runs it
when it is given no command, with its own connection, browser and player
requests (passed in as the module `cli`).

The lists follow the active source: a medium's categories, on the network
source its media servers and their folders, on a source without lists
(AUX) none; with no source active, the first medium's categories.

It draws again whenever events come from the manager (the player's
position, state, mode and active medium, the media list, the answers to its
own requests) or a key is pressed; it never asks the unit on a timer. It
asks for the player's mode, state and position when it starts and whenever
the active medium changes, as `qrn-hmi status` does.

A list's entries are asked for a page at a time, only the pages of the rows
on the screen, one page between two looks at the keys: a list of thousands
of titles, or one that never ends (a media server claiming 4294967295),
shows its first rows at once, and every key is taken while it fills.
"""
import collections
import curses
import select
import signal
import sys
import time

HELP = ('Up/Down move  Enter play/open  Left back  p pause/resume  n next  b previous  '
        'm mode  s source  q quit')
# The player's modes as 'm' steps through them, and where each mode the
# player reports stands in that cycle.
MODE_CYCLE = ['normal', 'repeat', 'shuffle']
MODE_STEP = {23: 'normal', 24: 'normal', 25: 'normal', 26: 'repeat', 42: 'shuffle', 43: 'shuffle',
             44: 'shuffle', 45: 'shuffle', 59: 'shuffle'}
# Medium types: mounting (loading, reload) and a file medium that is indexed.
LOADING_TYPES = {12, 13}
FILE_TYPE = 7
# Status bits of a medium: its database can be used; both database
# readiness bits (tags and covers read as well).
DB_AVAILABLE = 0x20000
DB_COMPLETE = 0x8
IMPORT_STEPS = [(0, 'mounting'), (1, 'reading folders'), (2, 'reading tags and covers'), (3, 'indexed')]
DETAIL_REQUEST = 1019
# The player's attributes the view shows: mode, state and position (the
# active medium, 8, is asked for on its own).
PLAYER_ATTRIBUTES = [6, 7, 11]
# The entries a list asks for at a time.
PAGE = 100
# The pages a list keeps, the one used longest ago dropped first: a list
# that never ends is scrolled through without the view's memory growing.
KEPT_PAGES = 20


def bar(width, done, total):
    width = max(width, 3)
    filled = 0 if total <= 0 else min(width - 2, int((width - 2) * done / total))
    return '[' + '#' * filled + '-' * (width - 2 - filled) + ']'


def import_step(medium):
    """(step 0-3, text) of a medium's import, from its type and status bits."""
    if medium[2] in LOADING_TYPES:
        return IMPORT_STEPS[0]
    if medium[6] & DB_COMPLETE:
        return IMPORT_STEPS[3]
    if medium[6] & DB_AVAILABLE:
        return IMPORT_STEPS[2]
    return IMPORT_STEPS[1]


class Frame:
    """One list on the screen: the browser path that opens it (None for the
    categories), the size the unit reported, the pages of entries fetched
    so far and the cursor. The network's list of media servers shows their
    names, each a list."""

    def __init__(self, title, folder, size, servers=False, labels=None):
        self.title = title
        self.folder = folder
        self.servers = servers
        # Page number -> the entries of the page that came so far; the page
        # used last at the end.
        self.pages = collections.OrderedDict()
        # Pages whose fetch failed, not asked for again before the next key.
        self.failed = set()
        self.cursor = 0
        self.top = 0
        self.reset(size)
        if labels:
            self.pages[0] = list(labels)

    def reset(self, size):
        """Forgets the entries: the list now holds SIZE."""
        self.size = size
        self.pages.clear()
        self.failed.clear()
        self.cursor = min(self.cursor, max(size - 1, 0))

    def entry(self, index):
        """The entry at INDEX, or None while it is not fetched."""
        number = index // PAGE
        page = self.pages.get(number)
        if page is None or index - number * PAGE >= len(page):
            return None
        self.pages.move_to_end(number)
        return page[index - number * PAGE]

    def name(self, cli, index):
        entry = self.entry(index)
        if entry is None:
            return ''
        return entry + '/' if self.folder is None else cli.entry_name(entry, self.servers)

    def missing(self, first, count):
        """The first index from FIRST on, of COUNT, whose entry is to be
        fetched; None when there is none."""
        for index in range(first, min(first + count, self.size)):
            if self.entry(index) is None and index // PAGE not in self.failed:
                return index
        return None

    def request(self, index):
        """(start, count) that asks for what is missing of INDEX's page."""
        number = index // PAGE
        start = number * PAGE + len(self.pages.get(number, []))
        return start, min((number + 1) * PAGE, self.size) - start

    def take(self, start, entries):
        """Keeps the entries answered from START; none says that the list
        ends there (a server claimed more than it holds)."""
        if not entries:
            self.size = start
            self.cursor = min(self.cursor, max(start - 1, 0))
            return
        number = start // PAGE
        page = self.pages.setdefault(number, [])
        if start != number * PAGE + len(page):
            return
        page.extend(entries[:(number + 1) * PAGE - start])
        self.pages.move_to_end(number)
        while len(self.pages) > KEPT_PAGES:
            self.pages.popitem(last=False)


class View:
    def __init__(self, cli, hmi, screen):
        self.cli = cli
        self.hmi = hmi
        self.screen = screen
        self.browser = cli.Browser(hmi)
        self.frames = [self.categories()]
        # The active medium changed: the lists may have to follow it.
        self.source_changed = False
        self.active = (0, 0)
        self.state = 0
        self.mode = None
        self.position = None
        self.details_for = None
        self.track = ''
        self.media = []
        self.steps = {}
        self.message = ''
        self.quit = False

    # ---- events -------------------------------------------------------------

    def apply(self, interface, name, values):
        cli = self.cli
        if name == 'asyncException':
            # A track only made ready, or between two plays, has no details
            # yet: asked again with the next event.
            if values[2] == DETAIL_REQUEST:
                self.details_for = None
            else:
                self.message = cli.refusal(values)
        elif interface == 'player':
            if name == 'updateActiveMedia':
                self.active_changed((values[0], values[1]))
            elif name == 'updatePlaybackState' and values[1] == cli.STATE_VALID:
                self.state = values[0]
            elif name == 'updatePlaybackMode':
                self.mode = values[0] if values[1] == cli.STATE_VALID else None
            elif name == 'updatePlayPosition':
                self.position = tuple(values[:3]) if values[3] == cli.STATE_VALID and values[0] else None
            elif name == 'responseDetailInfo' and values[0] and self.position and values[0][0] == self.position[0]:
                info = values[0]
                self.track = '%s - %s - %s' % (cli.label(info[3] or info[1]), cli.label(info[10]),
                                               cli.label(info[9]))
        elif interface == 'browser' and name == 'updateBrowseFolder':
            # Browser 0 shows another list (also when another HMI client
            # changed it): a page is asked for in the list it belongs to.
            self.browser.folder = (values[0] or []) if values[1] == cli.STATE_VALID else None
        elif interface == 'base' and name == 'updateMediaList':
            self.media = cli.present(values[0] or [])
            self.imports_changed()

    def ask_player(self):
        """Asks for what the view shows of the player, as `status` does:
        the player sends its mode only when it changes, so a medium made
        active by another request would be shown without one."""
        self.hmi.send('player', 'HMI_UPDATE_DATA([%s])' % ', '.join(str(a) for a in PLAYER_ATTRIBUTES))

    def active_changed(self, active):
        if active != self.active:
            self.active = active
            self.source_changed = True
            self.ask_player()

    def follow_source(self):
        """Shows the lists of the active source from their top, unless the
        lists shown are of that medium already (or no source is active: a
        play from the first medium's lists makes it active)."""
        cli = self.cli
        device = self.active[0]
        if not device or self.browser.medium == self.active:
            return
        self.browser = cli.Browser(self.hmi)
        self.message = ''
        if device == cli.NET:
            self.frames = [Frame('network', None, 0)]
            try:
                folder, size = self.browser.walk('')
                self.frames = [Frame('network', folder, size, True)]
                self.first_rows(self.frames[0])
            except (cli.HmiError, cli.WireError) as e:
                self.message = str(e)
        elif device in cli.BROWSABLE:
            self.frames = [self.categories()]
        else:
            self.frames = [Frame(cli.DEVICES.get(device, '?'), None, 0)]
            self.message = 'the active source %s has no lists to browse' % cli.DEVICES.get(device, device)

    def categories(self):
        return Frame('media', None, len(self.cli.ROOT_LABELS), labels=self.cli.ROOT_LABELS)

    def imports_changed(self):
        """Opens the shown list again when the browsed medium's import moved
        on a step (its lists grow or become available)."""
        steps = {m[1]: import_step(m)[0] for m in self.media if m[2] == FILE_TYPE or m[2] in LOADING_TYPES}
        moved = any(self.steps.get(medium) not in (None, step) for medium, step in steps.items())
        self.steps = steps
        if moved and self.frames[-1].folder is not None:
            self.reopen(self.frames[-1])

    def want_details(self):
        """Asks for the details of a track that plays and has none shown."""
        if not self.position:
            self.track = ''
            self.details_for = None
            return
        if self.position[0] != self.details_for and self.state in self.cli.PLAYING_STATES:
            self.details_for = self.position[0]
            self.track = ''
            self.hmi.send('player', 'requestDetailInfo(%d)' % self.position[0])

    def drain(self):
        while self.hmi.events:
            self.apply(*self.hmi.events.pop(0))
            if self.source_changed:
                self.source_changed = False
                self.follow_source()
        self.want_details()

    def receive(self, readable):
        """Takes the events the connection holds: whole ones it read before
        (while waiting for an answer), then what the socket has when it is
        readable."""
        conn = self.hmi.conn
        deadline = time.monotonic() + (0.05 if readable else 0)
        while True:
            payload = conn.receive(deadline)
            if payload is None:
                return
            try:
                interface, _, name, values = self.cli.decode_parts(payload)
                self.hmi.events.append((interface, name, values))
            except self.cli.WireError:
                pass
            deadline = time.monotonic()

    # ---- keys ---------------------------------------------------------------

    def key(self, k):
        frame = self.frames[-1]
        # A page that failed is asked for again once the person acts.
        frame.failed.clear()
        if k in (ord('q'), ord('Q')):
            self.quit = True
        elif k in (curses.KEY_UP, ord('k')):
            frame.cursor = max(0, frame.cursor - 1)
        elif k in (curses.KEY_DOWN, ord('j')):
            frame.cursor = max(0, min(frame.size - 1, frame.cursor + 1))
        elif k == curses.KEY_PPAGE:
            frame.cursor = max(0, frame.cursor - self.rows())
        elif k == curses.KEY_NPAGE:
            frame.cursor = max(0, min(frame.size - 1, frame.cursor + self.rows()))
        elif k in (10, 13, curses.KEY_ENTER, curses.KEY_RIGHT):
            self.enter(frame)
        elif k in (curses.KEY_LEFT, curses.KEY_BACKSPACE, 127, 8):
            if len(self.frames) > 1:
                self.frames.pop()
        elif k in (ord('p'), ord(' ')):
            self.hmi.send('player', 'pause()' if self.state == 3 else 'resume()')
        elif k == ord('n'):
            self.hmi.send('player', 'skip(0, 1)')
        elif k == ord('b'):
            self.hmi.send('player', 'skip(1, 1)')
        elif k == ord('m'):
            self.next_mode()
        elif k == ord('s'):
            self.next_source()

    def enter(self, frame):
        if not frame.size:
            return
        self.message = ''
        try:
            entry = self.fetched(frame, frame.cursor)
            if entry is None:
                return
            if frame.folder is None:
                folder, size = self.browser.walk(entry)
                self.open(Frame(entry, folder, size))
                return
            if entry[3] in self.cli.CONTAINER_TYPES or frame.servers:
                folder, size = self.browser.change(frame.folder + [entry])
                title = frame.title + '/' + frame.name(self.cli, frame.cursor).rstrip('/')
                self.open(Frame(title, folder, size))
                return
            # Browser 0 may show another list by now (another HMI client).
            self.browser.change(frame.folder)
            self.cli.play_entry(self.hmi, entry)
            self.message = 'playing %s' % self.cli.entry_name(entry)
        except (self.cli.HmiError, self.cli.WireError) as e:
            self.message = str(e)

    def open(self, frame):
        """Shows a list once its first rows came; one whose first page
        failed is not shown, the failure is."""
        self.first_rows(frame)
        if not frame.failed:
            self.frames.append(frame)

    def first_rows(self, frame):
        index = frame.missing(0, self.rows())
        if index is not None:
            self.fetch(frame, index)

    def fetched(self, frame, index):
        """The entry at INDEX, fetched first when it is not yet."""
        if frame.entry(index) is None:
            self.fetch(frame, index)
        return frame.entry(index)

    def fetch(self, frame, index):
        """Asks for what is missing of INDEX's page, in the list browser 0
        shows again first when it shows another; a failure is shown, and
        the page is not asked for again before the next key."""
        try:
            if self.browser.folder != frame.folder:
                _, size = self.browser.change(frame.folder)
                if size != frame.size:
                    # The list changed meanwhile (an import went on).
                    frame.reset(size)
                    return
            start, count = frame.request(index)
            frame.take(start, self.browser.window(start, count))
        except (self.cli.HmiError, self.cli.WireError) as e:
            frame.failed.add(index // PAGE)
            self.message = str(e)

    def wanted(self):
        """(frame, index) of a row on the screen still to be fetched, or
        None."""
        frame = self.frames[-1]
        index = frame.missing(frame.top, self.rows())
        return None if index is None else (frame, index)

    def reopen(self, frame):
        try:
            _, size = self.browser.change(frame.folder)
            frame.reset(size)
        except (self.cli.HmiError, self.cli.WireError) as e:
            self.message = str(e)

    def next_mode(self):
        if self.mode is None:
            self.message = 'no medium plays: no mode to change'
            return
        step = MODE_STEP.get(self.mode, 'shuffle')
        following = MODE_CYCLE[(MODE_CYCLE.index(step) + 1) % len(MODE_CYCLE)]
        self.hmi.send('player', 'setPlaybackMode(%d)' % self.cli.MODES[following])

    def next_source(self):
        media = [(m[0], m[1]) for m in self.media]
        if not media:
            self.message = 'no medium to play'
            return
        index = media.index(self.active) + 1 if self.active in media else 0
        device, medium = media[index % len(media)]
        self.hmi.send('player', 'setActiveMedia(%d, %d, 0)' % (device, medium))

    # ---- drawing ------------------------------------------------------------

    def rows(self):
        height, _ = self.screen.getmaxyx()
        return max(height - 7, 1)

    def put(self, y, text, attr=0):
        height, width = self.screen.getmaxyx()
        if 0 <= y < height:
            try:
                self.screen.addnstr(y, 0, text.ljust(width), width - 1 if y == height - 1 else width, attr)
            except curses.error:
                pass

    def draw(self):
        cli = self.cli
        self.screen.erase()
        _, width = self.screen.getmaxyx()
        device, medium = self.active
        source = '%s medium 0x%x' % (cli.DEVICES.get(device, '?'), medium) if device else 'none'
        mode = cli.MODE_NAMES.get(self.mode, str(self.mode)) if self.mode is not None else 'none'
        self.put(0, 'source: %s   state: %s   mode: %s' % (source, cli.STATES.get(self.state, str(self.state)),
                                                             mode), curses.A_BOLD)
        self.put(1, self.track or '-')
        if self.position:
            times = ' %s/%s' % (cli.clock(self.position[1]), cli.clock(self.position[2]))
            self.put(2, bar(width - len(times) - 1, self.position[1], self.position[2]) + times)
        else:
            self.put(2, bar(width - 10, 0, 1) + ' -:--/-:--')
        self.put(3, self.import_line(width))
        frame = self.frames[-1]
        self.put(4, '== %s (%d) ' % (frame.title, frame.size) + '=' * width, curses.A_BOLD)
        rows = self.rows()
        frame.top = min(max(frame.top, frame.cursor - rows + 1), frame.cursor) if frame.size else 0
        for row in range(rows):
            index = frame.top + row
            if index >= frame.size:
                break
            name = frame.name(cli, index)
            mark = '>' if index == frame.cursor else ' '
            self.put(5 + row, '%s%3d %s' % (mark, index, name), curses.A_REVERSE if index == frame.cursor else 0)
        height, _ = self.screen.getmaxyx()
        self.put(height - 2, self.message)
        self.put(height - 1, HELP, curses.A_DIM)
        self.screen.refresh()

    def import_line(self, width):
        media = [m for m in self.media if m[2] == FILE_TYPE or m[2] in LOADING_TYPES]
        if not media:
            return 'import: no medium'
        parts = []
        for m in media:
            step, text = import_step(m)
            label = '%s %s' % (self.cli.DEVICES.get(m[0], '?'), m[4] or '')
            parts.append('%s %s %s' % (label, bar(min(22, width // 3), step, 3), text))
        return 'import: ' + '  '.join(parts)

    # ---- the loop -------------------------------------------------------------

    def run(self):
        self.hmi.send('base', 'HMI_UPDATE_DATA([4, 3])')
        self.hmi.send('player', 'HMI_UPDATE_DATA([8])')
        self.ask_player()
        incoming = self.hmi.conn.fileno()
        keys = sys.stdin.fileno()
        poller = select.poll()
        poller.register(incoming, select.POLLIN)
        poller.register(keys, select.POLLIN)
        while not self.quit:
            self.receive(False)
            self.drain()
            self.draw()
            # With rows to fetch, a look at the keys and events only: the
            # keys come first, then one page, then the keys again.
            wanted = self.wanted()
            ready = dict(poller.poll(0 if wanted else None))
            if ready.get(keys, 0) & (select.POLLHUP | select.POLLERR | select.POLLNVAL):
                # The terminal is gone (closed without a SIGHUP to us).
                return
            if ready.get(incoming, 0):
                self.receive(True)
            if ready.get(keys, 0) & select.POLLIN:
                k = self.screen.getch()
                while k != -1 and not self.quit:
                    self.key(k)
                    self.drain()
                    k = self.screen.getch()
            elif wanted:
                self.fetch(*wanted)


def hang_up(signum, frame):
    raise SystemExit(128 + signum)


def main(cli, hmi):
    """Runs the view until q, a hang-up or SIGTERM; 0, or 1 with a line
    when the manager goes away."""
    for signum in (signal.SIGHUP, signal.SIGTERM):
        signal.signal(signum, hang_up)

    def run(screen):
        curses.curs_set(0)
        screen.nodelay(True)
        screen.keypad(True)
        View(cli, hmi, screen).run()

    try:
        curses.wrapper(run)
    except cli.WireError as e:
        sys.stderr.write('qrn-hmi: %s\n' % e)
        return 1
    return 0
