#!/usr/bin/python3
"""The web page in a real browser: headless Chromium, driven through
ChromeDriver, loads the page from a static server on 127.0.0.1, opens files
through the page's file input (or drops them on it) and reads the canvas back.

The viewer: keys and buttons pressed (pause, steps, Home, a number and Enter,
the seek bar, speed, loop, help, Esc, the next file), each picture it shows
read back against what `tarnwick-tool raw` writes for it (FLI, a 640 x 480
FLC, deep colour), the samples a file with sound plays against the file's,
an FLI's pace against the player's, the line over the picture (gone after two
seconds, never in the picture), every control in view at 1280 x 720 and
reached by Tab. The player (As tarnwick, the demo): every picture it shows
against what `tarnwick-tool frames` writes; the pace of a pass with the
file's speed; Space and Esc with what they do on the desktop; the message
area with what the command-line player prints for the same files (run under
Xvfb). The tool's panel with what `tarnwick-tool info` and `check` print, its
GIF with what `gif` writes, byte for byte, its zip's PNGs with `frames`'
pictures, its WAV with what `sound` writes; that nothing is fetched from
another origin, and the tool's module only once a file is opened; the layout
at laptop and phone sizes.

    /usr/bin/python3 tests/web/web_player_test.py [--site build-web] [--build build]
        [--samples DIR] [unittest options]
    /usr/bin/python3 tests/web/web_player_test.py --screenshot docs/web-player.png

The first needs scripts/build-web.sh and the native build (tarnwick-tool,
tarnwick, tarnwick-web-fixtures); the second only takes the README's picture.
Chromium is found on PATH (chromium, chromium-browser, google-chrome) or in
TARNWICK_CHROMIUM.
"""

import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

from PIL import Image
from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TICK_S = 16962 / 1193182  # one tick of the player's clock
WIDTH, HEIGHT = 320, 200
BLACK = zlib.crc32(bytes([0, 0, 0, 255]) * (WIDTH * HEIGHT))

OPTIONS = argparse.Namespace(site=os.path.join(ROOT, 'build-web'), build=os.path.join(ROOT, 'build'),
                             samples=os.path.join(ROOT, '..', 'shared', 'samples'), screenshot=None)

# Installed in the page: for every picture the canvas takes, its run, number,
# time and CRC-32 of its RGBA bytes; the bytes themselves for the numbers in
# window.keepPictures.
RECORDER = r"""
if (!window.pictureLog) {
  window.pictureLog = [];
  window.keepPictures = new Set();
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  const crc32 = function (d) {
    let c = 0xFFFFFFFF;
    for (let i = 0; i < d.length; ++i) c = table[(c ^ d[i]) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d');
  canvas.addEventListener('tarnwick-picture', function (e) {
    const data = context.getImageData(0, 0, 320, 200).data;
    const entry = { run: e.detail.run, count: e.detail.count, time: e.detail.time, crc: crc32(data) };
    if (window.keepPictures.has(e.detail.count)) {
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      }
      entry.rgba = btoa(text);
    }
    window.pictureLog.push(entry);
  });
}
"""


def chromium_path():
    for name in [os.environ.get('TARNWICK_CHROMIUM'), 'chromium', 'chromium-browser', 'google-chrome']:
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def start_browser(profile, width=1000, height=1000, downloads=None):
    options = webdriver.ChromeOptions()
    # The network log: every request of the page and its workers.
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL'})
    options.binary_location = chromium_path()
    for flag in ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                 '--disable-backgrounding-occluded-windows', '--disable-dev-shm-usage',
                 '--user-data-dir=' + profile,
                 '--window-size=%d,%d' % (width, height)]:
        options.add_argument(flag)
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium refuses to start as root without it
    driver = shutil.which('chromedriver') or '/usr/bin/chromedriver'
    browser = webdriver.Chrome(options=options, service=Service(driver))
    if downloads:
        browser.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
    return browser


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class UncachedHandler(QuietHandler):
    """Tells the browser to keep no copy: what is not held by the page
    itself is fetched again, and fails when the server is gone."""
    def end_headers(self):
        self.send_header('Cache-Control', 'no-store')
        super().end_headers()


