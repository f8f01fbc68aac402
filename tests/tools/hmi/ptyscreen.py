#!/usr/bin/python3
"""Runs a program in a pseudo-terminal, reads its screen with pyte (a
terminal emulator) and works through steps against it, as a person at the
terminal would.

usage: ptyscreen.py [--timeout S] [--size COLSxROWS] [--log FILE] STEP... -- COMMAND...

Steps, in order; each wait polls the screen until it holds, for up to S
seconds (default 120):
  wait:TEXT     until a line of the screen holds TEXT
  re:REGEX      until a line of the screen matches REGEX
  gone:TEXT     until no line holds TEXT
  to:TEXT       moves the cursor (the line marked '>') down until it is on
                a line that holds TEXT
  key:NAME      sends a key: up, down, left, right, enter, or the characters
  exit:N        until the program ends, then its exit status must be N
  end           until the program ends, whatever its exit status
  hangup        closes the terminal (the program's side gets SIGHUP)
  screen        prints the screen
Exit status 0 when every step held; else 1, with the step that did not and
the screen. --log keeps every byte the program wrote.
"""
import os
import pty
import re
import select
import signal
import sys
import time

import pyte

# The keys as xterm sends them in the keypad mode that curses switches on.
KEYS = {'up': '\x1bOA', 'down': '\x1bOB', 'right': '\x1bOC', 'left': '\x1bOD', 'enter': '\r'}


class Terminal:
    def __init__(self, command, cols, rows, log):
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.log = open(log, 'wb') if log else None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ['TERM'] = 'xterm'
            os.environ['LINES'], os.environ['COLUMNS'] = str(rows), str(cols)
            os.execvp(command[0], command)
        self.status = None

    def pump(self, seconds):
        """Feeds what the program writes within SECONDS to the screen."""
        if self.fd is None:
            time.sleep(seconds)
        else:
            ready, _, _ = select.select([self.fd], [], [], seconds)
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    data = b''
                if data:
                    self.stream.feed(data)
                    if self.log:
                        self.log.write(data)
                        self.log.flush()
                else:
                    self.close()
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def lines(self):
        return [line.rstrip() for line in self.screen.display]

    def text(self):
        return '\n'.join(self.lines())


def until(term, deadline, done):
    while not done():
        if time.monotonic() > deadline:
            return False
        term.pump(0.1)
    return True


def cursor(term):
    """The row and text of the cursor line (marked '>'), or (None, None)."""
    return next(((row, line) for row, line in enumerate(term.lines()) if line.startswith('>')), (None, None))


def cursor_on(term, text):
    """True when the cursor line (marked '>') holds TEXT; else moves the
    cursor down one line and waits (up to 5 s) until the screen shows it
    moved. Other output (the progress bar, the import line) comes between
    a key and its redraw: a key sent again before the redraw would pass
    the line sought."""
    before = cursor(term)
    if before[1] is not None and text in before[1]:
        return True
    os.write(term.fd, KEYS['down'].encode())
    deadline = time.monotonic() + 5
    term.pump(0.1)
    while cursor(term) == before and time.monotonic() < deadline and term.status is None:
        term.pump(0.1)
    return False


def step(term, item, timeout):
    kind, _, arg = item.partition(':')
    deadline = time.monotonic() + timeout
    if kind == 'wait':
        return until(term, deadline, lambda: any(arg in line for line in term.lines()))
    if kind == 're':
        pattern = re.compile(arg)
        return until(term, deadline, lambda: any(pattern.search(line) for line in term.lines()))
    if kind == 'gone':
        return until(term, deadline, lambda: not any(arg in line for line in term.lines()))
    if kind == 'to':
        return until(term, deadline, lambda: cursor_on(term, arg))
    if kind == 'key':
        os.write(term.fd, KEYS.get(arg, arg).encode())
        term.pump(0.2)
        return True
    if kind == 'exit':
        if not until(term, deadline, lambda: term.status is not None):
            return False
        return term.status == int(arg)
    if kind == 'end':
        return until(term, deadline, lambda: term.status is not None)
    if kind == 'hangup':
        term.close()
        return True
    if kind == 'screen':
        print(term.text())
        return True
    raise SystemExit('unknown step ' + item)


def main(argv):
    timeout, cols, rows, log = 120.0, 120, 30, None
    while argv and argv[0] in ('--timeout', '--size', '--log'):
        if argv[0] == '--timeout':
            timeout = float(argv[1])
        elif argv[0] == '--size':
            cols, rows = (int(x) for x in argv[1].split('x'))
        else:
            log = argv[1]
        argv = argv[2:]
    if '--' not in argv:
        sys.stderr.write(__doc__)
        return 2
    split = argv.index('--')
    steps, command = argv[:split], argv[split + 1:]
    term = Terminal(command, cols, rows, log)
    try:
        for item in steps:
            if not step(term, item, timeout):
                status = '' if term.status is None else ' (the program ended with status %d)' % term.status
                print('step %s did not hold within %g s%s; the screen:\n%s' % (item, timeout, status, term.text()))
                return 1
        return 0
    finally:
        if term.status is None:
            os.kill(term.pid, signal.SIGTERM)
            until(term, time.monotonic() + 30, lambda: term.status is not None)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
