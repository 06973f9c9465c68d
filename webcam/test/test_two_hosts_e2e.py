#!/usr/bin/env python3
"""Camera on the robot, viewer on the desk: two hosts as network namespaces
that this test makes, joined by a veth pair whose robot side is limited to
50 Mbit/s (tbf), each with its own host name and /etc/hosts, so that a
missing ROS_IP fails as between two machines. The master and a camera
(camera.py: 1280x720 at 30 fps, raw and JPEG) run on the robot; the viewer
runs on the desk as the README starts it, under an Xvfb there.

What the window shows is read back from it: each frame carries its send
time as a number drawn along its top, so each capture says how old the
picture on the screen is. Traffic goes only between the two addresses
assigned here (or over each namespace's loopback); the namespaces, their
hosts files and every process are removed at the end, also on failure.
Needs root and iproute2. Numbers measured are printed to stderr."""
import csv
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

import harness
import xserver
from camera import age, numbered, pictures, read_number

RATE, WIDTH = 30.0, 1280
RAW_SECONDS = float(os.environ.get('RAW_SECONDS', '20'))  # how long the raw stream is watched
ADDRESS = {'robot': '192.0.2.1', 'desk': '192.0.2.2'}  # TEST-NET-1: nobody's addresses but ours here
MASTER = 'http://%s:11311' % ADDRESS['robot']
RAW = '/camera/image_raw'
JPEG = RAW + '/compressed'
BAG = '/bag/image_raw'
HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = 'orlin-'


def ip(*args):
    subprocess.run(['ip'] + list(args), check=True, capture_output=True, timeout=20)


def remove_stale():
    """Namespaces a killed run of this test left behind (named by its pid)."""
    out = subprocess.run(['ip', 'netns', 'list'], capture_output=True, text=True).stdout
    for name in re.findall(r'^(%s\w+-(\d+))' % PREFIX, out, re.M):
        if not os.path.exists('/proc/' + name[1]):
            subprocess.run(['ip', 'netns', 'del', name[0]], capture_output=True)
            shutil.rmtree('/etc/netns/' + name[0], ignore_errors=True)


def report(text):
    print('two hosts: ' + re.sub(r'\x1b\[[0-9;]*m', '', text), file=sys.stderr, flush=True)


class Hosts:
    def __init__(self):
        remove_stale()
        tag = str(os.getpid())
        self.ns = {h: '%s%s-%s' % (PREFIX, h, tag) for h in ADDRESS}
        self.link = {'robot': 'orr%s' % tag, 'desk': 'ord%s' % tag}
        self.home = {h: tempfile.mkdtemp(prefix='orlin-%s-' % h) for h in ADDRESS}
        self.made, self.left = [], []
        try:
            self._make()
        except BaseException:
            self.remove()
            raise

    def _make(self):
        for host, ns in self.ns.items():
            os.makedirs('/etc/netns/' + ns)
            self.made.append(ns)
            with open('/etc/netns/%s/hosts' % ns, 'w') as f:  # ip netns exec puts it on /etc/hosts
                f.write('127.0.0.1 localhost\n%s %s\n' % (ADDRESS[host], host))
            with open('/etc/netns/%s/resolv.conf' % ns, 'w') as f:  # no name server but loopback's
                f.write('nameserver 127.0.0.1\n')
            ip('netns', 'add', ns)
        ip('link', 'add', self.link['robot'], 'type', 'veth', 'peer', 'name', self.link['desk'])
        for host, ns in self.ns.items():
            ip('link', 'set', self.link[host], 'netns', ns)
            ip('-n', ns, 'addr', 'add', ADDRESS[host] + '/24', 'dev', self.link[host])
            ip('-n', ns, 'link', 'set', self.link[host], 'up')
            ip('-n', ns, 'link', 'set', 'lo', 'up')
        subprocess.run(['ip', 'netns', 'exec', self.ns['robot'], 'tc', 'qdisc', 'add', 'dev', self.link['robot'],
                        'root', 'tbf', 'rate', '50mbit', 'burst', '64kb', 'latency', '50ms'], check=True)

    def env(self, host, ros_ip=True, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ('ROS_IP', 'ROS_HOSTNAME', 'DISPLAY')}
        env.update(ROS_MASTER_URI=MASTER, ROS_HOME=self.home[host], ROS_LOG_DIR=self.home[host], **extra)
        if ros_ip:
            env['ROS_IP'] = ADDRESS[host]
        return env

    def command(self, host, cmd):
        return ['ip', 'netns', 'exec', self.ns[host], 'unshare', '--uts', 'sh', '-c',
                'hostname "$0" && exec "$@"', host] + cmd

    def spawn(self, host, cmd, ros_ip=True, env=None, **kw):
        return harness._spawn(self.command(host, cmd), env=env or self.env(host, ros_ip), **kw)

    def run(self, host, cmd, ros_ip=True, timeout=30):
        return subprocess.run(self.command(host, cmd), env=self.env(host, ros_ip), capture_output=True, text=True,
                              timeout=timeout)

    def cut(self):
        ip('-n', self.ns['robot'], 'link', 'set', self.link['robot'], 'down')

    def mend(self):
        ip('-n', self.ns['robot'], 'link', 'set', self.link['robot'], 'up')

    def remove(self):
        harness._cleanup()
        for ns in self.made:
            # What the programs started in turn (roslaunch gives each node a
            # session of its own) and what outlived them.
            def running():
                return subprocess.run(['ip', 'netns', 'pids', ns], capture_output=True, text=True).stdout.split()
            for _ in range(30):
                if not running():
                    break
                for pid in running():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.1)
            self.left += running()
            subprocess.run(['ip', 'netns', 'del', ns], capture_output=True)
            shutil.rmtree('/etc/netns/' + ns, ignore_errors=True)
        for home in self.home.values():
            shutil.rmtree(home, ignore_errors=True)


