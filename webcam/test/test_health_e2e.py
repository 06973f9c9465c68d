#!/usr/bin/env python3
"""The stream's health as ROS tools read it: image_source relaying a
camera's JPEG topic, under use_sim_time with a /clock that never comes (a
paused --clock bag's), sanitized, and /diagnostics read by a subscriber. A camera at
30 frames a second is OK at its rate; paused with its node up, WARN; its
process killed, ERROR with the reason; a publisher that skips numbers and
sends corrupt frames, all stamped alike, moves the counters by exactly
what it did, and is OK."""
import os
import signal
import struct
import subprocess
import sys
import time
import unittest

import cv2
import numpy as np

import harness

TOPIC = '/cam/image_raw/compressed'
HERE = os.path.dirname(os.path.abspath(__file__))
OK, WARN, ERROR = 0, 1, 2


class Health(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.start_graph()
        import rospy
        from diagnostic_msgs.msg import DiagnosticArray
        rospy.set_param('/use_sim_time', True)  # and no /clock: ros::Time stands still
        cls.statuses = []  # (arrival, status) of the relay's topic
        rospy.Subscriber('/diagnostics', DiagnosticArray, cls.heard)

    @classmethod
    def heard(cls, msg):
        for s in msg.status:
            if s.name.endswith(': ' + TOPIC):
                cls.statuses.append((time.monotonic(), s))

    def latest(self, since=0.0):
        fresh = [s for t, s in self.statuses if t >= since]
        return fresh[-1] if fresh else None

    def wait_level(self, level, timeout, says=''):
        since = time.monotonic()

        def heard():
            s = self.latest(since)
            return s and s.level == level and says in s.message
        try:
            harness.wait_for('level %d on /diagnostics' % level, heard, timeout)
        except AssertionError as e:
            last = self.latest()
            raise AssertionError('%s; the last: %s' % (e, last and (last.level, last.message))) from None
        return self.latest(since)

    @staticmethod
    def values(status):
        return {kv.key: kv.value for kv in status.values}

    def test_a_camera_and_its_faults(self):
        # Sanitized: ASan and UBSan in make test's build, ThreadSanitizer in
        # make tsan's, where its threads (frames, graph, probes, health)
        # meet.
        relay = harness.source('relay', 'image_source_asan', harness.asan_env(), source='compressed', topic=TOPIC,
                               expected_rate=30.0, rate_tolerance=0.05)
        camera = harness._spawn([sys.executable, os.path.join(HERE, 'camera.py'), '/cam/image_raw', '--width', '320',
                                 '--height', '240'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # Live, after the rate's window: OK, at the rate sent.
        ok = self.wait_level(OK, 30)
        time.sleep(6)
        ok = self.wait_level(OK, 10)
        v = self.values(ok)
        print('health: live: %s; %s' % (ok.message, v), file=sys.stderr)
        self.assertLess(abs(float(v['frames a second received']) - 30), 1.5, v)
        self.assertEqual(ok.hardware_id, '127.0.0.1')
        self.assertEqual((v['publisher'], v['link']), ('/camera', 'linked'))

        # Paused for 3 s with its node up: WARN, never ERROR.
        os.kill(camera.pid, signal.SIGSTOP)
        paused = time.monotonic()
        # (The rate over the last seconds, below the one expected, may be
        # said first.)
        warn = self.wait_level(WARN, 3, 'the publisher is up and sends nothing')
        time.sleep(max(0.0, paused + 3 - time.monotonic()))
        os.kill(camera.pid, signal.SIGCONT)
        self.wait_level(OK, 10)  # once the frames it sends to catch up are out of the rate's window
        levels = [s.level for t, s in self.statuses if t >= paused]
        print('health: camera paused: %s' % warn.message, file=sys.stderr)
        self.assertNotIn(ERROR, levels)

        # Its process killed: ERROR, and why.
        camera.kill()
        camera.wait()
        error = self.wait_level(ERROR, 6, 'the publisher is gone')
        print('health: camera killed: %s' % error.message, file=sys.stderr)

        # A publisher that skips 5 numbers and sends 7 frames that do not
        # decode, every frame stamped alike.
        import rospy
        from sensor_msgs.msg import CompressedImage
        before = self.values(self.latest())
        raw = harness.raw_class(CompressedImage)
        pub = rospy.Publisher(TOPIC, raw, queue_size=100)
        harness.wait_for('the relay to link', lambda: pub.get_num_connections() > 0)
        time.sleep(0.5)
        good = cv2.imencode('.jpg', np.full((240, 320, 3), 90, np.uint8))[1].tobytes()
        bad = good[:len(good) // 2]
        seqs = list(range(20)) + list(range(25, 235))  # 5 skipped: 7 s at 30 a second
        start = time.monotonic()
        for n, seq in enumerate(seqs):
            data = bad if 30 <= seq < 37 else good
            header = struct.pack('<IIII', seq, 1700000000, 0, 0)
            pub.publish(raw(header + struct.pack('<I', 4) + b'jpeg' + struct.pack('<I', len(data)) + data))
            time.sleep(max(0.0, start + (n + 1) / 30 - time.monotonic()))
            if n == len(seqs) - 10:  # the rate's window full of this stream
                fixed = self.latest()

        def moved():
            s = self.latest()
            return int(self.values(s)['frames received']) >= int(before['frames received']) + len(seqs) and s
        after = self.values(harness.wait_for('the frames counted', moved, 5))
        delta = {k: int(after[k]) - int(before[k]) for k in ('frames received', 'frames handed on',
                                                             'frames lost before the relay',
                                                             'frames dropped: does not decode')}
        print('health: skipped and corrupt: %s' % delta, file=sys.stderr)
        self.assertEqual(delta, {'frames received': len(seqs), 'frames handed on': len(seqs) - 7,
                                 'frames lost before the relay': 5, 'frames dropped: does not decode': 7})
        print('health: stamped alike: %s' % fixed.message, file=sys.stderr)
        self.assertEqual(fixed.level, OK, fixed.message)

        # The counters in one line at the end.
        relay.send_signal(signal.SIGINT)
        _, err = relay.communicate(timeout=20)
        self.assertEqual(relay.returncode, 0, err[-3000:])
        self.assertRegex(err, TOPIC + r': \d+ received, \d+ handed on, 7 dropped \(does not decode\), \d+ lost before')


if __name__ == '__main__':
    unittest.main()