def start_server(folder, port=0, handler=QuietHandler):
    handler = functools.partial(handler, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def wait_until(what, condition, timeout=15.0):
    """The first true value condition() gives, asked again and again; a
    failure of the test when none came within timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError('timed out waiting for ' + what)
        time.sleep(0.02)


def dedup(crcs):
    out = []
    for c in crcs:
        if not out or out[-1] != c:
            out.append(c)
    return out


def rgba_of_png(path):
    return Image.open(path).convert('RGBA').tobytes()


class Tool:
    """Pictures as tarnwick-tool frames writes them, as RGBA bytes."""
    cache = {}

    @classmethod
    def pictures(cls, path, scratch):
        if path not in cls.cache:
            out = tempfile.mkdtemp(dir=scratch)
            subprocess.run([os.path.join(OPTIONS.build, 'tools', 'tarnwick-tool'), 'frames', '--ring', path, out],
                           check=True, stdout=subprocess.DEVNULL)
            names = sorted(n for n in os.listdir(out) if n.endswith('.png'))
            cls.cache[path] = [rgba_of_png(os.path.join(out, n)) for n in names]
        return cls.cache[path]


class Raw:
    """Pictures as tarnwick-tool raw writes them: RGB24, the file's size."""
    cache = {}

    @staticmethod
    def size(path):
        with open(path, 'rb') as f:
            head = f.read(12)
        if int.from_bytes(head[4:6], 'little') == 0xAF11:
            return WIDTH, HEIGHT
        return int.from_bytes(head[8:10], 'little'), int.from_bytes(head[10:12], 'little')

    @classmethod
    def pictures(cls, path):
        """Every picture; of a damaged file (exit status 1), the ones before
        the damage."""
        if path not in cls.cache:
            done = subprocess.run([os.path.join(OPTIONS.build, 'tools', 'tarnwick-tool'), 'raw', path],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if done.returncode not in (0, 1):
                raise AssertionError('tarnwick-tool raw %s: exit status %d' % (path, done.returncode))
            out = done.stdout
            width, height = cls.size(path)
            n = width * height * 3
            cls.cache[path] = [out[i:i + n] for i in range(0, len(out), n)]
        return cls.cache[path]


class WebPlayerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(os.path.join(OPTIONS.site, 'tarnwick.wasm')):
            raise unittest.SkipTest('the web player is not built (sh scripts/build-web.sh)')
        if chromium_path() is None:
            raise unittest.SkipTest('no chromium on PATH')
        cls.scratch = tempfile.mkdtemp(prefix='tarnwick-web-')
        cls.fixtures = os.path.join(cls.scratch, 'fixtures')
        os.mkdir(cls.fixtures)
        subprocess.run([os.path.join(OPTIONS.build, 'tests', 'web', 'tarnwick-web-fixtures'), cls.fixtures],
                       check=True)
        cls.server = start_server(OPTIONS.site)
        cls.url = 'http://127.0.0.1:%d/index.html' % cls.server.server_address[1]
        cls.downloads = os.path.join(cls.scratch, 'downloads')
        os.mkdir(cls.downloads)
        cls.driver = start_browser(os.path.join(cls.scratch, 'profile'), downloads=cls.downloads)
        cls.xvfb = None

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        if cls.xvfb is not None:
            cls.xvfb.kill()
            cls.xvfb.wait()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    # ---- Helpers ------------------------------------------------------------

    def fixture(self, name):
        return os.path.join(self.fixtures, name)

    def sample(self, name):
        path = os.path.join(OPTIONS.samples, name)
        if not os.path.isfile(path):
            self.skipTest('sample %s not found' % name)
        return path

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait_for(self, what, condition, timeout=15.0):
        return wait_until(what, condition, timeout)

    def load_page(self, url=None):
        self.driver.get(url or self.url)
        self.js(RECORDER)
        # The demo starts on its own once the WebAssembly is compiled.
        self.wait_for('the demo to start', lambda: self.js('return tarnwick.run') >= 1)

    def keep(self, counts):
        self.js('for (const n of arguments[0]) window.keepPictures.add(n);', list(counts))

    def open_files(self, paths):
        """Opens the files and has the player play them (As tarnwick)."""
        before = self.js('return tarnwick.run')
        self.driver.find_element(By.ID, 'files').send_keys('\n'.join(paths))
        self.wait_for('As tarnwick', lambda: self.driver.find_element(By.ID, 'player').is_enabled())
        self.driver.find_element(By.ID, 'player').click()
        return self.wait_for('the show to start', lambda: (lambda r: r if r > before else 0)(
            self.js('return tarnwick.run')))

    def view_files(self, paths):
        """Opens the files; gives the viewer's state once it shows the first."""
        before = self.js('return tarnwickView.opened')
        self.driver.find_element(By.ID, 'files').send_keys('\n'.join(paths))
        return self.wait_for('the viewer to show ' + os.path.basename(paths[0]), lambda: self.js(
            'const s = tarnwickView.state;'
            'return tarnwickView.opened > arguments[0] && s && s.drawn > 0 ? s : null', before), timeout=30)

    def log(self, run):
        return self.js('return window.pictureLog.filter(e => e.run === arguments[0])', run)

    def wait_pictures(self, run, count, timeout=20.0):
        return self.wait_for('%d pictures' % count, lambda: (lambda l: l if len(l) >= count else None)(
            self.log(run)), timeout)

    def wait_ended(self, run, timeout=20.0):
        self.wait_for('the show to end', lambda: self.js(
            'return tarnwick.run === arguments[0] && !tarnwick.running', run), timeout)
        return self.js('return tarnwick.exitStatus')

    def expected_cycle(self, path):
        """The pictures a single-file show puts on the canvas in order, one
        pass: every picture, the ring frame leading back to the first."""
        pictures = Tool.pictures(path, self.scratch)
        crcs = [zlib.crc32(p) for p in pictures]
        self.assertEqual(crcs[-1], crcs[0], 'the ring frame leads back to the first picture')
        return crcs[:-1]

    def press(self, key):
        ActionChains(self.driver).send_keys(key).perform()

    def command_line(self, names):
        """What the command-line player prints for these names in the fixture
        folder, and its exit status, under an Xvfb of the tests' own."""
        player = os.path.join(OPTIONS.build, 'tarnwick')
        if not os.path.isfile(player):
            self.skipTest('the command-line player is not built')
        if WebPlayerTest.xvfb is None:
            read, write = os.pipe()
            WebPlayerTest.xvfb = subprocess.Popen(
                ['Xvfb', '-displayfd', str(write), '-screen', '0', '640x480x24', '-nolisten', 'tcp'],
                pass_fds=[write], stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
            os.close(write)
            with os.fdopen(read) as f:
                WebPlayerTest.display = ':' + f.readline().strip()
        env = dict(os.environ, DISPLAY=WebPlayerTest.display)
        env.pop('WAYLAND_DISPLAY', None)
        done = subprocess.run([player] + names, cwd=self.fixtures, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, timeout=30)
        return done.stdout.decode('utf-8'), done.returncode

    # ---- Pictures -------------------------------------------------------------

    def check_pictures(self, run, path, count, keep=()):
        cycle = self.expected_cycle(path)
        log = self.wait_pictures(run, count, timeout=count * 0.5 + 10)
        shown = dedup([BLACK] + [e['crc'] for e in log])
        expected = dedup([BLACK] + cycle * (count // len(cycle) + 2))
        # (A show that opens on a black picture hands over none for it.)
        self.assertGreater(len(shown), count // 2)
        self.assertEqual(shown, expected[:len(shown)],
                         '%s: the pictures shown differ from tarnwick-tool frames' % os.path.basename(path))
        pictures = {zlib.crc32(p): p for p in Tool.pictures(path, self.scratch)}
        for entry in log:
            if 'rgba' in entry:
                rgba = base64.b64decode(entry['rgba'])
                self.assertEqual(zlib.crc32(rgba), entry['crc'])
                self.assertEqual(rgba, pictures.get(entry['crc']), 'picture %d, byte for byte' % entry['count'])

    def test_pictures_are_the_tool_frames(self):
        # (file, pictures to compare): the fixture over two passes and more,
        # the samples over a pass and a wrap, and the first of a.fli's 384.
        cases = [(self.fixture, 'steps-3.fli', 54), (self.sample, 'intro.fli', 60), (self.sample, 'a.fli', 40)]
        self.load_page()
        for where, name, count in cases:
            with self.subTest(path=name):
                path = where(name)
                self.keep([1, 2, count // 2, count])
                run = self.open_files([path])
                self.check_pictures(run, path, count)

    def test_demo_plays_when_nothing_is_chosen(self):
        demo = os.path.join(OPTIONS.build, 'demo.fli')
        if not os.path.isfile(demo):
            self.skipTest('the native build made no demo.fli')
        # The demo is drawn in the browser, the desktop's by tarnwick-mkdemo:
        # a whole pass of one is the other's, picture for picture.
        self.load_page()
        self.keep([3, 50])
        self.check_pictures(1, demo, 105)
        self.assertEqual(self.js('return tarnwick.messages'), '')

    # ---- Pace -----------------------------------------------------------------

    def test_pace_of_a_pass(self):
        # A pass is every record once: from the ring frame's first picture to
        # the next. (The first pass is a record short of that: the first
        # picture, read when the file is opened, gives way to the second at
        # the next retrace, before the first wait.)
        self.load_page()
        for where, name, speed, passes in [(self.fixture, 'steps-3.fli', 3, 2), (self.fixture, 'steps-8.fli', 8, 1),
                                           (self.sample, 'intro.fli', 3, 2)]:
            with self.subTest(path=name):
                path = where(name)
                cycle = self.expected_cycle(path)
                records = len(cycle)
                run = self.open_files([path])
                expected_s = records * speed * TICK_S
                log = self.wait_pictures(run, 1)
                end = time.monotonic() + (passes + 1.5) * expected_s + 5
                starts = []
                while len(starts) < passes + 1 and time.monotonic() < end:
                    time.sleep(0.2)
                    log = self.log(run)
                    starts = [e['time'] for i, e in enumerate(log)
                              if i > 0 and e['crc'] == cycle[0] and log[i - 1]['crc'] != cycle[0]]
                self.assertGreaterEqual(len(starts), passes + 1, 'passes seen')
                for a, b in zip(starts, starts[1:]):
                    measured_s = (b - a) / 1000
                    sys.stderr.write('\n  pace: %s, a pass %.4f s, at its speed %.4f s (%+.2f %%) ' % (
                        os.path.basename(path), measured_s, expected_s, 100 * (measured_s / expected_s - 1)))
                    self.assertAlmostEqual(measured_s, expected_s, delta=0.03 * expected_s,
                                           msg='a pass of %d records at speed %d' % (records, speed))

    # ---- Keys -----------------------------------------------------------------

    def index_in(self, cycle, crc):
        return cycle.index(crc) if crc in cycle else -1

    def test_space_starts_a_single_file_again(self):
        path = self.fixture('steps-8.fli')
        cycle = self.expected_cycle(path)
        self.load_page()
        run = self.open_files([path])
        self.wait_pictures(run, 4)
        # Other keys are taken and ignored, one a picture, as the player polls
        # the keyboard once before each: Space comes out of the buffer after them.
        others = ['a', Keys.ARROW_LEFT, Keys.ENTER]
        for key in others + [Keys.SPACE]:
            self.press(key)
        pressed = len(self.log(run))
        log = self.wait_pictures(run, pressed + len(others) + 5)
        frames = [self.index_in(cycle, c) for c in dedup([e['crc'] for e in log])]
        self.assertNotIn(-1, frames)
        restart = next(i for i in range(1, len(frames)) if frames[i] == 0)
        # Before Space the pictures ran in order and were far from the end.
        self.assertEqual(frames[:restart], list(range(restart)))
        self.assertGreaterEqual(restart, 4 + len(others))
        self.assertLess(restart, len(cycle) - 4)
        self.assertEqual(frames[restart:restart + 4], [0, 1, 2, 3])
        self.assertTrue(self.js('return tarnwick.running'))

    def test_space_button_moves_on_and_the_show_cycles(self):
        steps, other = self.fixture('steps-8.fli'), self.fixture('other.fli')
        steps_cycle, other_cycle = self.expected_cycle(steps), self.expected_cycle(other)
        self.load_page()
        run = self.open_files([steps, other])
        self.wait_pictures(run, 4)
        self.driver.find_element(By.ID, 'key-space').click()
        # other.fli then plays its one pass (no ring frame), then steps-8.fli again.
        self.wait_for('the show to come back to the first file', lambda: any(
            e['crc'] == steps_cycle[0] for e in self.log(run)[4:]), timeout=15)
        shown = dedup([e['crc'] for e in self.log(run)])
        first_other = shown.index(other_cycle[0])
        self.assertTrue(all(c in steps_cycle for c in shown[:first_other]))
        self.assertLess(first_other, len(steps_cycle) - 2, 'Space moved on before the first file ended')
        back = shown.index(steps_cycle[0], first_other)
        self.assertEqual(shown[first_other:back], other_cycle[:len(other_cycle)],
                         'the second file plays one pass, without its ring frame')

    def test_two_samples_play_in_turn(self):
        # a.fli and intro.fli opened together: a.fli plays first; Space moves on
        # to intro.fli, which plays its pass (without the ring frame) exactly
        # as tarnwick-tool draws it, and the show comes back to a.fli.
        a, intro = self.sample('a.fli'), self.sample('intro.fli')
        a_cycle, intro_cycle = self.expected_cycle(a), self.expected_cycle(intro)
        self.load_page()
        run = self.open_files([a, intro])
        first = dedup([e['crc'] for e in self.wait_pictures(run, 20)])
        self.assertEqual(first, dedup(a_cycle)[:len(first)])
        self.press(Keys.SPACE)
        self.wait_for('the show to come back to a.fli', lambda: any(
            e['crc'] == a_cycle[0] for e in self.log(run)[20:]), timeout=20)
        shown = dedup([e['crc'] for e in self.log(run)])
        first_intro = shown.index(intro_cycle[0])
        back = shown.index(a_cycle[0], first_intro)
        self.assertEqual(shown[first_intro:back], dedup(intro_cycle))
        self.assertEqual(self.js('return tarnwick.messages'), '')

    def test_esc_ends_the_show_and_play_again_starts_it(self):
        path = self.fixture('steps-3.fli')
        cycle = self.expected_cycle(path)
        self.load_page()
        for how in ['key', 'button']:
            with self.subTest(esc=how):
                run = self.open_files([path])
                self.wait_pictures(run, 3)
                if how == 'key':
                    self.press(Keys.ESCAPE)
                else:
                    self.driver.find_element(By.ID, 'key-esc').click()
                self.assertEqual(self.wait_ended(run, timeout=5), 0)
                self.assertEqual(self.js('return tarnwick.messages'), '')
                self.assertEqual(self.js('return document.getElementById("messages").textContent'),
                                 'The show has ended.\n')
                count = len(self.log(run))
                time.sleep(0.5)
                self.assertEqual(len(self.log(run)), count, 'no picture after Esc')
                self.assertIn('ended', self.driver.find_element(By.ID, 'status').text)
                self.driver.find_element(By.ID, 'again').click()
                again = self.wait_for('a new show', lambda: (lambda r: r if r > run else 0)(
                    self.js('return tarnwick.run')))
                log = self.wait_pictures(again, 3)
                self.assertEqual([e['crc'] for e in log[:3]], cycle[:3])
                self.assertTrue(self.js('return tarnwick.running'))

    # ---- Messages -------------------------------------------------------------

    def test_messages_are_the_command_lines(self):
        hopper = self.sample(os.path.join('not-fli', 'hopper.flc-magic.fli'))
        link = self.fixture('hopper.flc-magic.fli')
        if not os.path.exists(link):
            os.symlink(hopper, link)
        # Files that are not FLI files are skipped until none is left; a
        # damaged record and a file cut short stop the show.
        cases = [['notes.fli', 'hopper.flc-magic.fli'], ['notes.fli', 'damaged.fli'], ['cut.fli']]
        self.load_page()
        for names in cases:
            with self.subTest(files=names):
                printed, status = self.command_line(names)
                self.assertNotEqual(printed, '')
                run = self.open_files([self.fixture(n) for n in names])
                self.assertEqual(self.wait_ended(run), status)
                self.assertEqual(self.js('return tarnwick.messages'), printed)
                # The message area shows those lines, then the page's own note.
                shown = self.js('return document.getElementById("messages").textContent')
                self.assertTrue(shown.startswith(printed), shown)
                self.assertIn('exit status 255' if status == 255 else 'has ended', shown[len(printed):])

    # ---- Ways in ----------------------------------------------------------------

    def test_dropped_files_play(self):
        path = self.fixture('steps-3.fli')
        cycle = self.expected_cycle(path)
        self.load_page()
        with open(path, 'rb') as f:
            data = base64.b64encode(f.read()).decode('ascii')
        before = self.js('return tarnwick.run')
        self.js("""
            const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
            const dt = new DataTransfer();
            dt.items.add(new File([bytes], 'steps-3.fli'));
            document.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true }));
            document.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
        """, data)
        # The viewer shows it; As tarnwick plays it through the player.
        self.wait_for('the viewer to show the dropped file', lambda: (self.js('return tarnwickView.state') or {}).get(
            'name') == 'steps-3.fli')
        self.assert_view_is(path)
        self.assertEqual(self.js('return tarnwick.run'), before)
        self.driver.find_element(By.ID, 'player').click()
        run = self.wait_for('the dropped file to play', lambda: (lambda r: r if r > before else 0)(
            self.js('return tarnwick.run')))
        log = self.wait_pictures(run, 5)
        self.assertEqual([e['crc'] for e in log[:5]], cycle[:5])
        self.assertTrue(self.driver.find_element(By.ID, 'drop-hint').get_attribute('hidden'))

    def test_full_screen(self):
        # The button, or a double click on the picture; the browser's own Esc
        # (here: exitFullscreen) or a double click leaves it.
        self.load_page()
        in_full_screen = ('return document.fullscreenElement !== null && '
                          'document.fullscreenElement.id === "screen-frame"')
        self.driver.find_element(By.ID, 'fullscreen').click()
        self.wait_for('full screen', lambda: self.js(in_full_screen), timeout=5)
        self.js('document.exitFullscreen()')
        self.wait_for('the page again', lambda: self.js('return document.fullscreenElement === null'), timeout=5)
        canvas = self.driver.find_element(By.ID, 'screen')
        ActionChains(self.driver).double_click(canvas).perform()
        self.wait_for('full screen', lambda: self.js(in_full_screen), timeout=5)
        ActionChains(self.driver).double_click(canvas).perform()
        self.wait_for('the page again', lambda: self.js('return document.fullscreenElement === null'), timeout=5)
        self.assertTrue(self.js('return tarnwick.running'))

    def test_page_opened_from_disk(self):
        self.load_page('file://' + os.path.abspath(os.path.join(OPTIONS.site, 'index.html')))
        self.wait_pictures(1, 5)
        self.assertTrue(self.js('return tarnwick.running'))
        self.assertEqual(self.js('return tarnwick.messages'), '')
        # The viewer (its module from a script too) and the player play a
        # file opened there; the tool, which needs a worker, says how to get it.
        path = self.fixture('steps-3.fli')
        self.view_files([path])
        self.assert_view_is(path)
        self.driver.find_element(By.ID, 'player').click()
        self.wait_pictures(2, 3)
        self.assertIn('serve the folder', self.driver.find_element(By.ID, 'tool-status').text)


    # ---- The tool's panel ---------------------------------------------------------

    def tool_cli(self, args, cwd):
        """What tarnwick-tool prints for these arguments run in cwd: standard
        output and standard error as lines, and the exit status."""
        done = subprocess.run([os.path.join(OPTIONS.build, 'tools', 'tarnwick-tool')] + args, cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return done.stdout.decode('utf-8').splitlines(), done.stderr.decode('utf-8').splitlines(), done.returncode

    def tool_cases(self):
        """(folder, name): FLI files good and damaged, FLC files, a refused file,
        the games' variants (sound blocks in an FLI and an FLC, a 12-byte header),
        whose info says so in its "variant:" line."""
        return [(OPTIONS.samples, 'a.fli'), (self.fixtures, 'damaged.fli'), (self.fixtures, 'cut.fli'),
                (self.fixtures, 'moving.flc'), (self.fixtures, 'notes.fli'),
                (os.path.join(OPTIONS.samples, 'not-fli'), 'hopper.flc-magic.fli'),
                (self.fixtures, 'sound-22050.fli'), (self.fixtures, 'sound-11025.flc'),
                (self.fixtures, 'carpet.flc')]

    def open_in_tool(self, path):
        self.driver.find_element(By.ID, 'files').send_keys(path)
        name = os.path.basename(path)
        return self.wait_for('the panel for ' + name, lambda: self.js(
            'return tarnwickTool.report(arguments[0])', name), timeout=30)

    def test_panel_prints_what_the_command_line_prints(self):
        self.load_page()
        for folder, name in self.tool_cases():
            with self.subTest(file=name):
                path = os.path.join(folder, name)
                if not os.path.isfile(path):
                    self.skipTest('sample %s not found' % name)
                runs = self.open_in_tool(path)
                self.assertEqual([r['command'] for r in runs], [['info', name], ['check', name]])
                if name in ('sound-22050.fli', 'sound-11025.flc', 'carpet.flc'):
                    self.assertTrue(any(l['text'].startswith('  variant:   ') for l in runs[0]['lines']), runs[0])
                shown = self.js('return document.getElementById("tool-report").textContent')
                for run in runs:
                    out, err, status = self.tool_cli(run['command'], folder)
                    self.assertTrue(out or err)
                    self.assertEqual([l['text'] for l in run['lines'] if l['stream'] == 'out'], out)
                    self.assertEqual([l['text'] for l in run['lines'] if l['stream'] == 'err'], err)
                    self.assertEqual(run['status'], status)
                    block = '$ tarnwick-tool %s\n' % ' '.join(run['command']) + ''.join(
                        l['text'] + '\n' for l in run['lines'])
                    self.assertIn(block, shown)

    def last_task(self):
        return self.js('return tarnwickTool.lastTask') or {}

    def download(self, button, name, timeout=60):
        """Clicks the panel's button and gives the bytes of the file it downloads."""
        target = os.path.join(self.downloads, name)
        if os.path.exists(target):
            os.unlink(target)
        before = len(self.js('return tarnwickTool.downloads'))
        self.driver.find_element(By.ID, button).click()
        self.wait_for('the download of ' + name, lambda: len(self.js('return tarnwickTool.downloads')) > before,
                      timeout=timeout)
        self.wait_for(name + ' on disk', lambda: os.path.isfile(target) and not any(
            n.endswith('.crdownload') for n in os.listdir(self.downloads)), timeout=20)
        with open(target, 'rb') as f:
            data = f.read()
        os.unlink(target)
        return data

    def test_gif_is_the_command_lines(self):
        self.load_page()
        # The deep-colour FLCs are quantised by libimagequant, built for the
        # page from the source of the version the command line links: their
        # GIFs too are the command line's, colours tied in its sorts as well.
        for folder, name in [(OPTIONS.samples, 'a.fli'), (OPTIONS.samples, 'intro.fli'),
                             (self.fixtures, 'damaged.fli'), (self.fixtures, 'moving.flc'),
                             (self.fixtures, 'deep-15.flc'), (self.fixtures, 'deep-16.flc'),
                             (self.fixtures, 'deep-24.flc'), (self.fixtures, 'deep-even.flc')]:
            with self.subTest(file=name):
                path = os.path.join(folder, name)
                self.open_in_tool(path)
                gif_name = os.path.splitext(name)[0] + '.gif'
                page = self.download('tool-gif', gif_name)
                page_s = self.last_task()['seconds']
                out = os.path.join(self.scratch, gif_name)
                start = time.monotonic()
                _, _, status = self.tool_cli(['gif', '--force', path, out], folder)
                cli_s = time.monotonic() - start
                with open(out, 'rb') as f:
                    self.assertEqual(page, f.read(), '%s: the GIF differs from tarnwick-tool gif' % name)
                sys.stderr.write('\n  gif: %s, in the page %.3f s, on the command line %.3f s (status %d) ' % (
                    name, page_s, cli_s, status))
        # A file that is no animation gives no GIF, and the panel says why.
        self.open_in_tool(self.fixture('notes.fli'))
        before = len(self.js('return tarnwickTool.downloads'))
        self.driver.find_element(By.ID, 'tool-gif').click()
        self.wait_for('the refusal', lambda: self.last_task().get('name') == 'notes.gif')
        self.assertEqual(len(self.js('return tarnwickTool.downloads')), before)
        self.assertIn('nothing to download', self.driver.find_element(By.ID, 'tool-status').text)
        _, err, _ = self.tool_cli(['gif', 'notes.fli', os.path.join(self.scratch, 'notes.gif')], self.fixtures)
        self.assertIn(err[0], self.js('return document.getElementById("tool-report").textContent'))

    def test_zip_holds_the_frames(self):
        self.load_page()
        for folder, name in [(OPTIONS.samples, 'a.fli'), (self.fixtures, 'damaged.fli'),
                             (self.fixtures, 'moving.flc')]:
            with self.subTest(file=name):
                path = os.path.join(folder, name)
                self.open_in_tool(path)
                data = self.download('tool-zip', os.path.splitext(name)[0] + '-frames.zip')
                page_s = self.last_task()['seconds']
                out = tempfile.mkdtemp(dir=self.scratch)
                start = time.monotonic()
                subprocess.run([os.path.join(OPTIONS.build, 'tools', 'tarnwick-tool'), 'frames', path, out],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                cli_s = time.monotonic() - start
                names = sorted(n for n in os.listdir(out) if n.endswith('.png'))
                self.assertGreater(len(names), 1)
                archive = os.path.join(self.scratch, 'frames.zip')
                with open(archive, 'wb') as f:
                    f.write(data)
                with zipfile.ZipFile(archive) as z:
                    self.assertIsNone(z.testzip())
                    self.assertEqual(z.namelist(), names)
                    for n in names:
                        with z.open(n) as member:
                            shown = Image.open(member)
                            self.assertEqual(shown.mode, 'P')
                            self.assertEqual(shown.convert('RGBA').tobytes(), rgba_of_png(os.path.join(out, n)),
                                             '%s: %s differs from tarnwick-tool frames' % (name, n))
                sys.stderr.write('\n  zip: %s, %d PNGs, in the page %.3f s, frames on the command line %.3f s ' % (
                    name, len(names), page_s, cli_s))

    def test_a_conversion_can_be_cancelled(self):
        self.load_page()
        self.open_in_tool(self.sample('a.fli'))
        before = len(self.js('return tarnwickTool.downloads'))
        self.driver.find_element(By.ID, 'tool-zip').click()
        # The bar shows how far it has come; Cancel stops it on the way.
        progress = 'return document.getElementById("tool-progress").hasAttribute("value") ? ' \
            'document.getElementById("tool-progress").value : 0'
        self.wait_for('progress', lambda: 0 < self.js(progress) < 0.9, timeout=20)
        self.driver.find_element(By.ID, 'tool-cancel').click()
        self.wait_for('the cancel', lambda: self.last_task().get('kind') == 'cancelled')
        self.assertEqual(len(self.js('return tarnwickTool.downloads')), before)
        self.assertIn('cancelled', self.driver.find_element(By.ID, 'tool-status').text)
        # The panel works on: the next conversion downloads.
        self.assertTrue(self.download('tool-gif', 'a.gif').startswith(b'GIF89a'))

    def test_the_tool_works_offline_once_fetched(self):
        # A server of its own that lets the browser keep nothing, stopped and
        # started again under the page.
        server = start_server(OPTIONS.site, handler=UncachedHandler)
        port = server.server_address[1]

        def stop():
            server.shutdown()
            server.server_close()
        try:
            self.load_page('http://127.0.0.1:%d/index.html' % port)
            # Offline before any file was opened: the tool is not there, and
            # the panel says why; the next file opened fetches it.
            stop()
            self.open_files([self.sample('a.fli')])
            status = lambda: self.driver.find_element(By.ID, 'tool-status').text
            self.wait_for('the note', lambda: 'could not be fetched' in status())
            server = start_server(OPTIONS.site, port, UncachedHandler)
            self.open_in_tool(self.sample('a.fli'))
            # Offline from then on: a conversion cancelled (its worker ends,
            # another starts), a GIF, another file's report.
            stop()
            self.driver.find_element(By.ID, 'tool-zip').click()
            self.wait_for('progress', lambda: 0 < self.js(
                'return document.getElementById("tool-progress").value') < 0.9, timeout=20)
            self.driver.find_element(By.ID, 'tool-cancel').click()
            self.wait_for('the cancel', lambda: self.last_task().get('kind') == 'cancelled')
            out = os.path.join(self.scratch, 'offline.gif')
            self.tool_cli(['gif', '--force', self.sample('a.fli'), out], self.scratch)
            with open(out, 'rb') as f:
                self.assertEqual(self.download('tool-gif', 'a.gif'), f.read())
            runs = self.open_in_tool(self.fixture('deep-24.flc'))
            self.assertEqual(runs[1]['status'], 0)
        finally:
            if server.socket.fileno() != -1:
                stop()

    def test_a_huge_file_is_read_by_the_tool_not_the_viewer(self):
        # 300 MB (a hole after a real animation: nothing written to disk):
        # more than the viewer and the player take in a page, so they say so
        # and play nothing; the tool reads only what it needs and answers at
        # once.
        path = os.path.join(self.fixtures, 'huge.fli')
        shutil.copyfile(self.fixture('steps-3.fli'), path)
        os.truncate(path, 300 * 1024 * 1024)
        try:
            self.load_page()
            runs = self.open_in_tool(path)
            self.assertIn('huge.fli: too large to view in this page (300 MB',
                          self.driver.find_element(By.ID, 'status').text)
            self.assertIsNone(self.js('return tarnwickView.state'))
            self.driver.find_element(By.ID, 'player').click()
            self.wait_for('the player\'s refusal', lambda: 'huge.fli: too large to play in this page (300 MB' in
                          self.js('return document.getElementById("messages").textContent'))
            self.assertFalse(self.js('return tarnwick.running'))
            out, _, status = self.tool_cli(['check', 'huge.fli'], self.fixtures)
            self.assertEqual([l['text'] for l in runs[1]['lines']], out)
            self.assertEqual(runs[1]['status'], status)
            gif = os.path.join(self.scratch, 'huge.gif')
            self.tool_cli(['gif', '--force', path, gif], self.fixtures)
            with open(gif, 'rb') as f:
                self.assertEqual(self.download('tool-gif', 'huge.gif'), f.read())
            # The page goes on: the demo plays.
            self.driver.find_element(By.ID, 'demo').click()
            self.wait_for('the demo', lambda: self.js('return tarnwick.running'))
        finally:
            os.unlink(path)

    def test_deep_colour_flc_in_the_panel(self):
        # 24-bit pictures: the panel's report, the zip's RGB PNGs as frames
        # writes them, the viewer's picture (the GIF:
        # test_gif_is_the_command_lines).
        path = os.path.join(self.scratch, 'deep.flc')
        subprocess.run([os.path.join(OPTIONS.build, 'tools', 'tarnwick-mklong'), '--flc=64x48', '--depth=24', path,
                        '6'], check=True, stdout=subprocess.DEVNULL)
        self.load_page()
        runs = self.open_in_tool(path)
        out, _, _ = self.tool_cli(['info', 'deep.flc'], self.scratch)
        self.assertEqual([l['text'] for l in runs[0]['lines']], out)
        self.wait_for('the viewer', lambda: (self.js('return tarnwickView.state') or {}).get('name') == 'deep.flc')
        self.assert_view_is(path)
        data = self.download('tool-zip', 'deep-frames.zip')
        frames = tempfile.mkdtemp(dir=self.scratch)
        subprocess.run([os.path.join(OPTIONS.build, 'tools', 'tarnwick-tool'), 'frames', path, frames], check=True,
                       stdout=subprocess.DEVNULL)
        archive = os.path.join(self.scratch, 'deep.zip')
        with open(archive, 'wb') as f:
            f.write(data)
        with zipfile.ZipFile(archive) as z:
            names = sorted(os.listdir(frames))
            self.assertEqual(z.namelist(), names)
            for n in names:
                with z.open(n) as member:
                    self.assertEqual(Image.open(member).convert('RGBA').tobytes(),
                                     rgba_of_png(os.path.join(frames, n)), n)

    # ---- The viewer ---------------------------------------------------------------

    # The viewer's canvas as RGB24, with its size and the picture the viewer
    # says it shows, read in one turn of the page.
    VIEW_PIXELS = r"""
      const c = document.getElementById('view');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const rgb = new Uint8Array(c.width * c.height * 3);
      for (let i = 0, j = 0; i < d.length; i += 4, j += 3) {
        rgb[j] = d[i];
        rgb[j + 1] = d[i + 1];
        rgb[j + 2] = d[i + 2];
      }
      let text = '';
      for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
      return [c.width, c.height, tarnwickView.state.shown, btoa(text)];
    """

    def view_picture(self):
        width, height, shown, data = self.js(self.VIEW_PIXELS)
        return width, height, shown, base64.b64decode(data)

    def view_state(self):
        return self.js('return tarnwickView.state')

    def view_press(self, key, shown=None, what=None):
        """Presses a key; waits until the viewer shows picture shown (or
        what(state) holds); gives the state."""
        self.press(key)
        if what is None:
            what = lambda s: s['shown'] == shown  # noqa: E731
        return self.wait_for('%r to act' % key, lambda: (lambda s: s if what(s) else None)(self.view_state()),
                             timeout=10)

    def assert_view_is(self, path, shown=None):
        """The canvas holds picture shown of the file (the one the viewer
        says it shows when None), byte for byte as tarnwick-tool raw writes
        it."""
        width, height, at, rgb = self.view_picture()
        if shown is None:
            shown = at
        self.assertEqual(at, shown)
        self.assertEqual((width, height), Raw.size(path))
        self.assertTrue(rgb == Raw.pictures(path)[shown - 1],
                        '%s: picture %d differs from tarnwick-tool raw' % (os.path.basename(path), shown))

    def pause(self):
        state = self.view_press(' ', what=lambda s: s['paused'])
        self.assertTrue(state['paused'])
        return state

    def test_viewer_pauses_and_steps(self):
        # (file, where): FLI deltas (a fixture, a sample with a ring frame),
        # an FLC of 640 x 480, 15/16/24-bit FLCs.
        cases = [(self.fixture, 'steps-8.fli'), (self.sample, 'a.fli'), (self.fixture, 'large.flc'),
                 (self.fixture, 'moving.flc'), (self.fixture, 'deep-16.flc'), (self.fixture, 'deep-15.flc'),
                 (self.fixture, 'deep-24.flc')]
        self.load_page()
        for where, name in cases:
            with self.subTest(file=name):
                path = where(name)
                state = self.view_files([path])
                self.assertEqual(state['count'], len(Raw.pictures(path)))
                # Its shape: 4:3 for 320 x 200, square pixels for the others.
                width, height = Raw.size(path)
                shape = 4 / 3 if (width, height) == (320, 200) else width / height
                self.assertAlmostEqual(state['aspect'], shape, places=6)
                box = self.js('const r = document.getElementById("view").getBoundingClientRect();'
                              'return r.width / r.height')
                self.assertAlmostEqual(box, shape, delta=0.02)
                self.pause()
                self.view_press(Keys.HOME, 1)
                self.assert_view_is(path, 1)
                for k in (2, 3, 4):
                    self.view_press('.', k)
                    self.assert_view_is(path, k)
                self.view_press(',', 3)
                self.assert_view_is(path, 3)
                self.view_press(',', 2)
                self.assert_view_is(path, 2)
                # Paused it stays there.
                time.sleep(0.3)
                self.assertEqual(self.view_state()['shown'], 2)
                self.assertTrue(self.view_state()['paused'])
                # The buttons do the same as the keys.
                self.driver.find_element(By.ID, 'view-step').click()
                self.wait_for('the Step button', lambda: self.view_state()['shown'] == 3)
                self.assert_view_is(path, 3)
                self.driver.find_element(By.ID, 'view-first').click()
                self.wait_for('the first picture', lambda: self.view_state()['shown'] == 1)
                self.assert_view_is(path, 1)

    def test_viewer_goes_to_a_picture_typed(self):
        # a.fli: 384 pictures of deltas and no key point after the first:
        # the index's snapshots and a reading on from them, exact all the same.
        path = self.sample('a.fli')
        self.load_page()
        self.view_files([path])
        self.pause()
        for number in (300, 17, 384, 129, 1, 250):
            with self.subTest(picture=number):
                for digit in str(number):
                    self.press(digit)
                self.view_press(Keys.ENTER, number)
                self.assert_view_is(path, number)
        # PgDn and PgUp: a tenth on and back, exact too.
        state = self.view_press(Keys.PAGE_DOWN, what=lambda s: s['shown'] > 250)
        self.assert_view_is(path, state['shown'])
        state = self.view_press(Keys.PAGE_UP, what=lambda s: s['shown'] < state['shown'])
        self.assert_view_is(path, state['shown'])
        # Left and right: 5 s back and on.
        at = state['shown']
        state = self.view_press(Keys.ARROW_LEFT, what=lambda s: s['shown'] < at)
        self.assert_view_is(path, state['shown'])
        start = self.js('return tarnwickView.startMs(arguments[0])', at)
        self.assertAlmostEqual(self.js('return tarnwickView.startMs(arguments[0])', state['shown']), start - 5000,
                               delta=100)

    def test_the_seek_bar(self):
        path = self.fixture('large.flc')
        self.load_page()
        state = self.view_files([path])
        self.wait_for('the index', lambda: self.view_state()['complete'])
        self.pause()
        bar = self.driver.find_element(By.ID, 'seek')
        width = bar.size['width']
        for fraction in (0.75, 0.2, 0.5):
            with self.subTest(at=fraction):
                # A click on the bar (from its centre, in pixels).
                ActionChains(self.driver).move_to_element_with_offset(bar, int((fraction - 0.5) * width), 0).click(
                    ).perform()
                state = self.wait_for('the seek', lambda: (lambda s: s if abs(s['shown'] / s['count'] - fraction) <
                                                          0.1 else None)(self.view_state()))
                self.assertEqual(int(bar.get_attribute('value')), state['shown'])
                self.assert_view_is(path, state['shown'])
                self.assertTrue(state['paused'], 'a seek keeps the pause')
                text = self.driver.find_element(By.ID, 'seek-text').text
                self.assertTrue(text.startswith('%d / 40 ' % state['shown']), text)
                self.assertIn(' / 0:01.60', text)
        # A drag: pressed on the bar, let go further on.
        ActionChains(self.driver).move_to_element_with_offset(bar, int(-0.4 * width), 0).click_and_hold().move_by_offset(
            int(0.6 * width), 0).release().perform()
        state = self.wait_for('the drag', lambda: (lambda s: s if s['shown'] > 25 else None)(self.view_state()))
        self.assert_view_is(path, state['shown'])
        # The keyboard on the bar: its arrows go a picture at a time.
        at = state['shown']
        bar.send_keys(Keys.ARROW_LEFT)
        self.wait_for('a picture back', lambda: self.view_state()['shown'] == at - 1)
        self.assert_view_is(path, at - 1)

    # (fixture, rate, samples a block, pictures): the sound blocks' figures as
    # make_fixtures.cpp writes them, a block before every record.
    SOUND_CASES = [('sound-22050.fli', 22050, 1470, 10), ('sound-11025.flc', 11025, 441, 6)]

    def cli_wav(self, name):
        out = os.path.join(self.scratch, os.path.splitext(name)[0] + '.wav')
        _, err, status = self.tool_cli(['sound', '--force', name, out], self.fixtures)
        self.assertEqual(status, 0, err)
        with open(out, 'rb') as f:
            return f.read()

    def test_the_viewer_plays_the_files_sound(self):
        for name, rate, block, pictures in self.SOUND_CASES:
            with self.subTest(file=name):
                self.load_page()
                path = self.fixture(name)
                state = self.view_files([path])
                self.assertEqual(state['count'], pictures)
                # One AudioBuffer at the file's rate holding the samples the
                # WAV holds, 8-bit unsigned as -1 to 1.
                sound = self.js('return tarnwickView.sound')
                samples = self.cli_wav(name)[44:44 + block * (pictures + 1)]
                self.assertEqual((sound['sampleRate'], sound['length']), (rate, len(samples)))
                self.assertEqual(self.js('return tarnwickView.soundSamples()'), [(b - 128) / 128 for b in samples])
                # Silent until a gesture: the browser plays nothing before.
                self.assertEqual((sound['context'], sound['playing'], sound['started']), ('suspended', False, []))
                self.assertIn('after a click or a key', self.driver.find_element(By.ID, 'status').text)
                ActionChains(self.driver).click(self.driver.find_element(By.ID, 'view')).perform()
                sound = self.wait_for('the sound', lambda: (lambda s: s if s['playing'] else None)(
                    self.js('return tarnwickView.sound')))
                self.assertEqual(sound['context'], 'running')
                self.assertIn('with its sound at %s Hz' % format(rate, ','),
                              self.driver.find_element(By.ID, 'status').text)
                # It started at a picture's first sample.
                self.assertEqual(sound['started'][-1]['from'] % block, 0, sound)
                # Home: the sound from its first sample; picture 4 typed: from
                # the fourth block.
                # (Each start since the n-th: a pass that ends starts the sound
                # again too.)
                started_from = lambda n, sample: self.js(  # noqa: E731
                    'return tarnwickView.sound.started.slice(arguments[0]).some(e => e.from === arguments[1])',
                    n, sample)
                n = len(sound['started'])
                self.press(Keys.HOME)
                self.wait_for('the sound from the start', lambda: started_from(n, 0))
                n = len(self.js('return tarnwickView.sound.started'))
                self.press('4')
                self.press(Keys.ENTER)
                self.wait_for('the sound from picture 4', lambda: started_from(n, 3 * block))
                # Paused, or at another speed, it is silent.
                self.pause()
                self.assertFalse(self.js('return tarnwickView.sound.playing'))
                self.press(' ')
                self.wait_for('the sound again', lambda: self.js('return tarnwickView.sound.playing'))
                self.press(']')
                self.wait_for('silence at twice the speed', lambda: not self.js('return tarnwickView.sound.playing'))
                self.press('[')
                self.wait_for('the sound at speed 1', lambda: self.js('return tarnwickView.sound.playing'))
                # Esc ends it, sound and all.
                self.press(Keys.ESCAPE)
                self.wait_for('silence', lambda: not self.js('return tarnwickView.sound.playing'))
                self.assertTrue(self.view_state()['quit'])

    def test_a_rate_the_browser_does_not_take(self):
        # 2,000 Hz: Web Audio takes no buffer at that rate. The viewer plays
        # at the sound's pace, silent, and says why; the WAV is offered all
        # the same.
        self.load_page()
        self.view_files([self.fixture('sound-2000.fli')])
        self.assertAlmostEqual(self.js('return tarnwickView.startMs(2)'), 100, places=3)
        self.assertIn('its rate, 2,000 Hz, is one this browser does not play',
                      self.js('return tarnwickView.sound.note'))
        self.assertIn('its rate, 2,000 Hz, is one this browser does not play',
                      self.driver.find_element(By.ID, 'status').text)
        self.wait_for('the WAV button', lambda: not self.driver.find_element(By.ID, 'tool-wav').get_attribute(
            'disabled'))
        self.assertEqual(self.download('tool-wav', 'sound-2000.wav'), self.cli_wav('sound-2000.fli'))

    VIEW_RECORDER = r"""
      window.viewLog = [];
      document.getElementById('view').addEventListener('tarnwick-view', function (e) {
        window.viewLog.push(e.detail);
      });
    """

    def test_an_fli_keeps_the_players_pace(self):
        # The viewer's timeline of an FLI is the player's: a pass of every
        # record at the header's speed in ticks; the pictures it shows follow
        # it (two passes end to end, as test_pace_of_a_pass measures the
        # player's).
        self.load_page()
        for where, name, speed in [(self.fixture, 'steps-3.fli', 3), (self.sample, 'intro.fli', 3)]:
            with self.subTest(file=name):
                path = where(name)
                records = len(self.expected_cycle(path))
                state = self.view_files([path])
                self.assertEqual(state['timing'], 0)
                expected_ms = records * speed * TICK_S * 1000
                later = self.js('return tarnwickView.passMs(false)')
                sys.stderr.write('\n  viewer: %s, a pass %.2f ms, at its speed %.2f ms ' % (name, later, expected_ms))
                self.assertAlmostEqual(later, expected_ms, delta=1000 / 70)
                self.js(self.VIEW_RECORDER)
                # (When each pass's picture 1 was first drawn.)
                firsts = lambda log: {e['pass']: e['time'] for e in reversed(log) if e['picture'] == 1}  # noqa: E731
                log = self.wait_for('three passes', lambda: (lambda l: l if len(firsts(l)) >= 3 else None)(
                    self.js('return window.viewLog')), timeout=3 * expected_ms / 1000 + 10)
                starts = [t for _, t in sorted(firsts(log).items())]
                # Never early (by more than a frame of the page's); late by
                # what a loaded machine may make one picture, not more: the
                # clock is the page's, a late picture does not put the next
                # ones off.
                for a, b in zip(starts[1:], starts[2:]):
                    self.assertGreaterEqual(b - a, later - 17)
                    self.assertLessEqual(b - a, 1.1 * later + 100)

    def test_each_picture_lasts_its_own_delay(self):
        # The records' own delays time an FLC's pictures one by one, not the
        # header's 60 ms.
        self.load_page()
        self.view_files([self.fixture('delays.flc')])
        starts = [self.js('return tarnwickView.startMs(arguments[0])', k) for k in range(1, 8)]
        self.assertEqual([round(b - a) for a, b in zip(starts, starts[1:6])], [40, 200, 40, 200, 40])
        self.assertEqual(round(self.js('return tarnwickView.passMs(true)')), 720)

    def test_the_line_and_the_help(self):
        path = self.fixture('moving.flc')
        self.load_page()
        state = self.view_files([path])
        # The line over the picture: an element over the canvas (which holds
        # the picture alone), until two seconds after the last key.
        self.assertIn('/ 12', state['line'])
        self.pause()
        before = self.js('return performance.now()')
        self.view_press(Keys.HOME, 1)
        after = self.js('return performance.now()')
        self.assert_view_is(path, 1)
        until = self.view_state()['lineUntilMs']
        self.assertTrue(before + 2000 <= until <= after + 2000, (before, until, after))
        self.wait_for('the line to go', lambda: not self.view_state()['lineShown'], timeout=10)
        self.assertGreaterEqual(self.js('return tarnwickView.lineHiddenAt'), until)
        line = self.driver.find_element(By.ID, 'view-line')
        self.assertTrue(line.get_attribute('hidden'))
        self.assertIn('1 / 12', line.get_attribute('textContent'))
        self.assertIn('paused', line.get_attribute('textContent'))
        # ?: the keys, as tarnwick-desktop lists them; ? again hides them.
        self.view_press('?', what=lambda s: s['help'])
        shown = self.driver.find_element(By.ID, 'view-help').text
        for key in ('Space', 'Home', 'Enter', 'Esc'):
            self.assertIn(key, shown)
        self.view_press('?', what=lambda s: not s['help'])
        self.assertFalse(self.driver.find_element(By.ID, 'view-help').is_displayed())
        # Speed, loop.
        self.assertEqual(self.view_press(']', what=lambda s: s['speed'] == 1)['speed'], 1)
        self.assertEqual(self.view_press('[', what=lambda s: s['speed'] == 0)['speed'], 0)
        self.view_press('[', what=lambda s: s['speed'] == -1)
        self.assertIn('x', self.view_state()['line'])
        self.assertFalse(self.view_press('l', what=lambda s: not s['loop'])['loop'])
        self.assertEqual(self.driver.find_element(By.ID, 'view-loop').get_attribute('aria-pressed'), 'false')
        # Loop off, played to the end: it stops at the last picture.
        self.press('1')
        self.press('1')
        self.view_press(Keys.ENTER, 11)
        self.view_press(']', what=lambda s: s['speed'] == 0)
        self.press(' ')
        state = self.wait_for('the end', lambda: (lambda s: s if s['ended'] else None)(self.view_state()))
        self.assertEqual(state['shown'], 12)
        self.assert_view_is(path, 12)
        # Esc ends it: no picture more; Space shows it again from picture 1.
        self.view_press(Keys.ESCAPE, what=lambda s: s['quit'])
        drawn = self.view_state()['drawn']
        time.sleep(0.3)
        self.assertEqual(self.view_state()['drawn'], drawn)
        self.assertIn('the show has ended', self.driver.find_element(By.ID, 'status').text)
        state = self.view_press(' ', what=lambda s: not s['quit'] and s['drawn'] >= 1)
        self.assertEqual(state['name'], 'moving.flc')

    def test_a_unit_animations_directions(self):
        # unit.flc: 3 directions of 4 pictures; a digit plays that direction
        # alone (0 all in turn), its steps stay in it, the seek bar goes to
        # any picture of the D x F.
        path = self.fixture('unit.flc')
        self.load_page()
        state = self.view_files([path])
        self.assertEqual(state['count'], 12)
        self.pause()
        self.assertEqual(state['directions'], 3)
        self.view_press('2', what=lambda s: 5 <= s['shown'] <= 8 and s['direction'] == 2)
        self.assertIn('direction 2/3', self.view_state()['line'])
        self.assert_view_is(path)
        shown = self.view_state()['shown']
        for _ in range(5):
            state = self.view_press('.', what=lambda s: s['shown'] != shown)
            self.assertTrue(5 <= state['shown'] <= 8, state)
            self.assert_view_is(path)
            shown = state['shown']
        self.view_press('3', what=lambda s: 9 <= s['shown'] <= 12)
        self.assert_view_is(path)
        self.view_press('0', what=lambda s: s['direction'] == 0)
        self.js('const bar = document.getElementById("seek"); bar.value = "6";'
                'bar.dispatchEvent(new Event("input"));')
        self.wait_for('picture 6', lambda: self.view_state()['shown'] == 6)
        self.assert_view_is(path, 6)

    def test_a_damaged_file_plays_to_its_damage(self):
        # damaged.fli: its third record's magic broken. The pictures before
        # it play and step as tarnwick-tool raw writes them; the line names
        # the damage; nothing goes past it.
        path = self.fixture('damaged.fli')
        self.assertEqual(len(Raw.pictures(path)), 2)
        self.load_page()
        self.view_files([path])
        self.pause()
        self.view_press(Keys.HOME, 1)
        self.assert_view_is(path, 1)
        self.view_press('.', 2)
        self.assert_view_is(path, 2)
        state = self.view_state()
        self.assertEqual(state['damagedAt'], 3)
        self.assertIn('damaged at picture 3', state['line'])
        self.press('.')
        self.press('9')
        self.press(Keys.ENTER)
        time.sleep(0.2)
        self.assertLessEqual(self.view_state()['shown'], 2)
        self.assert_view_is(path)

    def test_a_file_the_viewer_refuses_is_skipped(self):
        # A text file first: the viewer says why, in the tool's words, and
        # shows the next file; alone, it is only said.
        self.load_page()
        state = self.view_files([self.fixture('notes.fli'), self.fixture('moving.flc')])
        self.assertEqual(state['name'], 'moving.flc')
        self.assertIn('notes.fli', self.driver.find_element(By.ID, 'status').text)
        self.driver.find_element(By.ID, 'files').send_keys(self.fixture('notes.fli'))
        self.wait_for('the refusal', lambda: 'notes.fli' in self.driver.find_element(By.ID, 'status').text and
                      self.js('return tarnwickView.state') is None)
        self.assertIn('cannot open notes.fli', self.driver.find_element(By.ID, 'status').text)

    def test_the_next_and_the_previous_file(self):
        paths = [self.fixture('steps-3.fli'), self.fixture('moving.flc'), self.fixture('deep-24.flc')]
        self.load_page()
        self.view_files(paths)
        self.js(self.VIEW_RECORDER)
        for key, name in [('>', 'moving.flc'), ('>', 'deep-24.flc'), ('>', 'steps-3.fli'), ('<', 'deep-24.flc')]:
            before = self.js('return tarnwickView.opened')
            self.press(key)
            self.wait_for(name, lambda: (lambda s: s if s and self.js('return tarnwickView.opened') > before
                                         and s['name'] == name and s['drawn'] > 0 else None)(self.view_state()))
            # From its first picture.
            log = [e for e in self.js('return window.viewLog') if e['opened'] > before]
            self.assertEqual(log[0]['picture'], 1)
            self.assertEqual(self.driver.find_element(By.ID, 'tool-file').get_attribute('value'),
                             str([os.path.basename(p) for p in paths].index(name)))
        self.pause()
        self.view_press(Keys.HOME, 1)
        self.assert_view_is(paths[2], 1)

    def test_the_viewer_by_keyboard_alone_at_1280x720(self):
        # Every control in view, reached by Tab in order, pressed by Enter
        # (the player's Space and Esc only while its show runs).
        order = ['files', 'view-play', 'view-back', 'view-step', 'view-first', 'view-slower', 'view-faster',
                 'view-loop', 'view-help-button', 'seek', 'player', 'demo', 'again', 'fullscreen', 'tool-gif',
                 'tool-zip']
        try:
            self.viewport(1280, 720)
            self.load_page()
            path = self.sample('a.fli')
            self.view_files([path])
            r = self.js(self.RECTS, self.CONTROLS)
            for name in self.CONTROLS:
                box = r[name]
                self.assertTrue(box['left'] >= 0 and box['top'] >= 0 and box['right'] <= 1280 and
                                box['bottom'] <= 720, '%s out of view: %s' % (name, box))
            self.assertLessEqual(r['view']['scrollHeight'], 720, 'the page scrolls')
            self.js('document.activeElement.blur()')
            seen = []
            for _ in range(len(order) + 4):
                self.press(Keys.TAB)
                seen.append(self.js('return document.activeElement.id'))
            found = [i for i in seen if i in order]
            self.assertEqual(found[:len(order)], order, seen)
            # Each has a name for a screen reader.
            for name in order:
                element = self.driver.find_element(By.ID, name)
                label = element.get_attribute('aria-label') or element.text or self.js(
                    'return arguments[0].labels && arguments[0].labels.length ? arguments[0].labels[0].textContent : ""',
                    element)
                self.assertTrue(label.strip(), name + ' has no name')
            # Enter on Pause pauses; on Step goes a picture on.
            self.js('document.getElementById("view-play").focus()')
            self.press(Keys.ENTER)
            state = self.wait_for('the pause', lambda: (lambda s: s if s['paused'] else None)(self.view_state()))
            self.js('document.getElementById("view-step").focus()')
            self.press(Keys.ENTER)
            self.wait_for('a step', lambda: self.view_state()['shown'] == state['shown'] % state['count'] + 1)
            self.assert_view_is(path, self.view_state()['shown'])
            self.assertEqual(self.js('return document.activeElement.id'), 'view-step', 'the focus stays')
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

    def test_wav_is_the_command_lines(self):
        self.load_page()
        for name, _, _, _ in self.SOUND_CASES:
            with self.subTest(file=name):
                self.open_in_tool(self.fixture(name))
                wav_name = os.path.splitext(name)[0] + '.wav'
                self.wait_for('the WAV button', lambda: not self.driver.find_element(By.ID, 'tool-wav').get_attribute(
                    'disabled'))
                # (sound-11025.flc's odd count of samples takes RIFF's pad byte.)
                self.assertEqual(self.download('tool-wav', wav_name), self.cli_wav(name),
                                 '%s: the WAV differs from tarnwick-tool sound' % name)
        # A file without sound offers none.
        self.open_in_tool(self.fixture('moving.flc'))
        self.assertTrue(self.driver.find_element(By.ID, 'tool-wav').get_attribute('disabled'))
        self.assertFalse(self.driver.find_element(By.ID, 'tool-gif').get_attribute('disabled'))

    # ---- Requests ---------------------------------------------------------------

    def requests(self):
        """The URLs the page and its workers asked for since the last call."""
        urls = []
        for entry in self.driver.get_log('performance'):
            message = json.loads(entry['message'])['message']
            if message.get('method') == 'Network.requestWillBeSent':
                urls.append(message['params']['request']['url'])
        return urls

    def test_nothing_is_fetched_from_elsewhere(self):
        origin = self.url.rsplit('/', 1)[0] + '/'
        self.requests()
        self.load_page()
        first = self.requests()
        self.assertTrue(any(u.endswith('/tarnwick.wasm') for u in first), first)
        self.assertTrue(any(u.endswith('/tarnwick-view.wasm') for u in first), first)
        self.assertFalse(any('tarnwick-tool' in u for u in first), 'the tool is fetched only for a file')
        self.open_in_tool(self.fixture('moving.flc'))
        self.wait_for('the viewer', lambda: self.js('return tarnwickView.state'))
        self.open_in_tool(self.sample('a.fli'))
        self.download('tool-zip', 'a-frames.zip')
        later = self.requests()
        self.assertTrue(any(u.endswith('/tarnwick-tool-worker.js') for u in later), later)
        for url in first + later:
            self.assertTrue(url.startswith(origin) or url.startswith('blob:' + origin.rstrip('/')) or
                            url.startswith('data:'), url)

    # ---- Layout -----------------------------------------------------------------

    CONTROLS = ['screen-frame', 'files-label', 'view-play', 'view-back', 'view-step', 'view-first', 'view-slower',
                'view-faster', 'view-loop', 'view-help-button', 'seek', 'seek-text', 'player', 'demo', 'key-space',
                'key-esc', 'again', 'fullscreen', 'status', 'messages', 'tool-gif', 'tool-zip', 'tool-wav',
                'tool-cancel', 'tool-report']
    RECTS = r"""
      const out = {};
      for (const id of arguments[0]) {
        const e = id === 'files-label' ? document.querySelector('label[for=files]') : document.getElementById(id);
        const r = e.getBoundingClientRect();
        out[id] = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      }
      const shown = document.getElementById('view').hidden ? 'screen' : 'view';
      const c = document.getElementById(shown).getBoundingClientRect();
      const f = document.getElementById('screen-frame');
      out.canvas = { width: c.width, height: c.height };
      out.frame = { width: f.clientWidth, height: f.clientHeight };
      out.view = { width: innerWidth, height: innerHeight,
        scrollWidth: document.documentElement.scrollWidth, scrollHeight: document.documentElement.scrollHeight };
      return out;
    """

    def viewport(self, width, height, mobile=False):
        self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': height, 'deviceScaleFactor': 3 if mobile else 1, 'mobile': mobile})

    def test_layout_fits_laptops_and_phones(self):
        try:
            for width, height in [(1280, 720), (1366, 768), (1920, 1080)]:
                with self.subTest(size='%dx%d' % (width, height)):
                    self.viewport(width, height)
                    self.load_page()
                    self.open_in_tool(self.sample('a.fli'))
                    r = self.js(self.RECTS, self.CONTROLS)
                    view = r['view']
                    self.assertEqual((view['width'], view['height']), (width, height))
                    self.assertLessEqual(view['scrollHeight'], height, 'the page scrolls')
                    self.assertLessEqual(view['scrollWidth'], width, 'the page scrolls sideways')
                    for name in self.CONTROLS:
                        box = r[name]
                        self.assertTrue(box['left'] >= 0 and box['top'] >= 0 and box['right'] <= width and
                                        box['bottom'] <= height, '%s out of view: %s' % (name, box))
                    canvas, frame = r['canvas'], r['frame']
                    self.assertAlmostEqual(canvas['width'] / canvas['height'], 4 / 3, delta=0.01)
                    # As large as fits: the picture meets the frame's sides or its top and bottom.
                    self.assertTrue(abs(canvas['width'] - frame['width']) <= 2 or
                                    abs(canvas['height'] - frame['height']) <= 2, (canvas, frame))
                    self.assertGreaterEqual(canvas['height'], 0.55 * height)
            with self.subTest(size='phone'):
                self.viewport(390, 844, mobile=True)
                self.load_page()
                self.open_in_tool(self.sample('a.fli'))
                r = self.js(self.RECTS, self.CONTROLS)
                self.assertLessEqual(r['view']['scrollWidth'], 390, 'the page scrolls sideways')
                self.assertGreaterEqual(r['canvas']['width'], 0.9 * 390)
                self.assertAlmostEqual(r['canvas']['width'] / r['canvas']['height'], 4 / 3, delta=0.01)
                for name in self.CONTROLS:
                    box = r[name]
                    self.assertTrue(box['left'] >= 0 and box['right'] <= 390, '%s off the side: %s' % (name, box))
                    if name.startswith('key-') or name.startswith('view-') or name in (
                            'tool-gif', 'tool-zip', 'tool-wav', 'tool-cancel'):
                        self.assertGreaterEqual(box['bottom'] - box['top'], 28, name + ' too small to tap')
                # The controls work there: the GIF downloads.
                self.assertTrue(self.download('tool-gif', 'a.gif').startswith(b'GIF89a'))
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})

    # ---- Messages counted -------------------------------------------------------

    def test_a_message_again_and_again_is_counted(self):
        # A file that is no animation, in a show with one that plays: it is
        # refused on every pass, and the line is counted instead of repeated.
        self.load_page()
        run = self.open_files([self.fixture('notes.fli'), self.fixture('steps-3.fli')])
        printed = self.wait_for('three refusals', lambda: (lambda m: m if m.count('\n') >= 3 else None)(
            self.js('return tarnwick.messages')), timeout=20)
        line = printed.split('\n')[0]
        self.assertEqual(printed.split('\n')[:3], [line] * 3)
        entries = self.js('return Array.from(document.querySelectorAll("#messages .line"), e => e.textContent)')
        self.assertEqual(len(entries), 1, entries)
        times = self.js('return tarnwick.messages').count(line + '\n')
        shown = entries[0]
        self.assertTrue(shown in ('%s ×%d\n' % (line, times - 1), '%s ×%d\n' % (line, times)), (shown, times))
        self.assertTrue(self.js('return tarnwick.running'))
        self.assertEqual(run, self.js('return tarnwick.run'))


def screenshot(path):
    """The page as the README shows it at 1280 x 720: the viewer paused on
    the demo (the native build's demo.fli), about 5 s in, its line over the
    picture, after a file that is no animation, which it passed over; the
    tool's panel on the demo."""
    scratch = tempfile.mkdtemp(prefix='tarnwick-shot-')
    server = start_server(OPTIONS.site)
    driver = start_browser(os.path.join(scratch, 'profile'))
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': 1280, 'height': 720, 'deviceScaleFactor': 1, 'mobile': False})

    def wait(script):
        end = time.monotonic() + 20
        while not driver.execute_script(script) and time.monotonic() < end:
            time.sleep(0.05)

    try:
        driver.get('http://127.0.0.1:%d/index.html' % server.server_address[1])
        wait('return tarnwick.run >= 1')
        demo = os.path.join(OPTIONS.build, 'demo.fli')
        if os.path.isfile(demo):
            notes = os.path.join(scratch, 'notes.fli')
            with open(notes, 'w') as f:
                f.write('These are notes, not an animation.\n' * 8)
            driver.find_element(By.ID, 'files').send_keys(notes + '\n' + demo)
            wait('const s = tarnwickView.state; return s && s.name === "demo.fli" && s.drawn > 0')
            wait('return tarnwickTool.report("demo.fli")')
            # The plasma with the balls in front, about 5 s in: picture 75.
            ActionChains(driver).send_keys(' 75' + Keys.ENTER).perform()
            wait('return tarnwickView.state.shown === 75')
        else:
            end = time.monotonic() + 20
            while time.monotonic() < end and driver.execute_script('return tarnwick.pictures') < 75:
                time.sleep(0.05)
        driver.save_screenshot(path)
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0], add_help=False)
    parser.add_argument('--site', default=OPTIONS.site)
    parser.add_argument('--build', default=OPTIONS.build)
    parser.add_argument('--samples', default=os.environ.get('TARNWICK_SAMPLES', OPTIONS.samples))
    parser.add_argument('--screenshot')
    known, rest = parser.parse_known_args()
    for key, value in vars(known).items():
        setattr(OPTIONS, key, os.path.abspath(value) if value else value)
    if OPTIONS.screenshot:
        screenshot(OPTIONS.screenshot)
        return
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    try:
        main()
    except WebDriverException as error:
        sys.exit('browser: %s' % error.msg)