class Launch(harness.Viewer):
    """A program on the desk: its stdout (the viewer's '#' among roslaunch's
    lines) and stderr (what the nodes say) gathered."""

    def __init__(self, hosts, cmd, ros_ip=True):
        super().__init__(cmd=hosts.command('desk', cmd), env=hosts.env('desk', ros_ip, DISPLAY=Case.display),
                         wait=False)

    @property
    def text(self):
        return self.err

    def shown(self, since, until=None):
        return sum(1 for m in self.marks if m >= since and (until is None or m < until))


def viewer(hosts, topic, ros_ip=True, extra=()):
    return Launch(hosts, ['roslaunch', '--wait', 'webcam', 'viewer.launch', 'source:=topic', 'topic:=' + topic]
                  + list(extra), ros_ip)


def picture_age(window=harness.WINDOW, width=640):
    """(when, how old the picture in window is), or None."""
    now = time.time()
    shot = xserver.window_image(window, Case.display)
    if shot is None:
        return None
    w, h, pixels = shot
    number = read_number(np.frombuffer(pixels, np.uint8).reshape(h, w, 4)[:, :, :3], width)
    return None if number is None else (now, age(number, now))


def ages(seconds, window=harness.WINDOW, width=640):
    """The ages of the picture, captured for seconds."""
    found, end = [], time.time() + seconds
    while time.time() < end:
        a = picture_age(window, width)
        if a:
            found.append(a[1])
        time.sleep(0.05)
    return found


def summary(values):
    values = sorted(values)
    return '%d captures, median %.0f ms, p99 %.0f ms, max %.0f ms' % (
        len(values), 1000 * statistics.median(values), 1000 * values[int(len(values) * 0.99)], 1000 * values[-1])


