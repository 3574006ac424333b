#!/usr/bin/python3
"""The web player in a real browser: headless Chromium, driven through
ChromeDriver, loads the page from a static server on 127.0.0.1, opens files
through the page's file input (or drops them on it) and reads the canvas back.

Every picture the page shows is compared with what `tarnwick-tool frames`
writes for the same file; the pace of a pass with the file's speed; Space and
Esc with what they do on the desktop; the message area with what the
command-line player prints for the same files (run under Xvfb).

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
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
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


def start_browser(profile, width=1000, height=1000):
    options = webdriver.ChromeOptions()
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
    return webdriver.Chrome(options=options, service=Service(driver))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def start_server(folder):
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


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
        cls.driver = start_browser(os.path.join(cls.scratch, 'profile'))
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
        end = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                self.fail('timed out waiting for ' + what)
            time.sleep(0.02)

    def load_page(self, url=None):
        self.driver.get(url or self.url)
        self.js(RECORDER)
        # The demo starts on its own once the WebAssembly is compiled.
        self.wait_for('the demo to start', lambda: self.js('return tarnwick.run') >= 1)

    def keep(self, counts):
        self.js('for (const n of arguments[0]) window.keepPictures.add(n);', list(counts))

    def open_files(self, paths):
        before = self.js('return tarnwick.run')
        self.driver.find_element(By.ID, 'files').send_keys('\n'.join(paths))
        return self.wait_for('the show to start', lambda: (lambda r: r if r > before else 0)(
            self.js('return tarnwick.run')))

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


def screenshot(path):
    """The page as the README shows it: the demo playing (read from the native
    build's demo.fli when there is one) after a file that is no animation."""
    scratch = tempfile.mkdtemp(prefix='tarnwick-shot-')
    server = start_server(OPTIONS.site)
    driver = start_browser(os.path.join(scratch, 'profile'), 860, 1160)
    try:
        driver.get('http://127.0.0.1:%d/index.html' % server.server_address[1])
        demo = os.path.join(OPTIONS.build, 'demo.fli')
        if os.path.isfile(demo):
            notes = os.path.join(scratch, 'notes.fli')
            with open(notes, 'w') as f:
                f.write('These are notes, not an animation.\n' * 8)
            while driver.execute_script('return tarnwick.run') < 1:
                time.sleep(0.05)
            driver.find_element(By.ID, 'files').send_keys(notes + '\n' + demo)
            while driver.execute_script('return tarnwick.run') < 2:
                time.sleep(0.05)
        end = time.monotonic() + 20
        # The demo's plasma with the balls in front, about 5 s in.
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
