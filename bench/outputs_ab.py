#!/usr/bin/env python3
"""Compares what two builds of tarnwick-tool make of the same files, byte for byte.

  bench/outputs_ab.py OLD_TOOL NEW_TOOL MKLONG FILE_OR_FOLDER...

For every file (folders are walked) and for fixtures drawn by MKLONG (FLI and
FLC of several sizes, and copies cut short at several places), runs info,
info --json, check, check --strict, raw, frames --ring and gif with both tools
(and check and info --json of it as standard input)
and compares exit status, standard output, standard error (with the file
names taken out) and every file written. Prints the differences and exits 1 if
there are any.
"""
import hashlib
import os
import subprocess
import sys
import tempfile


def run(tool, args, cwd, stdin=None):
    with open(stdin or os.devnull, 'rb') as source:
        p = subprocess.run([tool] + args, cwd=cwd, stdin=source, capture_output=True, timeout=600)
    return p.returncode, p.stdout, p.stderr


def tree_digest(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for f in sorted(files):
            path = os.path.join(root, f)
            with open(path, 'rb') as fh:
                out[os.path.relpath(path, folder)] = hashlib.sha256(fh.read()).hexdigest()
    return out


def outcome(tool, file, work, tag):
    results = {}
    for name, args in [('info', ['info', file]), ('info_json', ['info', '--json', file]),
                       ('check', ['check', file]), ('check_strict', ['check', '--strict', file]),
                       ('raw', ['raw', file])]:
        results[name] = run(tool, args, work)
    results['check_stdin'] = run(tool, ['check', '-'], work, stdin=file)
    results['info_json_stdin'] = run(tool, ['info', '--json', '-'], work, stdin=file)
    frames = os.path.join(work, tag + '-frames')
    results['frames'] = run(tool, ['frames', '--ring', file, frames], work) + (tree_digest(frames),)
    gif = os.path.join(work, tag + '.gif')
    code, out, err = run(tool, ['gif', file, gif], work)
    digest = hashlib.sha256(open(gif, 'rb').read()).hexdigest() if os.path.exists(gif) else None
    results['gif'] = (code, out, err.replace(gif.encode(), b'OUT'), digest)
    for k, v in results.items():
        results[k] = tuple(x.replace(os.path.join(work, tag).encode(), b'OUT') if isinstance(x, bytes) else x
                           for x in v)
    return results


def fixtures(mklong, folder):
    made = []
    for name, args in [('long.fli', ['300']), ('flc-640.flc', ['--flc=640x480', '40']),
                       ('flc-odd.flc', ['--flc=317x203', '60']), ('flc-320.flc', ['--flc', '50'])]:
        path = os.path.join(folder, name)
        subprocess.run([mklong] + args[:-1] + [path, args[-1]], check=True, capture_output=True)
        made.append(path)
        data = open(path, 'rb').read()
        for cut in (100, 128, 140, 5000, len(data) // 2, len(data) - 7):
            cut_path = os.path.join(folder, '%s.cut%d' % (name, cut))
            open(cut_path, 'wb').write(data[:cut])
            made.append(cut_path)
        tail = os.path.join(folder, name + '.tail')
        open(tail, 'wb').write(data + data[128:4000])
        made.append(tail)
    return made


def main():
    old, new, mklong = (os.path.abspath(a) for a in sys.argv[1:4])
    files = []
    for arg in sys.argv[4:]:
        if os.path.isdir(arg):
            for root, _, names in os.walk(arg):
                files += [os.path.join(root, n) for n in sorted(names)]
        else:
            files.append(arg)
    differences = 0
    with tempfile.TemporaryDirectory() as work:
        files += fixtures(mklong, work)
        for f in files:
            a = outcome(old, f, work, 'old')
            b = outcome(new, f, work, 'new')
            for k in a:
                if a[k] != b[k]:
                    differences += 1
                    print('DIFFERS %s %s\n  old %r\n  new %r' % (f, k, a[k][:3], b[k][:3]))
        # The report of many files, one core and many, old and new.
        many = files * 3
        reports = [run(t, ['check', '-j', j] + many, work) for t in (old, new) for j in ('1', '8')]
        if any(r != reports[0] for r in reports):
            differences += 1
            print('DIFFERS check of all files (-j 1 / -j 8, old / new)')
        print('%d files, %d differences' % (len(files), differences))
    sys.exit(1 if differences else 0)


if __name__ == '__main__':
    main()