class Case(unittest.TestCase):
    hosts = None
    display = None

    @classmethod
    def setUpClass(cls):
        cls.hosts = Hosts()
        try:
            _, Case.display = xserver.start_xvfb(lambda cmd, **kw: cls.hosts.spawn('desk', cmd, **kw), first=600)
            cls.master = cls.start_master()
        except BaseException:
            cls.hosts.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.hosts.remove()
        left = subprocess.run(['ip', 'netns', 'list'], capture_output=True, text=True).stdout
        assert not any(ns in left for ns in cls.hosts.ns.values()), left
        assert not cls.hosts.left, 'still running in the namespaces: %s' % cls.hosts.left

    @classmethod
    def start_master(cls):
        master = cls.hosts.spawn('robot', ['roscore', '-p', '11311'], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        harness.wait_for('roscore on the robot', lambda: cls.hosts.run(
            'robot', ['rosparam', 'get', '/run_id']).returncode == 0, 30, period=0.5)
        return master

    def camera(self, topic=RAW, ros_ip=True, queue=2, wait_gone=True):
        if wait_gone:
            def gone():
                return '/camera' not in self.hosts.run('robot', ['rosnode', 'list']).stdout.split()
            try:
                harness.wait_for('the camera before to go', gone, 10, period=0.2)
            except AssertionError:
                # A camera the master ended (another took its name) can be
                # interrupted while it unregisters, and leave its topics on
                # the master's books: what rosnode cleanup is for.
                self.hosts.run('robot', ['sh', '-c', 'echo y | rosnode cleanup'])
                harness.wait_for('the camera before to go', gone, 10, period=0.2)
        cam = self.hosts.spawn('robot', ['/usr/bin/python3', os.path.join(HERE, 'camera.py'), topic,
                                         '--queue', str(queue)], ros_ip, stdout=subprocess.DEVNULL)
        self.addCleanup(harness.interrupt, cam)
        return cam

    def viewer(self, topic, ros_ip=True, extra=()):
        v = viewer(self.hosts, topic, ros_ip, extra)
        self.addCleanup(v.stop)
        return v

    def show(self, v, host='robot', ros_ip=True):
        """webcam_show, called from host."""
        # Until it answers: a viewer that ended with the master out of reach
        # left its services on the master's books, at its old address.
        harness.wait_for('the viewer on the desk to answer', lambda: 'ok: 1' in self.hosts.run(
            host, ['rosservice', 'call', '/webcam_show', '{args: ""}'], ros_ip).stdout, 60, period=0.5)

    def wait_said(self, v, what, pattern, timeout=30):
        try:
            return harness.wait_for(what, lambda: re.search(pattern, v.text) or re.search(pattern, v.out), timeout,
                                    period=0.5)
        except AssertionError as e:
            raise AssertionError('%s; the console:\n%s\n%s' % (e, v.text, v.out[-3000:])) from None

    def wait_pictures(self, v, timeout=30):
        harness.wait_for('pictures on the desk', lambda: v.shown(0) > 5 and picture_age(), timeout, period=0.2)


class Link(Case):
    def test_jpeg_over_50_mbit_comes_whole_and_fresh(self):
        self.camera()
        v = self.viewer(JPEG)
        self.show(v)
        self.wait_pictures(v)
        begin = time.time()
        found = ages(20)
        shown = v.shown(begin, begin + 20)
        report('JPEG over 50 Mbit/s: %d of %d frames shown in 20 s; picture age %s'
               % (shown, 20 * RATE, summary(found)))
        self.assertGreater(shown, 0.95 * 20 * RATE)
        self.assertLess(statistics.median(found), 0.2)

    def test_cut_links_come_back_at_once_and_never_with_the_past(self):
        self.camera()
        v = self.viewer(JPEG)
        # The relay's health as a ROS tool on the desk reads it.
        log = tempfile.NamedTemporaryFile('w+', prefix='orlin-diagnostics-')
        self.addCleanup(log.close)
        diag = self.hosts.spawn('desk', ['rostopic', 'echo', '-p', '/diagnostics'], stdout=log,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(harness.interrupt, diag)
        self.show(v)
        self.wait_pictures(v)
        spans = []
        for cut in (10, 60):
            with self.subTest(cut=cut):
                time.sleep(2)
                self.hosts.cut()
                time.sleep(cut)
                before = picture_age()
                self.hosts.mend()
                mended = time.time()
                first = harness.wait_for('pictures after the cut', lambda: (
                    lambda a: a if a and a[1] < before[1] - 1 else None)(picture_age()), 20, period=0.02)
                later = ages(3)
                marks = [m for m in v.marks if m > mended]
                report('cut for %d s: frames again %.2f s after the link (first #: %.2f s), the first picture %.0f '
                       'ms old; then %s' % (cut, first[0] - mended, marks[0] - mended if marks else -1,
                                            1000 * first[1], summary(later)))
                self.assertLess(first[0] - mended, 2.0)
                self.assertLess(first[1], 1.0)
                self.assertLess(max(later), 1.0)
                spans.append((mended - cut, mended))
        # While cut: ERROR, its host not answering; after, while the frames
        # its link held are not shown, WARN.
        harness.interrupt(diag)
        log.seek(0)
        rows = list(csv.reader(log))
        column = {name: i for i, name in enumerate(rows[0])}
        heard = [(int(r[0]) / 1e9, int(r[column['field.status0.level']]), r[column['field.status0.message']])
                 for r in rows[1:] if r[column['field.status0.name']].endswith(': ' + JPEG)]
        held = re.findall(r'(\d+) that its link held through the cut were not shown', v.text)
        for cutAt, mended in spans:
            during = [(level, m) for t, level, m in heard if cutAt + 5 < t < mended]
            after = [(level, m) for t, level, m in heard if mended < t < mended + 4]
            report('/diagnostics while cut: %s; after: %s' % (during[-1:], after[:3]))
            self.assertTrue(during and all(level == 2 and "host does not answer" in m for level, m in during),
                            during)
        if any(int(n) for n in held):
            self.assertTrue(any(level == 1 and 'holding frames' in m for _, level, m in heard), held)

    def test_the_viewer_ends_at_once_with_the_master_cut_off(self):
        # The camera stops, then the robot goes out of range; or the link
        # comes back and the relay is linking anew. Ctrl-C on the desk.
        for form, camera_stops in (([], True), (['nodelet:=false'], True), ([], False)):
            with self.subTest(form=form, camera_stops=camera_stops):
                cam = self.camera()
                v = viewer(self.hosts, JPEG, extra=form)
                try:
                    self.show(v)
                    self.wait_pictures(v)
                    if camera_stops:
                        harness.interrupt(cam)
                        time.sleep(1)
                    self.hosts.cut()
                    time.sleep(2)
                    if not camera_stops:
                        self.hosts.mend()
                        time.sleep(0.3)
                    begin = time.time()
                    status = v.stop(20)
                    took = time.time() - begin
                finally:
                    self.hosts.mend()
                    v.stop()
                    harness.interrupt(cam)
                report('Ctrl-C on the desk, %s%s: ended in %.2f s, status %s' % (
                    'camera stopped, link cut' if camera_stops else 'linking anew after a cut',
                    ' (%s)' % form[0] if form else '', took, status))
                self.assertNotIn('escalating', v.out + v.err)
                self.assertEqual(status, 0)
                self.assertLess(took, 3.5)  # 2 s for the viewer, roslaunch's own ending on top

    def test_raw_over_a_thin_link_queues_nothing_on_the_desk_and_says_so(self):
        self.camera()
        # The floor: Debian's image_view on the same link.
        floor = Launch(self.hosts, ['/usr/lib/nodelet/nodelet', 'standalone', 'image_view/image', 'image:=' + RAW,
                                    '_autosize:=true', '_window_name:=' + RAW])
        try:
            harness.wait_for('image_view', lambda: picture_age(RAW, WIDTH), 60, period=0.5)
            theirs = ages(RAW_SECONDS, RAW, WIDTH)
        finally:
            floor.stop()
        v = self.viewer(RAW)
        self.show(v)
        self.wait_pictures(v)
        begin = time.time()
        ours = ages(RAW_SECONDS)
        shown = v.shown(begin, begin + RAW_SECONDS)
        report('raw over 50 Mbit/s: image_view %s; ours %d of %d frames shown in %.0f s, %s'
               % (summary(theirs), shown, RAW_SECONDS * RATE, RAW_SECONDS, summary(ours)))
        said = re.findall(r'only ([\d.]+) of the (\d+) frames a second of %s reach this host.*' % RAW, v.text)
        self.assertEqual(len(said), 1, v.text)
        report('the relay said: ' + re.search(r'relay: only .*', v.text).group(0))
        self.assertIn('View %s instead' % JPEG, v.text)
        self.assertLess(float(said[0][0]), 5)
        # No queue of the desk's own: no more than a frame behind image_view
        # (a frame takes 0.44 s on this link).
        self.assertLess(statistics.median(ours), statistics.median(theirs) + 0.5)


def write_bag(path, frames, rate=10.0):
    """A bag of 320x240 frames at rate, frame n with n drawn along its top."""
    import rosbag
    import rospy
    from sensor_msgs.msg import Image
    base = pictures(320, 240)
    with rosbag.Bag(path, 'w') as bag:
        for n in range(frames):
            t = rospy.Time.from_sec(1.7e9 + n / rate)
            msg = Image(height=240, width=320, encoding='bgr8', step=960,
                        data=numbered(base[n % len(base)], n).tobytes())
            msg.header.stamp = t
            bag.write(BAG, msg, t)


def picture_number():
    """(when, the number drawn in the picture in the window), or None."""
    now = time.time()
    shot = xserver.window_image(harness.WINDOW, Case.display)
    if shot is None:
        return None
    w, h, pixels = shot
    number = read_number(np.frombuffer(pixels, np.uint8).reshape(h, w, 4)[:, :, :3], 640)
    return None if number is None else (now, number)


class Played(Case):
    """A bag played on the robot, viewed on the desk, paused and cut on the
    way. A frame's age is the time since the player sent it (sent.py
    listens beside the player), not since its stamp (its recording)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bag = os.path.join(cls.hosts.home['robot'], 'played.bag')
        write_bag(cls.bag, 160)

    def sent(self):
        """{frame number: when the player sent it}, filled as frames come."""
        times = {}
        proc = self.hosts.spawn('robot', ['/usr/bin/python3', os.path.join(HERE, 'sent.py'), BAG],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(harness.interrupt, proc)

        def read():
            for line in proc.stdout:
                number, at = line.split()
                if number != 'None':
                    times[int(number)] = float(at)
        threading.Thread(target=read, daemon=True).start()
        return times

    def player(self, rate):
        """rosbag play on the robot, paused; returns pause(bool)."""
        play = self.hosts.spawn('robot', ['rosbag', 'play', '--pause', '-q', '-r', str(rate), self.bag],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(harness.interrupt, play)
        service = harness.wait_for('the player', lambda: next((
            s for s in self.hosts.run('robot', ['rosservice', 'list']).stdout.split()
            if s.endswith('/pause_playback')), None), 30, period=0.5)
        return lambda paused: self.hosts.run('robot', ['rosservice', 'call', service, 'data: %s' % str(paused).lower()])

    def started(self, rate):
        """The viewer on the desk, the player and sent.py on the robot, the
        bag playing: (viewer, sent, pause)."""
        sent = self.sent()
        v = self.viewer(BAG)
        pause = self.player(rate)
        self.show(v)
        harness.wait_for('sent.py and the relay on the bag', lambda: self.hosts.run(
            'robot', ['rostopic', 'info', BAG]).stdout.count(' * /') >= 3, 30, period=0.5)
        pause(False)
        harness.wait_for('frames of the bag', lambda: v.shown(0) >= 15, 30, period=0.1)
        return v, sent, pause

    def test_a_bag_paused_across_a_cut_shows_every_frame_once_resumed(self):
        v, sent, pause = self.started(1.0)
        pause(True)
        paused = time.time()
        time.sleep(2)
        self.hosts.cut()
        time.sleep(3)
        self.hosts.mend()
        time.sleep(max(0.0, paused + 20 - time.time()))
        pause(False)
        harness.wait_for('the bag resumed', lambda: any(t > paused + 10 for t in list(sent.values())), 10,
                         period=0.1)
        time.sleep(10.5)
        resumed = min(t for t in list(sent.values()) if t > paused + 10)
        played = sum(1 for t in list(sent.values()) if resumed <= t < resumed + 10)
        shown = v.shown(resumed, resumed + 10.5)
        first = min((m for m in v.marks if m >= resumed), default=resumed + 99)
        report('a bag paused for 20 s, the link cut for 3 s in the pause: %d of the %d frames of the 10 s after '
               'the resume shown, the first %.2f s after it' % (shown, played, first - resumed))
        self.assertLess(first - resumed, 0.5)
        self.assertGreaterEqual(shown, played)

    def test_a_bag_at_half_speed_shows_again_after_a_cut_and_nothing_the_link_held(self):
        v, sent, pause = self.started(0.5)
        time.sleep(1)
        self.hosts.cut()
        time.sleep(5)
        before = picture_number()
        self.hosts.mend()
        mended = time.time()
        captures = []
        while time.time() < mended + 4:
            captures.append(picture_number())
            time.sleep(0.05)
        first = min((m for m in v.marks if m >= mended), default=mended + 99)
        # Pictures of frames sent since the one on the screen at the cut.
        ages = [c[0] - sent[c[1]] for c in captures if c and c[1] > before[1] and c[1] in sent]
        report('a bag at -r 0.5, the link cut for 5 s: frames again %.2f s after the link; %d captures of new '
               'frames, %s' % (first - mended, len(ages), summary(ages) if ages else '-'))
        self.assertLess(first - mended, 2.0)
        self.assertTrue(ages)
        self.assertLess(max(ages), 1.0)


class TwoCameras(Case):
    def test_one_camera_cut_while_another_keeps_the_topic_busy(self):
        # A on the robot, B on the desk, one topic; B draws its times 300 s
        # ahead, so a picture says whose it is.
        topic = '/two/image_raw'
        for host, name, ahead in (('robot', 'camera_a', 0), ('desk', 'camera_b', 300)):
            cam = self.hosts.spawn(host, ['/usr/bin/python3', os.path.join(HERE, 'camera.py'), topic, '--rate', '10',
                                          '--width', '320', '--height', '240', '--ahead', str(ahead),
                                          '__name:=' + name], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.addCleanup(harness.interrupt, cam)
        v = self.viewer(topic + '/compressed')
        self.show(v)

        def pictures_of(seconds):
            """[(when, whose, age)] of the pictures captured for seconds."""
            found, end = [], time.time() + seconds
            while time.time() < end:
                a = picture_age(width=640)
                if a:
                    found.append((a[0], 'B', a[1] + 300) if a[1] < -100 else (a[0], 'A', a[1]))
                time.sleep(0.05)
            return found
        harness.wait_for('pictures of both cameras', lambda: {w for _, w, _ in pictures_of(1)} == {'A', 'B'}, 30,
                         period=0)
        time.sleep(1)
        self.hosts.cut()
        time.sleep(10)
        self.hosts.mend()
        mended = time.time()
        after = pictures_of(5)
        a = [(t, age) for t, who, age in after if who == 'A']
        first = min((t for t, age in a if age < 1.0), default=mended + 99)
        stale = [age for t, age in a if age >= 1.0]
        report('two cameras, the one on the robot cut for 10 s: its pictures again %.2f s after the link, %d of them '
               'in 5 s, %d older than 1 s; the other\'s %d' % (first - mended, len(a), len(stale),
                                                              sum(1 for _, who, _ in after if who == 'B')))
        self.assertLess(first - mended, 2.0)
        self.assertEqual(stale, [])


class DisplayLost(Case):
    def test_x_lost_with_the_master_cut_off_ends_the_viewer_at_once(self):
        # Qt ends the process when its X server goes; the viewer's last
        # calls to the master, out of reach, must not hold it.
        xvfb, display = xserver.start_xvfb(lambda cmd, **kw: self.hosts.spawn('desk', cmd, **kw), first=700)
        v = harness.Viewer(cmd=self.hosts.command('desk', [os.path.join(harness.LIB, 'orlin'), '__ns:=/lost']),
                           env=self.hosts.env('desk', DISPLAY=display), wait=False)
        self.addCleanup(v.stop)
        harness.wait_for('the viewer on the desk to show', lambda: 'ok: 1' in self.hosts.run(
            'desk', ['rosservice', 'call', '/lost/webcam_show', '{args: ""}']).stdout, 60, period=0.5)
        harness.wait_for('its window', lambda: xserver.find_window(harness.WINDOW, display), 10)
        self.hosts.cut()
        try:
            time.sleep(2)
            os.killpg(xvfb.pid, signal.SIGKILL)
            begin = time.time()
            try:
                status = v.proc.wait(10)
            except subprocess.TimeoutExpired:
                status = None
            took = time.time() - begin
        finally:
            self.hosts.mend()
        report('X lost with the master cut off: the viewer ended in %.2f s, status %s' % (took, status))
        self.assertEqual(status, 1, v.err[-2000:])
        self.assertLess(took, 2.0)


class Silent(Case):
    """Where nothing shows, the relay says why on the console."""

    def test_missing_ros_ip_on_the_robot_is_named(self):
        self.camera('/far/image_raw', ros_ip=False)
        v = self.viewer('/far/image_raw/compressed')
        self.show(v)
        said = self.wait_said(v, 'the relay to say why', r"relay: no frames from /camera, .* at (http://robot:\d+/): "
                              r"'robot' does not resolve on this host. Set ROS_IP \(or ROS_HOSTNAME\) on the host of "
                              r"/camera", 20)
        report('no ROS_IP on the robot: ' + said.group(0))
        self.assertEqual(v.shown(0), 0)

    def test_missing_ros_ip_on_the_desk_is_named_and_a_camera_started_again_comes_all_the_same(self):
        # The master cannot tell the desk's nodes of publishers that come
        # later (it cannot resolve "desk"): a camera started again, or the
        # relay started after the viewer in two programs.
        for form in ([], ['nodelet:=false']):
            with self.subTest(form=form):
                cam = self.camera()
                v = viewer(self.hosts, JPEG, ros_ip=False, extra=form)
                try:
                    self.show(v, 'desk', ros_ip=False)  # the robot cannot reach the viewer's services
                    self.wait_pictures(v)
                    # Started again under its name: the master ends the one before.
                    cam = self.camera(wait_gone=False)
                    said = self.wait_said(v, 'the relay to say why', r'relay: .* at http://desk:\d+/.*[Ss]et ROS_IP \(or '
                                          r'ROS_HOSTNAME\) on this host.*')
                    report('no ROS_IP on the desk%s: %s' % (' (%s)' % form[0] if form else '', said.group(0)))
                    harness.wait_for('fresh pictures from the camera started again', lambda: (
                        lambda a: a and a[1] < 1)(picture_age()), 30, period=0.1)
                finally:
                    v.stop()
                    harness.interrupt(cam)

    def test_viewer_before_the_camera(self):
        for form in ([], ['nodelet:=false']):
            with self.subTest(form=form):
                v, cam = viewer(self.hosts, '/late/image_raw/compressed', extra=form), None
                try:
                    # Said at once, on the console (stderr, or stdout through roslaunch).
                    self.wait_said(v, 'the relay to say it waits', 'waiting for a publisher on /late/image_raw/compressed')
                    self.show(v)
                    cam = self.camera('/late/image_raw')
                    self.wait_pictures(v)
                finally:
                    v.stop()
                    if cam:
                        harness.interrupt(cam)


class MasterRestart(Case):
    def test_master_on_the_robot_stopped_and_started_again(self):
        cam = self.camera()
        v = self.viewer(JPEG)
        self.show(v)
        self.wait_pictures(v)
        harness.interrupt(cam)
        harness.interrupt(type(self).master)  # roscore ends its master and rosout
        time.sleep(2)
        type(self).master = self.start_master()
        started = time.time()  # the new master is up
        # What needs the new master: the viewer's services called from the
        # robot, and a camera that comes after it.
        harness.wait_for('/webcam_show through the new master', lambda: 'ok: 1' in self.hosts.run(
            'robot', ['rosservice', 'call', '/webcam_show', '{args: ""}']).stdout, 30, period=0.5)
        services = time.time()
        self.camera()
        camera = time.time()
        seen = harness.wait_for('pictures from the new camera', lambda: (
            lambda a: a if a and a[1] < 1 else None)(picture_age()), 30, period=0.05)
        report('master restarted: /webcam_show answers from the robot %.1f s after; a camera started then is '
               'shown %.1f s after it started' % (services - started, seen[0] - camera))
        self.assertLess(services - started, 3.0)
        self.assertLess(seen[0] - camera, 3.0)


if __name__ == '__main__':
    if os.geteuid() != 0 or not shutil.which('ip'):
        print('two hosts: needs root and iproute2', file=sys.stderr)
        sys.exit(1)
    unittest.main()
