#!/usr/bin/env python3
"""`make bench`: the launcher against the standard tools, one table.

Generates every input deterministically in a temporary directory, serves
releases from nginx on the launcher's first test base URL (run this inside a
network namespace of its own: cmake/run_isolated.sh), and times each row as
alternating runs of the launcher's side and the reference tool in the same
run; each figure is the median of the runs. Prints one table with the date,
core count and load average, and with --write puts it into a Markdown file.

  run_bench.py --build-dir DIR [--runs N] [--scale F] [--count-scale F] [--rows R] [--smoke] [--write FILE]

--scale multiplies every data size and --count-scale every file count (1 =
the sizes of the table's rows);
--smoke runs every row once on tiny data, only to show that the benchmarks
still work.
"""

import argparse
import datetime
import hashlib
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def log(text):
    print(text, file=sys.stderr, flush=True)


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{name} is not in {build_dir}/CMakeCache.txt")


def timed(command, env=None, stdout=subprocess.DEVNULL):
    """Wall seconds and peak RSS (KiB) of one run of `command`; fails loudly."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({process.returncode}): {error.strip()[-2000:]}")
    return seconds, usage.ru_maxrss


def shell(script):
    return ["sh", "-c", script]


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def make_files(root, prefix, count, total, seed, low=0.25, high=1.75):
    """`count` files of deterministic bytes under root/prefix, sizes spread
    around the mean; gives [(name relative to root, size, upper-case MD5)]."""
    rng = random.Random(seed)
    mean = max(1, total // count)
    files = []
    for i in range(count):
        size = max(1, int(mean * (low + (high - low) * rng.random())))
        name = f"{prefix}/f{i:05d}.bin"
        digest = hashlib.md5()
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            left = size
            while left > 0:
                chunk = rng.randbytes(min(left, MIB))
                digest.update(chunk)
                out.write(chunk)
                left -= len(chunk)
        files.append((name, size, digest.hexdigest().upper()))
    return files


def list_xml(base_url, version, files):
    """An update list naming `files` as a product installed file by file."""
    items = [f"<I><N>product.zip</N><M>{'0' * 32}</M><URL>{base_url}releases/{version}/product.zip</URL>"
             f"<L>2</L><TP>0</TP></I>"]
    for name, size, md5 in files:
        listed = name.replace("/", "\\")
        items.append(f"<I><N>{listed}</N><M>{md5}</M><URL>{base_url}releases/{version}/files/{name}</URL>"
                     f"<L>{size}</L><TP>0</TP></I>")
    return ('<?xml version="1.0" encoding="utf-8"?><Release><ZipFiles></ZipFiles><Product>'
            + "".join(items) + "</Product></Release>")


class Nginx:
    """nginx serving `root` on 127.0.0.1:port, ended with the bench."""

    def __init__(self, work, root, port):
        self.state = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.state, "tmp"), exist_ok=True)
        conf = os.path.join(self.state, "nginx.conf")
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(conf, "w", encoding="utf-8") as out:
            out.write(f"""{user}worker_processes 2;
