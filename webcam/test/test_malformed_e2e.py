#!/usr/bin/env python3
"""A hostile publisher: thousands of malformed image_msgs/Image messages sent
to the viewer built with AddressSanitizer and UndefinedBehaviorSanitizer.
Every one must give exactly one character, and nothing may be reported.
And a hostile master: a proxy in front of the real one that answers the
relay's look-up of a topic's type nested tens of thousands deep; the relay
lives, and spends no time on it."""
import http.client
import http.server
import os
import random
import re
import sys
import threading
import time
import unittest

import harness
from harness import Frames, Viewer, rosservice

COUNT = int(os.environ.get('MALFORMED_COUNT', '3000'))
HUGE = [0, 1, 2, 3, 4, 5, 7, 640, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]


def malformed(rng):
    from image_msgs.msg import Image
    from std_msgs.msg import MultiArrayDimension
    msg = Image()
    msg.encoding = rng.choice(['rgb', 'bgr', 'mono', 'rgba', '', 'x' * 300])
    msg.depth = rng.choice(['uint8', 'uint8', 'uint16', 'uint16', 'float32', 'int8', '', 'uint8\0'])
    array = msg.uint16_data if msg.depth == 'uint16' else msg.uint8_data
    dims = rng.choice([3, 3, 3, 3, 0, 1, 2, 4])
    for _ in range(dims):
        small = rng.random() < 0.7
        size = rng.randint(0, 9) if small else rng.choice(HUGE)
        stride = rng.randint(0, 40) if small else rng.choice(HUGE)
        array.layout.dim.append(MultiArrayDimension('d', size, stride))
    array.layout.data_offset = rng.choice([0, 0, 0, 1, 3, 0xFFFFFFFF])
    length = rng.randint(0, 600)
    if array is msg.uint8_data:
        array.data = bytes(rng.getrandbits(8) for _ in range(length))
    else:
        array.data = [rng.getrandbits(16) for _ in range(length)]
    return msg


class MalformedFrames(unittest.TestCase):
    def test_no_report_and_one_character_each(self):
        supp = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'lsan.supp')
        env = dict(os.environ,
                   ASAN_OPTIONS='detect_leaks=1:abort_on_error=0:halt_on_error=1',
                   LSAN_OPTIONS='suppressions=%s:print_suppressions=0' % supp,
                   UBSAN_OPTIONS='print_stacktrace=1:halt_on_error=1')
        viewer = Viewer('orlin_asan', env=env)
        frames = Frames(viewer)
        rng = random.Random(5)
        for i in range(COUNT):
            if i == COUNT // 2:
                self.assertEqual(rosservice('/webcam_show', "{args: ''}")['ok'], 1)
                rosservice('/webcam_set', "{setting: 'he', value: 'on'}")
            mark = frames.send(malformed(rng))
            self.assertEqual(mark, '.' if i < COUNT // 2 else '#', 'message %d' % i)
        rc = viewer.stop(timeout=60)
        self.assertNotIn('Sanitizer', viewer.err)
        self.assertNotIn('runtime error', viewer.err)
        self.assertEqual(rc, 0, viewer.err[-3000:])
        self.assertEqual(viewer.out, '.' * (COUNT // 2) + '#' * (COUNT - COUNT // 2))


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        return sum(int(v) for v in f.read().rsplit(')', 1)[1].split()[11:13]) / os.sysconf('SC_CLK_TCK')


class HostileMaster(http.server.BaseHTTPRequestHandler):
    """Passes every call on to the real master, but answers
    getPublishedTopics nested deep: 49,000 arrays left open (980 kB), or
    10,000 closed ones, in turn."""
    real = None
    answers = 0

    def do_POST(self):
        body = self.rfile.read(int(self.headers['Content-Length']))
        if b'<methodName>getPublishedTopics</methodName>' in body:
            type(self).answers += 1
            depth, closed = (49000, False) if self.answers % 2 else (10000, True)
            nested = '<value><array><data>' * depth + ('</data></array></value>' * depth if closed else '')
            reply = ('<?xml version="1.0"?><methodResponse><params><param><value><array><data><value><i4>1'
                     '</i4></value><value>ok</value>%s</data></array></value></param></params></methodResponse>'
                     % nested).encode()
        else:
            conn = http.client.HTTPConnection(*self.real, timeout=5)
            conn.request('POST', '/', body, {'Content-Type': 'text/xml'})
            reply = conn.getresponse().read()
            conn.close()
        self.send_response(200)
        self.send_header('Content-Type', 'text/xml')
        self.send_header('Content-Length', str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class HostileAnswers(unittest.TestCase):
    def test_the_relay_refuses_an_answer_nested_too_deep_at_once(self):
        host, port = re.match(r'http://([^:]+):(\d+)', os.environ['ROS_MASTER_URI']).groups()
        HostileMaster.real = (host, int(port))
        server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), HostileMaster)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        env = dict(os.environ, ROS_MASTER_URI='http://127.0.0.1:%d' % server.server_address[1])
        relay = harness._spawn([os.path.join(harness.LIB, 'image_source'), '__name:=hostile', '_source:=topic',
                                '_topic:=/x', 'image:=/hostile/image'], env=env)
        self.addCleanup(harness.interrupt, relay)
        harness.wait_for('hostile answers', lambda: HostileMaster.answers >= 2, 20)
        before, cpu = HostileMaster.answers, cpu_seconds(relay.pid)
        time.sleep(3)
        used = cpu_seconds(relay.pid) - cpu
        print('hostile master: %d answers nested 10,000 or 49,000 deep in 3 s, the relay alive, %.2f s of CPU'
              % (HostileMaster.answers - before, used), file=sys.stderr)
        self.assertIsNone(relay.poll())
        self.assertGreaterEqual(HostileMaster.answers - before, 10)  # asked again every 200 ms, answered at once
        self.assertLess(used, 0.6)


if __name__ == '__main__':
    harness.start_graph(display=True)
    unittest.main()
