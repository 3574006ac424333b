#!/usr/bin/python3
"""How long the web page takes to make a GIF, beside the command line.

For each file, in turn and repeated: the page (headless Chromium, the build
served from 127.0.0.1) is given the file, the GIF button is clicked, and the
time from the click to the download is the page's own figure
(tarnwick.lastTask.seconds; commandSeconds is the gif command's run in the
worker alone); then `tarnwick-tool gif --force -q FILE OUT.gif` runs on the
command line, on all cores (its default) and with -j 1 (the page has one
thread). Each figure is the median of its runs. The page's GIF is checked to
be the command line's, byte for byte.

    /usr/bin/python3 bench/web_gif.py [--site build-web] [--build build] [--samples DIR] [--runs 7]

Needs scripts/build-web.sh and the native build (tarnwick-tool,
tarnwick-mklong, tarnwick-web-fixtures).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'web'))
import web_player_test as page  # noqa: E402  (the test's server and browser)

from selenium.webdriver.common.by import By  # noqa: E402


def wait(what, condition, timeout=120):
    return page.wait_until(what, condition, timeout)


def page_gif(driver, path, downloads):
    """Gives (seconds from the click to the download, the command's own
    seconds in the worker, the GIF's bytes)."""
    name = os.path.basename(path)
    gif_name = os.path.splitext(name)[0] + '.gif'
    target = os.path.join(downloads, gif_name)
    if os.path.exists(target):
        os.unlink(target)
    driver.find_element(By.ID, 'files').send_keys(path)
    wait('the panel for ' + name, lambda: driver.execute_script('return tarnwickTool.report(arguments[0])', name))
    before = len(driver.execute_script('return tarnwickTool.downloads'))
    driver.find_element(By.ID, 'tool-gif').click()
    wait('the GIF of ' + name, lambda: len(driver.execute_script('return tarnwickTool.downloads')) > before)
    task = driver.execute_script('return tarnwickTool.lastTask')
    wait(gif_name + ' on disk', lambda: os.path.isfile(target) and not any(
        n.endswith('.crdownload') for n in os.listdir(downloads)), timeout=20)
    with open(target, 'rb') as f:
        data = f.read()
    return task['seconds'], task['commandSeconds'], data


def cli_gif(tool, path, out, jobs):
    args = [tool, 'gif', '--force', '-q'] + (['-j', str(jobs)] if jobs else []) + [path, out]
    start = time.monotonic()
    subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    with open(out, 'rb') as f:
        return seconds, f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--site', default=os.path.join(ROOT, 'build-web'))
    parser.add_argument('--build', default=os.path.join(ROOT, 'build'))
    parser.add_argument('--samples', default=os.environ.get('TARNWICK_SAMPLES',
                                                            os.path.join(ROOT, '..', 'shared', 'samples')))
    parser.add_argument('--runs', type=int, default=7)
    options = parser.parse_args()
    options.samples = os.path.realpath(options.samples)
    tool = os.path.join(options.build, 'tools', 'tarnwick-tool')
    scratch = tempfile.mkdtemp(prefix='tarnwick-web-gif-')
    try:
        fixtures = os.path.join(scratch, 'fixtures')
        os.mkdir(fixtures)
        subprocess.run([os.path.join(options.build, 'tests', 'web', 'tarnwick-web-fixtures'), fixtures], check=True)
        long_deep = os.path.join(fixtures, 'long-16.flc')
        subprocess.run([os.path.join(options.build, 'tools', 'tarnwick-mklong'), '--flc', '--depth=16', long_deep,
                        '300'], check=True, stdout=subprocess.DEVNULL)
        files = [os.path.join(options.samples, n) for n in ['a.fli', 'intro.fli', 'not-fli/hopper.flc-magic.fli']]
        files += [os.path.join(fixtures, 'deep-24.flc'), long_deep]
        files = [f for f in files if os.path.isfile(f)]
        downloads = os.path.join(scratch, 'downloads')
        os.mkdir(downloads)
        server = page.start_server(os.path.abspath(options.site))
        driver = page.start_browser(os.path.join(scratch, 'profile'), downloads=downloads)
        try:
            driver.get('http://127.0.0.1:%d/index.html' % server.server_address[1])
            wait('the demo', lambda: driver.execute_script('return tarnwick.run') >= 1)
            times = {f: {'page': [], 'worker': [], 'cli': [], 'cli1': []} for f in files}
            page_gif(driver, files[0], downloads)  # the tool's module compiled once
            for _ in range(options.runs):
                for f in files:
                    seconds, command, data = page_gif(driver, f, downloads)
                    cli, cli_data = cli_gif(tool, f, os.path.join(scratch, 'out.gif'), None)
                    cli1, _ = cli_gif(tool, f, os.path.join(scratch, 'out.gif'), 1)
                    if data != cli_data:
                        raise SystemExit('%s: the page\'s GIF differs from the command line\'s' % f)
                    for key, value in [('page', seconds), ('worker', command), ('cli', cli), ('cli1', cli1)]:
                        times[f][key].append(value)
        finally:
            driver.quit()
            server.shutdown()
        print('| file | page: click to download | gif in the worker | command line (all cores) | '
              'command line -j 1 | page / -j 1 |')
        print('| --- | ---: | ---: | ---: | ---: | ---: |')
        for f in files:
            m = {k: statistics.median(v) for k, v in times[f].items()}
            print('| `%s` | %.3f s | %.3f s | %.3f s | %.3f s | %.1f |' % (
                os.path.relpath(f, options.samples) if f.startswith(options.samples) else os.path.basename(f),
                m['page'], m['worker'], m['cli'], m['cli1'], m['page'] / m['cli1']))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == '__main__':
    main()