daemon off;
pid {self.state}/nginx.pid;
error_log {self.state}/error.log notice;
events {{ worker_connections 512; }}
http {{
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path {self.state}/tmp/body;
  proxy_temp_path {self.state}/tmp/proxy;
  fastcgi_temp_path {self.state}/tmp/fastcgi;
  uwsgi_temp_path {self.state}/tmp/uwsgi;
  scgi_temp_path {self.state}/tmp/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-p", self.state + "/", "-c", conf, "-e",
                                         os.path.join(self.state, "error.log")])
        for _ in range(100):
            if subprocess.run(["curl", "-s", "-o", "/dev/null", f"http://127.0.0.1:{port}/"]).returncode == 0:
                return
            time.sleep(0.05)
        raise SystemExit("nginx did not start: " + open(os.path.join(self.state, "error.log")).read())

    def stop(self):
        self.process.send_signal(signal.SIGQUIT)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build_dir)
        self.base_url = cache_value(self.build, "VORA_TEST_BASE_URL_1")
        self.port = int(self.base_url.rstrip("/").rsplit(":", 1)[1])
        self.work = tempfile.mkdtemp(prefix="vora-bench-")
        self.www = os.path.join(self.work, "www")
        os.makedirs(self.www)
        self.rows = []
        self.nginx = Nginx(self.work, self.www, self.port)

    def close(self):
        self.nginx.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def size(self, nbytes):
        return max(4096, int(nbytes * self.args.scale))

    def count(self, n):
        return max(3, int(n * (self.args.scale if self.args.smoke else self.args.count_scale)))

    # --- rows ---------------------------------------------------------------

    def row(self, name, ours, reference, target, note=""):
        """Alternates ours() and reference() (each giving seconds) and records
        the medians; `target` is a ratio bound (None: an absolute bound in
        the note)."""
        mine, theirs, extra = [], [], []
        for _ in range(self.args.runs):
            result = ours()
            if isinstance(result, tuple):
                result, more = result
                extra.append(more)
            mine.append(result)
            if reference:
                theirs.append(reference())
        ours_median = statistics.median(mine)
        ref_median = statistics.median(theirs) if theirs else None
        if extra:
            note = note.format(statistics.median(extra))
        self.rows.append((name, ours_median, ref_median, target, note))
        ratio = f"{ours_median / ref_median:.3f}" if ref_median else "-"
        log(f"{name}: {ours_median:.3f} s vs {ref_median if ref_median is None else round(ref_median, 3)} s, "
            f"ratio {ratio} {note}")

    def launcher_env(self, home):
        env = dict(os.environ)
        for name, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CONFIG_DIRS", "etc"), ("XDG_DATA_DIRS", "share"), ("HOME", "home")):
            env[name] = os.path.join(home, sub)
            os.makedirs(env[name], exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        env["VORA_HEADLESS"] = "1"
        env["VORA_RUNVANE_SECONDS"] = "0"
        env.pop("DISPLAY", None)
        return env

    def install(self, name):
        """A launcher directory with the launcher, the stand-in client and
        the test environment selected."""
        inst = os.path.join(self.work, name)
        os.makedirs(inst, exist_ok=True)
        for program in ("divedezavaduded.exe", "runvane.exe"):
            shutil.copy2(os.path.join(self.build, "bin", program), os.path.join(inst, program))
        write_file(os.path.join(inst, "client.ini"), b"[General]\nLaunchMode=1\n")
        write_file(os.path.join(inst, "config", "config.ini"), b"[Install]\nflag=1\n")
        return inst

    def publish(self, version, files, source_root):
        """Serves `files` (taken from source_root) as release `version` and
        makes the version service announce it."""
        release = os.path.join(self.www, "releases", str(version))
        for name, _, _ in files:
            target = os.path.join(release, "files", name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if not os.path.exists(target):
                os.link(os.path.join(source_root, name), target)
        write_file(os.path.join(release, "product.zip"), b"PK")
        write_file(os.path.join(release, "update.xml"), list_xml(self.base_url, version, files).encode())
        answer = ('{"retCode":0,"retData":{"version":%d,"metaXml":"%sreleases/%d/update.xml","isUpdate":1,'
                  '"content":"bench"}}' % (version, self.base_url, version))
        write_file(os.path.join(self.www, "kq-version", "version", "upgrade"), answer.encode())
        return f"{self.base_url}releases/{version}/update.xml"

    def run_launcher(self, inst, env):
        return timed([os.path.join(inst, "divedezavaduded.exe")], env=env)[0]

    def no_update_rows(self):
        env = self.launcher_env(os.path.join(self.work, "home"))
        version_url = f"{self.base_url}kq-version/version/upgrade?channel=runvanevora"
        scales = [(300, "300 files"), (3000, "3 000 files"), (30000, "30 000 files")]
        for files_count, label in scales:
            count = self.count(files_count)
            inst = self.install(f"inst{files_count}")
            log(f"writing {count} installed files, {self.size(1 << 30) // MIB} MiB")
            files = make_files(inst, "data", count, self.size(1 << 30), seed=files_count)
            list_url = self.publish(1811, files, inst)
            paths = os.path.join(self.work, f"paths{files_count}")
            with open(paths, "wb") as out:
                out.write(b"\0".join(os.path.join(inst, n).encode() for n, _, _ in files))
            reference = lambda: timed(shell(
                f"curl -s -o /dev/null '{version_url}' && curl -s -o /dev/null '{list_url}' && "
                f"xargs -0 -a '{paths}' md5sum >/dev/null"))[0]
            cache = os.path.join(inst, "config", "digests.cache")
            self.run_launcher(inst, env)  # untimed: warms the page cache and the digest cache
            if not os.path.exists(cache):
                raise SystemExit("the launcher left no digest cache")
            self.row(f"no-update start, warm, {label} / {self.size(1 << 30) // MIB} MiB", lambda: self.run_launcher(inst, env), reference,
                     0.1 if files_count == 3000 else None)
            if files_count == 3000:
                def first_run():
                    os.remove(cache)
                    return self.run_launcher(inst, env)
                self.row("no-update start, first run (no cache), 3 000 files", first_run, reference, 0.75)
                self.update_one_percent(inst, files, env)
            shutil.rmtree(inst)
            shutil.rmtree(os.path.join(self.www, "releases"))

    def update_one_percent(self, inst, files, env):
        """30 changed files of 3 000: launcher start -> client started."""
        changed = files[::100][:30] if len(files) >= 100 else files[:1]
        staging = os.path.join(self.work, "v1812")
        keep = os.path.join(self.work, "v1811-kept")
        new = {}
        rng = random.Random(1812)
        for name, size, _ in changed:
            data = rng.randbytes(size)
            write_file(os.path.join(staging, name), data)
            new[name] = (size, hashlib.md5(data).hexdigest().upper())
            os.makedirs(os.path.dirname(os.path.join(keep, name)), exist_ok=True)
            shutil.copy2(os.path.join(inst, name), os.path.join(keep, name))
        listed = [(n, *new[n]) if n in new else (n, s, m) for n, s, m in files]
        release = os.path.join(self.www, "releases", "1812", "files")
        for name in new:
            write_file(os.path.join(release, name), open(os.path.join(staging, name), "rb").read())
        for name, _, _ in files:
            if name not in new:
                target = os.path.join(release, name)
                if not os.path.exists(target):
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    os.link(os.path.join(inst, name), target)
        self.publish(1812, listed, os.path.join(self.www, "releases", "1812", "files"))
        urls = os.path.join(self.work, "urls1812")
        with open(urls, "w", encoding="utf-8") as out:
            for name in new:
                out.write(f'url = "{self.base_url}releases/1812/files/{name}"\n'
                          f'output = "{os.path.join(self.work, "ref1812", name)}"\n')
        paths = os.path.join(self.work, "paths1812")
        with open(paths, "wb") as out:
            out.write(b"\0".join(os.path.join(inst, n).encode() for n, _, _ in files))

        def restore():
            for name in new:
                shutil.copy2(os.path.join(keep, name), os.path.join(inst, name))
            shutil.rmtree(os.path.join(inst, "update"), ignore_errors=True)

        def ours():
            restore()
            seconds = self.run_launcher(inst, env)
            for name, (size, md5) in new.items():
                with open(os.path.join(inst, name), "rb") as f:
                    if hashlib.md5(f.read()).hexdigest().upper() != md5:
                        raise SystemExit(f"{name} was not updated")
            return seconds

        def reference():
            shutil.rmtree(os.path.join(self.work, "ref1812"), ignore_errors=True)
            return timed(shell(f"curl -s --create-dirs -K '{urls}' && xargs -0 -a '{paths}' md5sum >/dev/null"))[0]

        self.row("update of 1 % of the files (30 of 3 000)", ours, reference, 0.5)
        restore()

    def many_small_files(self):
        count = self.count(20000)
        env = self.launcher_env(os.path.join(self.work, "home"))
        inst = self.install("inst-small")
        source = os.path.join(self.work, "small")
        log(f"writing {count} small files")
        files = make_files(source, "data/s", count, count * 2560, seed=20000, low=0.4, high=1.6)
        # The installed product: one file already in place.
        keep = make_files(inst, "data", 1, 4096, seed=1)
        for name, _, _ in keep:
            shutil.copy2(os.path.join(inst, name), os.path.join(source, name))
        self.publish(1811, keep + files, source)
        urls = os.path.join(self.work, "urls-small")
        out_dir = os.path.join(self.work, "ref-small")
        with open(urls, "w", encoding="utf-8") as out:
            for name, _, _ in files:
                out.write(f'url = "{self.base_url}releases/1811/files/{name}"\noutput = "{out_dir}/{name}"\n')
        paths = os.path.join(self.work, "paths-small")
        with open(paths, "wb") as out:
            out.write(b"\0".join(os.path.join(out_dir, n).encode() for n, _, _ in files))

        def ours():
            shutil.rmtree(os.path.join(inst, "data", "s"), ignore_errors=True)
            shutil.rmtree(os.path.join(inst, "update"), ignore_errors=True)
            seconds = self.run_launcher(inst, env)
            name, size, _ = files[-1]
            if os.path.getsize(os.path.join(inst, name)) != size:
                raise SystemExit("the small files were not installed")
            return seconds

        def reference():
            shutil.rmtree(out_dir, ignore_errors=True)
            return timed(shell(f"curl -s --parallel --parallel-max 4 --create-dirs -K '{urls}' && "
                               f"xargs -0 -a '{paths}' md5sum >/dev/null"))[0]

        self.row(f"many small files ({count} of 1-4 KB), start -> client started", ours, reference, 1.5)
        shutil.rmtree(inst)
        shutil.rmtree(source)
        shutil.rmtree(os.path.join(self.www, "releases"))

    def filter_row(self):
        count = self.count(5000)
        root = os.path.join(self.work, "filter")
        log(f"writing {count} files, {self.size(2 << 30) // MIB} MiB for the filter")
        files = make_files(root, "data", count, self.size(2 << 30), seed=5000)
        write_file(os.path.join(root, "list.xml"), list_xml(self.base_url, 1, files).encode())
        paths = os.path.join(self.work, "paths-filter")
        with open(paths, "wb") as out:
            out.write(b"\0".join(os.path.join(root, n).encode() for n, _, _ in files))
        step = os.path.join(self.build, "bench", "bench_step")
        timed(shell(f"xargs -0 -a '{paths}' cat >/dev/null"))  # untimed: warms the page cache
        self.row(f"up-to-date filter, {count} files / {self.size(2 << 30) // MIB} MiB, no cache",
                 lambda: timed([step, "filter", root, os.path.join(root, "list.xml")])[0],
                 lambda: timed(shell(f"xargs -0 -a '{paths}' md5sum >/dev/null"))[0], 0.7)
        shutil.rmtree(root)

    def single_file_rows(self):
        step = os.path.join(self.build, "bench", "bench_step")
        big = make_files(self.www, "big", 1, self.size(1 << 30), seed=1, low=1.0, high=1.0)[0]
        path = os.path.join(self.www, big[0])
        timed(["cat", path])
        self.row(f"file MD5, {big[1] // MIB} MiB", lambda: timed([step, "md5", path])[0],
                 lambda: timed(["md5sum", path])[0], 1.05)

        url = f"{self.base_url}{big[0]}"
        target = os.path.join(self.work, "downloaded")
        fetch = os.path.join(self.build, "bench", "bench_download")

        def ours():
            for leftover in (target, target + ".part"):
                if os.path.exists(leftover):
                    os.remove(leftover)
            seconds, rss = timed([fetch, "--fetch", url, target])
            return seconds, rss / 1024

        def reference():
            if os.path.exists(target):
                os.remove(target)
            return timed(["curl", "-s", "-o", target, url])[0]

        self.row(f"download, {big[1] // MIB} MiB from nginx", ours, reference, 1.05, "peak RSS {:.1f} MiB (< 32 MiB)")
        os.remove(target)
        os.remove(path)

    def install_row(self):
        import zipfile
        count = self.count(5000)
        source = os.path.join(self.work, "package")
        log(f"writing a package of {count} files, {self.size(1 << 30) // MIB} MiB")
        files = make_files(source, "data", count, self.size(1 << 30), seed=4242)
        archive = os.path.join(self.work, "product.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as z:
            for name, _, _ in files:
                z.write(os.path.join(source, name), name)
        shutil.rmtree(source)
        step = os.path.join(self.build, "bench", "bench_step")
        ours_dir, ref_dir = os.path.join(self.work, "unpacked-ours"), os.path.join(self.work, "unpacked-ref")

        def ours():
            shutil.rmtree(ours_dir, ignore_errors=True)
            os.makedirs(ours_dir)
            return timed([step, "extract", archive, ours_dir])[0]

        def reference():
            shutil.rmtree(ref_dir, ignore_errors=True)
            return timed(["unzip", "-o", "-q", archive, "-d", ref_dir])[0]

        self.row(f"install, package of {count} files / {self.size(1 << 30) // MIB} MiB", ours, reference, 1.0)
        for d in (ours_dir, ref_dir):
            shutil.rmtree(d, ignore_errors=True)
        os.remove(archive)

    def log_row(self):
        step = os.path.join(self.build, "bench", "bench_step")
        lines = str(self.count(100000))
        logs = os.path.join(self.work, "logs")

        def ours():
            shutil.rmtree(logs, ignore_errors=True)
            os.makedirs(logs)
            return timed([step, "log-hidden", logs, lines])[0]

        def reference():
            shutil.rmtree(logs, ignore_errors=True)
            os.makedirs(logs)
            return timed([step, "log-plain", os.path.join(logs, "plain.txt"), lines])[0]

        self.row(f"log lines, {lines} hidden", ours, reference, 1.5)

    def first_frame_row(self):
        program = os.path.join(self.build, "bench", "bench_first_frame")
        env = dict(os.environ, VORA_HEADLESS="1")
        medians = []

        def ours():
            output = subprocess.run([program, "1"], env=env, capture_output=True, text=True, check=True).stdout
            for line in output.splitlines():
                if line.startswith("update type 1"):
                    value = float(line.split("median ")[1].split()[0])
                    medians.append(value)
                    return value / 1000
            raise SystemExit("bench_first_frame gave no figure: " + output)

        self.row("first frame, update page, headless", ours, None, None, "target < 100 ms")

    # --- table --------------------------------------------------------------

    def table(self):
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
        lines = [f"{now}, {os.cpu_count()} cores, load average {load}, median of {self.args.runs} alternating runs"
                 + (", SMOKE (tiny data)" if self.args.smoke
                    else f", data scale {self.args.scale:g}, file-count scale {self.args.count_scale:g}"),
                 "",
                 "| row | launcher (s) | reference (s) | ratio | target | met |",
                 "|---|---:|---:|---:|---|---|"]
        for name, ours, ref, target, note in self.rows:
            ratio = ours / ref if ref else None
            if target is not None:
                met = "yes" if ratio is not None and ratio <= target else "no"
                goal = f"<= {target:g}"
            elif name.startswith("first frame"):
                met = "yes" if ours < 0.1 else "no"
                goal = "< 100 ms"
            else:
                met, goal = "-", "grows with files"
            if note and "RSS" in note:
                met = met + (" (RSS ok)" if float(note.split()[2]) < 32 else " (RSS over)")
            lines.append(f"| {name} | {ours:.3f} | {'-' if ref is None else f'{ref:.3f}'} | "
                         f"{'-' if ratio is None else f'{ratio:.3f}'} | {goal}{' ' + note if note and 'target' not in note else ''} | {met} |")
        return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--count-scale", type=float, default=1.0, help="multiplies every file count")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--write", help="Markdown file whose table section is replaced")
    parser.add_argument("--rows", default="all",
                        help="comma-separated: noupdate,small,filter,single,install,log,frame")
    args = parser.parse_args()
    if args.smoke:
        args.runs, args.scale = 1, 1 / 2048
    bench = Bench(args)
    wanted = set(args.rows.split(",")) if args.rows != "all" else None
    try:
        for key, method in (("log", bench.log_row), ("frame", bench.first_frame_row),
                            ("single", bench.single_file_rows), ("filter", bench.filter_row),
                            ("install", bench.install_row), ("noupdate", bench.no_update_rows),
                            ("small", bench.many_small_files)):
            if wanted is None or key in wanted:
                method()
    finally:
        bench.close()
    table = bench.table()
    print(table)
    if args.write:
        with open(args.write, encoding="utf-8") as f:
            text = f.read()
        start, end = "<!-- bench table -->", "<!-- end of bench table -->"
        before, rest = text.split(start, 1)
        after = rest.split(end, 1)[1]
        with open(args.write, "w", encoding="utf-8") as f:
            f.write(before + start + "\n" + table + end + after)
    return 0


if __name__ == "__main__":
    sys.exit(main())
