#!/usr/bin/env python3
"""Start-up time (process start to the first screen drawn) and memory of build/tavrino, printed
beside the same figures, in the same run under one Xvfb, for a bare WebKitGTK window showing a
static HTML page (the reference the page's frame is held to) and for an empty GTK window of the
same size (the floor).

    bench/startup.py [--build DIR] [--runs N]

Memory is summed over the process and its children (WebKit's web and network processes):
RSS, and PSS, which shares common pages out fairly. The static page draws with the compositing
the app picks on this machine (without a usable GPU: no DMA-BUF renderer, no accelerated
compositing), so both sides take the same path. Quote the ratios: machines are noisy.
"""
import glob
import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def children_of(pid):
    kids = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(')') + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in kids.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def memory_kib(pid):
    rss = pss = 0
    for p in [pid] + children_of(pid):
        try:
            with open(f'/proc/{p}/smaps_rollup') as f:
                for line in f:
                    if line.startswith('Rss:'):
                        rss += int(line.split()[1])
                    elif line.startswith('Pss:'):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def has_usable_gpu():
    """The app's own rule (src/shell/platform_workarounds.cpp), for the static page's choice."""
    if os.environ.get('LIBGL_ALWAYS_SOFTWARE', '') not in ('', '0', 'false'):
        return False
    if os.environ.get('GALLIUM_DRIVER') in ('llvmpipe', 'softpipe', 'swrast'):
        return False
    for node in glob.glob('/dev/dri/renderD*'):
        if not os.access(node, os.R_OK | os.W_OK):
            continue
        driver = f'/sys/class/drm/{os.path.basename(node)}/device/driver'
        if os.path.islink(driver) and os.path.basename(os.readlink(driver)) in ('vgem', 'vkms'):
            continue
        return True
    return False


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def stop_tree(proc):
    pids = [proc.pid] + children_of(proc.pid)
    for p in pids:
        try:
            os.kill(p, signal.SIGTERM)
        except OSError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass


def measure(argv, ready_line, env, settle):
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    buf = b''
    try:
        while ready_line not in buf:
            r, _, _ = select.select([proc.stderr], [], [], 60)
            if not r:
                raise RuntimeError(f'{argv[0]} did not report ready')
            chunk = os.read(proc.stderr.fileno(), 65536)
            if not chunk:
                raise RuntimeError(f'{argv[0]} ended before it was ready: {buf.decode(errors="replace")}')
            buf += chunk
        elapsed = time.monotonic() - start
        time.sleep(settle)  # let the children finish their start-up work
        rss, pss = memory_kib(proc.pid)
        return elapsed * 1000, rss, pss
    finally:
        stop_tree(proc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--runs', type=int, default=5)
    args = ap.parse_args()
    app = os.path.join(args.build, 'tavrino')
    if not os.access(app, os.X_OK):
        sys.exit(f'{app} is not built')
    floor = os.path.join(args.build, 'startup-floor')
    cflags = subprocess.check_output(['pkg-config', '--cflags', '--libs', 'gtk+-3.0'], text=True).split()
    subprocess.check_call(['cc', '-O2', '-o', floor, os.path.join(ROOT, 'bench', 'startup_floor.c')] + cflags)
    webkit_floor = os.path.join(args.build, 'startup-webkit-floor')
    wflags = subprocess.check_output(['pkg-config', '--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], text=True).split()
    subprocess.check_call(['cc', '-O2', '-o', webkit_floor, os.path.join(ROOT, 'bench', 'startup_webkit_floor.c')] + wflags)

    r, w = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(w), '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    data = tempfile.mkdtemp(prefix='tavrino-bench-')
    try:
        display = ''
        while not display.endswith('\n'):
            chunk = os.read(r, 64).decode()
            if not chunk:
                sys.exit('Xvfb did not start')
            display += chunk
        env = dict(os.environ, DISPLAY=':' + display.strip(), XDG_DATA_HOME=os.path.join(data, 'data'),
                   XDG_CACHE_HOME=os.path.join(data, 'cache'), TAVRINO_REPORT_READY='1',
                   # No accessibility bus: its helper processes would count against whichever
                   # program happened to start them.
                   NO_AT_BRIDGE='1')
        env.pop('WAYLAND_DISPLAY', None)
        page = 'static WebKit page'
        gpu = has_usable_gpu()
        floor_argv = [webkit_floor] if gpu else [webkit_floor, '--software-compositing']
        print('compositing on both sides: ' + ('accelerated (a usable GPU)' if gpu else
                                               'software, no DMA-BUF renderer (no usable GPU)'))
        print(f'load before: {load()}')
        results = {'tavrino': [], page: [], 'empty GTK window': []}
        # Interleaved, so a slow spell of the machine hurts all three alike.
        for _ in range(args.runs):
            results['tavrino'].append(measure([app], b'tavrino: page ready', env, 0.5))
            results[page].append(measure(floor_argv, b'webkit-floor: ready', env, 0.5))
            results['empty GTK window'].append(measure([floor], b'floor: ready', env, 0.5))
        med = {k: [statistics.median(x[i] for x in v) for i in range(3)] for k, v in results.items()}
        print(f'start-up to the first screen drawn, and memory; median of {args.runs} runs')
        print(f'{"":22} {"ready ms":>10} {"RSS MiB":>10} {"PSS MiB":>10}')
        for name, (ms, rss, pss) in med.items():
            print(f'{name:22} {ms:10.0f} {rss / 1024:10.1f} {pss / 1024:10.1f}')
        t, w, f = med['tavrino'], med[page], med['empty GTK window']
        print(f'{"ratio to static page":22} {t[0] / w[0]:10.2f} {t[1] / w[1]:10.2f} {t[2] / w[2]:10.2f}')
        print(f'{"ratio to empty window":22} {t[0] / f[0]:10.1f} {t[1] / f[1]:10.1f} {t[2] / f[2]:10.1f}')
        print(f'load after: {load()}   (target: at most 1.25x the static page)')
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == '__main__':
    main()
