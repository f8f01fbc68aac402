#!/usr/bin/env python3
"""carelesspeer.py: requests a careless or hostile HMI sends, and what the
unit answers, for the whole-unit tests. Each command prints one line of
figures.

  carelesspeer.py refresh HOST:PORT COPIES
      one refresh request of the media base with COPIES times attribute 3
      (the media list), then attributes 7 and 3 again; prints "answers N
      bytes B ids I" with the events that came until a second of silence,
      their bytes and their attribute ids in order of arrival.
  carelesspeer.py languages HOST:PORT COUNT
      COUNT language changes, de_DE and fr_FR by turns, in one burst, while
      the application version is asked for every 50 ms; prints "changes N
      slowest S last L": the slowest answer in milliseconds and the language
      the unit reports once the burst is over.
"""
import os
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), '../../../tools/hmipeer'))
from hmiwire import Connection, decode_event, encode_call, event_id_of  # noqa: E402

BASE_EVENTS = event_id_of('base', True)
METHOD_MEDIA_LIST = 3
METHOD_VERSION = 7


def connect(address):
    conn = Connection(address)
    if not conn.subscribe('HMI-careless', [BASE_EVENTS], time.monotonic() + 30):
        raise SystemExit('no probe')
    return conn


def refresh_request(ids):
    _, _, head = encode_call('HMI_UPDATE_DATA([])', False, 'base')
    # The head ends with the list's presence byte and a count of 0.
    return head[:-4] + struct.pack('<I', len(ids)) + struct.pack('<%di' % len(ids), *ids)


def refresh(address, copies):
    conn = connect(address)
    conn.send(refresh_request([METHOD_MEDIA_LIST] * copies + [METHOD_VERSION, METHOD_MEDIA_LIST]))
    answers, size, ids = 0, 0, []
    # Waits up to 30 s for the first answer, then until a second passes
    # without one.
    deadline = time.monotonic() + 30
    while True:
        payload = conn.receive(deadline)
        if payload is None:
            break
        answers += 1
        size += len(payload)
        ids.append(struct.unpack('<i', payload[8:12])[0])
        deadline = time.monotonic() + 1
    # Answers to the HMI carry the attribute id as their method id.
    print('answers %d bytes %d ids %s' % (answers, size, ','.join(str(i) for i in ids)))


def languages(address, count):
    conn = connect(address)
    ask = encode_call('HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE(%d)' % METHOD_VERSION, False, 'base')[2]
    changes = [encode_call("setPreferredLanguage('%s')" % ('de_DE' if i % 2 == 0 else 'fr_FR'), False,
                           'base')[2] for i in range(count)]
    conn.send(*changes)
    slowest = 0.0
    last = None
    quiet_since = None
    start = time.monotonic()
    while time.monotonic() - start < 120:
        asked = time.monotonic()
        conn.send(ask)
        while True:
            payload = conn.receive(asked + 60)
            if payload is None:
                raise SystemExit('no answer within 60 s')
            text = decode_event(payload)
            if text.startswith('updatePreferredLanguage('):
                last = text
                quiet_since = None
            elif text.startswith('updateApplicationVersion('):
                break
        took = (time.monotonic() - asked) * 1000
        slowest = max(slowest, took)
        quiet_since = quiet_since or time.monotonic()
        if time.monotonic() - quiet_since > 2:
            break
        time.sleep(0.05)
    print('changes %d slowest %d last %s' % (count, slowest, last))


def main(argv):
    if len(argv) != 3 or argv[0] not in ('refresh', 'languages'):
        sys.stderr.write(__doc__)
        return 2
    {'refresh': refresh, 'languages': languages}[argv[0]](argv[1], int(argv[2]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
