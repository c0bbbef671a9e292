"""Whole-program runs: a local publisher on 127.0.0.1, the real
tollgrove-test.exe under Wine, driven through its window by tg-probe.exe.

    python3 e2e.py SCENARIO --exe PATH --probe PATH

Runs under Debian's python3 (python3-libtorrent). Ends by itself: every wait
is bounded. Exit 0 when the scenario passed, 77 when it cannot run here."""
import argparse
import contextlib
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "publisher"))

import publisher  # noqa: E402
import resource_ids  # noqa: E402
import services  # noqa: E402

IDC_BTN_EXIT, IDC_BTN_ACTION = resource_ids.ids("IDC_BTN_EXIT", "IDC_BTN_ACTION")
IDC_TXT_DETAIL, IDC_TXT_HINT, IDC_TXT_HEADLINE = resource_ids.ids("IDC_TXT_DETAIL", "IDC_TXT_HINT", "IDC_TXT_HEADLINE")
IDC_TXT_TOTAL_SIZE, IDC_TXT_DOWNLOADED = resource_ids.ids("IDC_TXT_TOTAL_SIZE", "IDC_TXT_DOWNLOADED")
IDC_EDIT_PATH, = resource_ids.ids("IDC_EDIT_PATH")
INSTALL_CAPTION = "Chọn đường dẫn làm nơi chứa source game"


SKIPPED = 77  # the exit status ctest reads as "skipped"


class Skipped(Exception):
    """The scenario cannot run on this machine."""


class Program:
    def __init__(self, exe, probe, app_dir, env):
        self.exe, self.probe, self.app_dir = exe, probe, app_dir
        self.env = dict(os.environ, **env)
        self.proc = None

    def start(self):
        if self.probe_run("exists")[0] == 0:
            raise AssertionError("a window of an earlier run is still open")
        # A session of its own, so that kill() ends Wine's launcher and the
        # Windows process under it together.
        self.proc = subprocess.Popen(["wine", os.path.join(self.app_dir, "tollgrove.exe")], cwd=self.app_dir,
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        self.wait_window()

    def probe_run(self, *args, timeout=60):
        r = subprocess.run(["wine", self.probe] + [str(a) for a in args], env=self.env, capture_output=True,
                           timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace").strip()

    def wait_window(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.probe_run("exists")[0] == 0:
                return
            if self.proc.poll() is not None:
                raise AssertionError("the program ended before its window opened")
            time.sleep(0.3)
        raise AssertionError("no window")

    def text(self, ctrl):
        return self.probe_run("text", ctrl)[1]

    def wait_text(self, ctrl, want, seconds):
        rc, out = self.probe_run("wait", ctrl, want, seconds, timeout=seconds + 30)
        if rc != 0:
            raise AssertionError("control %d shows %r, not %r" % (ctrl, out, want))
        return out

    def click(self, ctrl):
        self.probe_run("click", ctrl)

    def wait_exit(self, seconds=60):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end")

    def stop_while_downloading(self):
        """The program still runs and its window still answers with the
        downloading headline; Exit then stops the download."""
        assert self.proc.poll() is None, "the program ended"
        assert "Đang tải: [" in self.text(IDC_TXT_HEADLINE), "the window does not answer"
        self.click(IDC_BTN_EXIT)
        self.wait_text(IDC_TXT_HEADLINE, "Bạn đã hủy", 120)

    def stop_download(self, install):
        """Exit during the download asks for a stop: waits for the stopped
        headline; the resume file must be written. Returns its path."""
        self.click(IDC_BTN_EXIT)
        self.wait_text(IDC_TXT_HEADLINE, "Bạn đã hủy quá trình tải dữ liệu", 120)
        resume = os.path.join(install, "demo.resume")
        assert os.path.exists(resume) and os.path.getsize(resume) > 0, "no resume file in " + install
        return resume

    def retry_until_installed(self, pub, install):
        """Retry after a stop, until the game is installed whole."""
        self.click(IDC_BTN_ACTION)
        self.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 240)
        assert pub.installed_matches(install), "installed files differ from the originals"

    def kill(self):
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()


def log(*a):
    print("e2e:", *a, flush=True)


def scenario_hybrid(args, work):
    """HTTP sources and a seeding peer together: the game completes with
    every byte equal; the reports arrive."""
    pub = publisher.Publisher(work, [("data/big.pak", 24 << 20), ("data/small.txt", 3000), ("game.exe", 40000)],
                              rate_limit=4 << 20).start()
    prog, install = start_program(args, pub, work)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 240)
        assert pub.installed_matches(install), "installed files differ from the originals"
        # The .torrent has pad files: they count in neither figure.
        done, total = prog.text(IDC_TXT_DOWNLOADED), prog.text(IDC_TXT_TOTAL_SIZE)
        assert done == total, "downloaded %r of %r at the end" % (done, total)
        reports = [r["target"] for r in pub.http.requests() if r["target"].startswith(publisher.REPORT_PATH)]
        log("reports:", reports)
        assert any("status=5" in r for r in reports), "no start report"
        assert any("rs=<OK;TG>" in r for r in reports), "no OK outcome report"
        assert any("status=6" in r for r in reports), "no completed status report"
        updates = [r for r in pub.http.requests() if r["target"] == publisher.UPDATE_PATH]
        assert len(updates) == 2, "the up-to-date check takes two requests: %s" % [r["target"] for r in pub.http.requests()]
        prog.click(IDC_BTN_EXIT)
        assert prog.wait_exit() == 0
    finally:
        prog.kill()
        pub.stop()


def scenario_swarm_aria2(args, work):
    """An independent client, aria2c, seeding alone (no HTTP source, no
    url-list): the game completes from it with every byte equal and nothing
    asked of the file server."""
    pub = publisher.Publisher(work, [("data/big.pak", 12 << 20), ("data/small.txt", 3000), ("game.exe", 40000)],
                              url_list=False, seeder_client="aria2c").start()
    # A LinkHttp without "/" gives a multi-file game no source address.
    prog, install = start_program(args, pub, work, LinkHttp="nohost")
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 240)
        assert pub.installed_matches(install), "installed files differ from the originals"
        assert nginx_bytes(pub) == 0, "the file server was asked"
        prog.click(IDC_BTN_EXIT)
        assert prog.wait_exit() == 0
    finally:
        prog.kill()
        pub.stop()


def report_targets(pub):
    return [r["target"] for r in pub.http.requests() if r["target"].startswith(publisher.REPORT_PATH)]


def report_value(target, key):
    """<value> of key in an outcome report, as an int."""
    part = target.split(key + "=<", 1)[1]
    return int(part.split(">", 1)[0])


def read_ini(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data[2:].decode("utf-16-le") if data.startswith(b"\xff\xfe") else data.decode("cp1252")
    values = {}
    for line in text.splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            values[k.strip()] = v.strip()
    return values


def nginx_connections(pub):
    with open(pub.nginx.access_log) as f:
        return {line.split(" ", 1)[0] for line in f if line.strip()}


def answer_update_check(args, pub, app):
    """The update server answers "up to date", as a publisher's would."""
    pub.serve_update(os.path.join(app, "tollgrove.exe"))
    args.env["TOLLGROVE_TEST_UPDATE_HOST"] = "127.0.0.1:%d" % pub.http.port


def start_program(args, pub, work, **settings):
    install = os.path.join(work, "install")
    app = os.path.join(work, "app")
    pub.write_program_folder(app, args.exe, install_dir=install, **settings)
    answer_update_check(args, pub, app)
    prog = Program(args.exe, args.probe, app, args.env)
    prog.start()
    return prog, install


def scenario_stop_resume(args, work):
    """Exit during the download stops it (7): the resume and DHT state files
    are written and the totals go back into the configuration; Retry resumes
    from the resume data and completes without fetching the game again.
    The first attempt has a slow file server only; a seeding peer joins for
    the second, so it completes quickly."""
    size = 24 << 20
    pub = publisher.Publisher(work, [("data/big.pak", size), ("game.exe", 40000)], seeder=False,
                              rate_limit=64 << 10).start()
    prog, install = start_program(args, pub, work)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        time.sleep(3)
        prog.stop_download(install)
        assert os.path.getsize(os.path.join(install, "demo.dhtstate")) > 0, "demo.dhtstate not written"
        ini = read_ini(os.path.join(work, "app", "tollgrove.dat"))
        stopped_bytes, stopped_secs = int(ini["TotalSizeDL"]), int(ini["TotalTimeDL"])
        log("stopped after", stopped_secs, "s and", stopped_bytes, "bytes")
        assert 0 < stopped_bytes < size, "the stop came too late to test a resume"
        cancel = [t for t in report_targets(pub) if "rs=<CANCEL;TG>" in t]
        assert cancel and report_value(cancel[0], "ts") == stopped_bytes, cancel

        pub.start_seeder()
        prog.retry_until_installed(pub, install)
        ok = [t for t in report_targets(pub) if "rs=<OK;TG>" in t]
        assert ok, "no OK report"
        total = report_value(ok[0], "ts")
        assert report_value(ok[0], "tt") > stopped_secs
        log("bytes over both attempts:", total, "game size:", size)
        # The second attempt fetched only what the first had not completed.
        assert total < size + size // 10, "the resumed attempt fetched the game again"
    finally:
        prog.kill()
        pub.stop()


def other_torrent_resume(pub, work):
    """Resume data of another torrent over the same files (another piece
    size), as a replaced .torrent leaves it behind."""
    import libtorrent as lt
    other = os.path.join(work, "other.torrent")
    publisher.game.make_torrent(pub.content, other, piece_size=pub.piece_size * 2)
    atp = lt.add_torrent_params()
    atp.ti = lt.torrent_info(other)
    atp.info_hashes = atp.ti.info_hashes()
    atp.save_path = "."
    return lt.write_resume_data_buf(atp), str(atp.ti.info_hashes().v1)


def resume_info_hash(path):
    import libtorrent as lt
    with open(path, "rb") as f:
        return str(lt.read_resume_data(f.read()).info_hashes.v1)


def scenario_stale_resume(args, work):
    """A resume file of another torrent in the install folder (the
    publisher replaced the .torrent): the attempt checks the files instead
    of failing; a Stop writes the resume file anew for this torrent, and
    Retry completes."""
    pub = publisher.Publisher(work, [("data/big.pak", 16 << 20), ("game.exe", 40000)], seeder=False,
                              rate_limit=128 << 10).start()
    resume, other_hash = other_torrent_resume(pub, work)
    assert other_hash != pub.info_hash
    install = os.path.join(work, "install")
    os.makedirs(install)
    with open(os.path.join(install, "demo.resume"), "wb") as f:
        f.write(resume)
    prog, install = start_program(args, pub, work)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        time.sleep(2)
        written = resume_info_hash(prog.stop_download(install))
        log("resume file now for", written)
        assert written == pub.info_hash, "the resume file was not written for this torrent"
        pub.start_seeder()
        prog.retry_until_installed(pub, install)
        prog.click(IDC_BTN_EXIT)
        assert prog.wait_exit() == 0
    finally:
        prog.kill()
        pub.stop()


def scenario_relative_folder(args, work):
    """A relative folder typed into the install-folder dialog lands below
    the program's folder; Stop and Retry stay in that one folder and resume
    there, and Exit remembers it as an absolute path."""
    pub = publisher.Publisher(work, [("data/big.pak", 16 << 20), ("game.exe", 40000)], seeder=False,
                              rate_limit=128 << 10).start()
    app = os.path.join(work, "app")
    install = os.path.join(app, "Games")
    pub.write_program_folder(app, args.exe, install_dir=None)
    answer_update_check(args, pub, app)
    prog = Program(args.exe, args.probe, app, args.env)
    prog.start()
    try:
        rc, out = prog.probe_run("in", INSTALL_CAPTION, "wait", IDC_EDIT_PATH, "C:\\", 60, timeout=90)
        assert rc == 0, "no install-folder dialog: %r" % out
        assert prog.probe_run("in", INSTALL_CAPTION, "settext", IDC_EDIT_PATH, "Games")[0] == 0
        prog.probe_run("in", INSTALL_CAPTION, "click", 1)
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        time.sleep(2)
        prog.stop_download(install)  # in the typed folder
        pub.start_seeder()
        prog.retry_until_installed(pub, install)
        assert not os.path.exists(os.path.join(install, "Games")), "Retry went one folder deeper"
        prog.click(IDC_BTN_EXIT)
        assert prog.wait_exit() == 0
        remembered = read_ini(os.path.join(app, "tollgrove.cache"))["InstallPath"]
        log("remembered install folder:", remembered)
        assert remembered.lower() == publisher.windows_path(install).lower(), remembered
    finally:
        prog.kill()
        pub.stop()


def scenario_vietnamese_folder(args, work):
    """An install folder named in Vietnamese ("Trò chơi\\Đà Nẵng": ơ, Đ and ẵ
    are in no Western ANSI code page) and a game file whose name, and so the
    file server's address, has Vietnamese letters: the .torrent, the resume
    file and the game land in that folder, and the HTTP source asks for the
    file by its UTF-8 name, percent-encoded. A Stop writes the resume file
    there; the next attempt reads it and fetches only what was missing."""
    name, size = "ĐàNẵng.pak", 16 << 20
    pub = publisher.Publisher(work, [(name, size)], seeder=False, url_list=False, rate_limit=128 << 10).start()
    assert name in pub.link_http, pub.link_http
    install = os.path.join(work, "Trò chơi", "Đà Nẵng")
    prog = None
    try:
        app = os.path.join(work, "app")
        pub.write_program_folder(app, args.exe, install_dir=install)
        answer_update_check(args, pub, app)
        prog = Program(args.exe, args.probe, app, args.env)
        prog.start()
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        time.sleep(2)
        prog.stop_download(install)  # in the Vietnamese folder
        assert glob.glob(os.path.join(install, "*.torrent")), "no .torrent in the Vietnamese folder"
        with open(pub.nginx.access_log) as f:
            targets = {line.split('"')[1].split(" ")[1] for line in f if '"' in line}
        log("file server asked for", sorted(targets))
        assert targets == {"/%C4%90%C3%A0N%E1%BA%B5ng.pak"}, targets
        first = nginx_bytes(pub)
        assert 0 < first < size, "the stop came too late to test a resume"
        # The next attempt: a fast server now, so it ends soon.
        pub.nginx.stop()
        pub.nginx = publisher.services.start_nginx(pub.served, port=pub.nginx.port)
        prog.retry_until_installed(pub, install)
        second = nginx_bytes(pub)
        log("fetched", first, "bytes before the stop and", second, "after")
        assert second < size - first // 2, "the resumed attempt fetched what the first had completed"
        prog.click(IDC_BTN_EXIT)
        assert prog.wait_exit() == 0
        remembered = read_ini(os.path.join(app, "tollgrove.cache"))["InstallPath"]
        assert remembered.lower() == publisher.windows_path(install).lower(), remembered
    finally:
        if prog:
            prog.kill()
        pub.stop()


def scenario_connection_rule(args, work):
    """A slow file server, no peer and no url-list: the rule (run every 3 s
    here) adds sources one a run, 1 -> 4, until MaxHttpConn, and no more."""
    pub = publisher.Publisher(work, [("data/big.pak", 64 << 20), ("game.exe", 40000)], seeder=False,
                              url_list=False, rate_limit=32 << 10).start()
    args.env["TOLLGROVE_TEST_RULE_MS"] = "3000"
    prog, install = start_program(args, pub, work, MaxHttpConn=4)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        counts = []
        deadline = time.time() + 90
        while time.time() < deadline and len(nginx_connections(pub)) < 4:
            n = len(nginx_connections(pub))
            if not counts or counts[-1] != n:
                counts.append(n)
            time.sleep(0.5)
        time.sleep(8)  # further rule runs must not add a fifth
        conns = nginx_connections(pub)
        counts.append(len(conns))
        log("file server connections over time:", counts)
        assert len(conns) == 4, conns
        assert counts == sorted(counts) and counts[0] <= 1, counts
        prog.click(IDC_BTN_EXIT)
        prog.wait_text(IDC_TXT_HEADLINE, "Bạn đã hủy", 120)
    finally:
        prog.kill()
        pub.stop()


def expect_result_texts(args, work, pub, headline, install_files=None, **settings):
    install = os.path.join(work, "install")
    os.makedirs(install, exist_ok=True)
    for name, data in (install_files or {}).items():
        with open(os.path.join(install, name), "wb") as f:
            f.write(data)
    prog, install = start_program(args, pub, work, **settings)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, headline, 240)
        return prog
    finally:
        prog.kill()


def scenario_bad_torrent(args, work):
    """A .torrent that does not parse ends the attempt with 8 ("Lỗi") and the
    EXCEPTION report; one over the engine's 15 MiB cap fails the fetch (16),
    as a 404 does, and sends no report at all."""
    pub = publisher.Publisher(work, [("data/a.pak", 1 << 20), ("game.exe", 4000)], seeder=False).start()
    try:
        pub.http.route("/torrents/demo.torrent", body="this is not bencoding")
        expect_result_texts(args, work, pub, "Lỗi")
        assert any("rs=<EXCEPTION;TG>" in t for t in report_targets(pub)), report_targets(pub)
        assert any("status=2" in t for t in report_targets(pub))

        pub.http._post("reset", {})
        pub.http.route(publisher.REPORT_PATH, body="OK")
        pub.http.route("/torrents/demo.torrent", body_size=15 * 1024 * 1024 + 1)
        expect_result_texts(args, work, pub, "Tải tập tin torrent [demo.torrent] thất bại.")
        assert report_targets(pub) == [], report_targets(pub)

        pub.http._post("reset", {})
        pub.http.route(publisher.REPORT_PATH, body="OK")
        pub.http.route("/torrents/demo.torrent", status=404, body="gone")
        expect_result_texts(args, work, pub, "Tải tập tin torrent [demo.torrent] thất bại.")
        assert report_targets(pub) == [], report_targets(pub)
    finally:
        pub.stop()


def scenario_bad_state_files(args, work):
    """Garbage DHT state and resume files and an option file with zero and
    negative values: the download still completes."""
    pub = publisher.Publisher(work, [("data/a.pak", 4 << 20), ("game.exe", 4000)]).start()
    option = ("[Option]\r\nPortListen=0\r\nset_download_rate_limit=-5\r\npeer_timeout=0\r\n"
              "set_max_conections=-1\r\nurlseed_timeout=0\r\n").encode("ascii")
    try:
        expect_result_texts(args, work, pub, "Đã tải thành công", install_files={
            "demo.dhtstate": b"garbage\x00\xff", "demo.resume": b"d4:junk", "tgoption.ini": option})
        assert pub.installed_matches(os.path.join(work, "install"))
    finally:
        pub.stop()


def scenario_bad_configuration(args, work):
    """A configuration file that is not an INI file at all reads as one
    without keys: no torrent address, so the fetch fails (16), nothing is
    reported and the file is left as it was. One whose values are malformed
    (numbers that are text or negative, a scheme in mixed case, a name far
    longer than the reads keep) still downloads the game with the defaults,
    reports to the address without its scheme and makes no shortcut whose
    name was cut."""
    pub = publisher.Publisher(work, [("data/a.pak", 2 << 20), ("game.exe", 4000)]).start()
    app = os.path.join(work, "app")
    config = os.path.join(app, "tollgrove.dat")
    try:
        install = os.path.join(work, "install")
        pub.write_program_folder(app, args.exe, install_dir=install)
        garbage = bytes(range(256)) * 8 + b"\r\n[Setting\r\nLinkTorrent\r\n=\r\n\x00\xff"
        with open(config, "wb") as f:
            f.write(garbage)
        answer_update_check(args, pub, app)
        prog = Program(args.exe, args.probe, app, args.env)
        prog.start()
        try:
            prog.wait_text(IDC_TXT_HEADLINE, "Tải tập tin torrent [] thất bại.", 120)
            prog.click(IDC_BTN_EXIT)
            assert prog.wait_exit() == 0
        finally:
            prog.kill()
        with open(config, "rb") as f:
            assert f.read() == garbage, "the unreadable configuration was changed"
        assert report_targets(pub) == [], report_targets(pub)

        long_name = "Đ" * 3000
        report = "HtTp://127.0.0.1:%d%s" % (pub.http.port, publisher.REPORT_PATH)
        prog, install = start_program(args, pub, work, MinSpeed="nhanh", MaxSpeed=-7, MaxHttpConn="0x10",
                                      LinkReport=report, TotalTimeDL="zz", TotalSizeDL="-",
                                      ShortcutName=long_name, ShortcutDelete=long_name)
        try:
            prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 240)
            assert pub.installed_matches(install), "installed files differ from the originals"
            ok = [t for t in report_targets(pub) if "rs=<OK;TG>" in t]
            assert ok, "no OK report at the address without its scheme: %s" % report_targets(pub)
            links = [n for n in os.listdir(prefix_desktop()) if n.startswith("Đ")]
            assert links == [], links
            prog.click(IDC_BTN_EXIT)
            assert prog.wait_exit() == 0
        finally:
            prog.kill()
    finally:
        pub.stop()


def nginx_bytes(pub):
    """Body bytes the file server sent (access log: connection, status, request length, bytes sent)."""
    total = 0
    with open(pub.nginx.access_log) as f:
        for line in f:
            parts = line.split(" ")
            if len(parts) > 3 and parts[1] in ("200", "206"):
                total += int(parts[3])
    return total


def game_file_path(ti, index):
    """The file's path under the install folder (a game of several files
    is installed without the torrent's top folder)."""
    path = ti.files().file_path(index).replace(os.sep, "/")
    return path.split("/", 1)[1] if ti.num_files() > 1 else path


def pieces_on_disk(pub, install):
    """The pieces whose bytes in the install folder match the torrent's
    piece hashes."""
    import hashlib
    import libtorrent as lt
    ti = lt.torrent_info(pub.torrent_file)
    fs = ti.files()
    pad = lambda i: bool(fs.file_flags(i) & lt.file_storage.flag_pad_file)
    complete = set()
    for piece in range(ti.num_pieces()):
        start = piece * ti.piece_length()
        end = start + ti.piece_size(piece)
        h = hashlib.sha1()
        for i in range(fs.num_files()):
            a = max(start, fs.file_offset(i))
            b = min(end, fs.file_offset(i) + fs.file_size(i))
            if a >= b:
                continue
            if pad(i):
                h.update(bytes(b - a))
                continue
            try:
                with open(os.path.join(install, game_file_path(ti, i)), "rb") as f:
                    f.seek(a - fs.file_offset(i))
                    h.update(f.read(b - a))
            except FileNotFoundError:
                break
        if h.digest() == bytes(ti.hash_for_piece(piece)):
            complete.add(piece)
    return complete


def requested_pieces(pub):
    """The pieces that the file server's requests (access log: path and
    Range) covered, and the paths asked that are no file of the torrent."""
    import urllib.parse
    import libtorrent as lt
    ti = lt.torrent_info(pub.torrent_file)
    fs = ti.files()
    # The server's root holds the torrent's top folder (or its one file).
    by_path = {"/" + fs.file_path(i).replace(os.sep, "/"): i for i in range(ti.num_files())}
    pieces, unknown = set(), set()
    with open(pub.nginx.access_log) as f:
        for line in f:
            m = re.search(r'"[A-Z]+ (\S+) [^"]*" "([^"]*)"', line)
            if not m:
                continue
            index = by_path.get(urllib.parse.unquote(m.group(1)))
            if index is None:
                unknown.add(m.group(1))
                continue
            size = fs.file_size(index)
            spans = []
            if m.group(2).startswith("bytes="):
                for r in m.group(2)[6:].split(","):
                    a, b = r.strip().split("-")
                    spans.append((int(a), min(int(b), size - 1) if b else size - 1) if a else (size - int(b), size - 1))
            else:
                spans.append((0, size - 1))
            base = fs.file_offset(index)
            for a, b in spans:
                pieces.update(range((base + a) // ti.piece_length(), (base + b) // ti.piece_length() + 1))
    return pieces, unknown


def scenario_http_only(args, work):
    """HTTP sources alone (no peer, no url-list): a multi-file game
    completes from nginx with every byte equal."""
    pub = publisher.Publisher(work, [("data/big.pak", 8 << 20), ("data/small.txt", 3000), ("game.exe", 40000)],
                              seeder=False, url_list=False).start()
    prog, install = start_program(args, pub, work)
    try:
        try:
            prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 120)
        except AssertionError:
            with open(pub.nginx.access_log) as f:
                log("file server log:\n" + "".join(f.readlines()[-12:]))
            raise
        assert pub.installed_matches(install), "installed files differ from the originals"
        assert nginx_bytes(pub) >= 8 << 20
        with open(pub.nginx.access_log) as f:
            asked_pads = [line for line in f if "/.pad/" in line]
        assert not asked_pads, "pad files were asked for: " + asked_pads[0]
    finally:
        prog.kill()
        pub.stop()


# Servers that end connections: (scenario, how nginx ends them, most bytes
# served per byte of the game). Pipelined requests past a server's limit
# are lost with the connection; each answer that arrived must still count.
# The first connections to a server that closes after 3 still lose the
# answers that its resets throw away, before the limit is learnt.
SERVER_CLOSES = [
    ("keepalive_3", dict(keepalive_requests=3), 1.05),
    ("keepalive_100", dict(keepalive_requests=100), 1.05),
    ("connection_close", dict(close_every_answer=True), 1.5),
]


def server_closes(closing, most_per_byte):
    def scenario(args, work):
        """HTTP sources alone, four of them, from a file server that ends
        connections: the game completes with every byte equal, and the
        server sends it about once."""
        # 256 MiB in 1 MiB pieces: the game the bounds on the bill are for.
        pub = publisher.Publisher(work, [("data/big.pak", 256 << 20), ("data/small.txt", 3000),
                                         ("game.exe", 40000)], seeder=False, url_list=False,
                                  piece_size=1 << 20, **closing).start()
        # The rule runs every second and its thresholds are out of reach: it
        # adds a source a second up to four.
        args.env["TOLLGROVE_TEST_RULE_MS"] = "1000"
        prog, install = start_program(args, pub, work, MaxHttpConn=4, MinSpeed=2000000, MaxSpeed=2100000)
        try:
            try:
                prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 300)
            finally:
                lines = access_lines(pub.nginx.access_log)
                ranges = [(req, rng) for status, req, rng in lines if status == "206"]
                repeated = len(ranges) - len(set(ranges))
                per_byte = services.nginx_bytes_sent(pub.nginx.access_log) / float(pub.game_bytes())
                log("file server: %d requests on %d connections, %d ranges asked again, "
                    "%.3f bytes served per byte of the game" % (
                        len(lines), len(nginx_connections(pub)), repeated, per_byte))
            assert pub.installed_matches(install), "installed files differ from the originals"
            assert per_byte < most_per_byte, "%.3f bytes served per byte of the game" % per_byte
            prog.click(IDC_BTN_EXIT)
            assert prog.wait_exit() == 0
        finally:
            prog.kill()
            pub.stop()
    return scenario


def update_log_lines(app):
    lines = []
    for path in glob.glob(os.path.join(app, "logs", "update*.txt")):
        with open(path, "rb") as f:
            lines += [line.split(" ", 1)[-1] for line in f.read().decode("utf-8", "replace").splitlines()]
    return lines


def scenario_silent_update(args, work):
    """An update server that accepts and never answers: the self-update
    gives up after its head time-out (step 2, the time-out's error), the
    window opens and the game completes."""
    pub = publisher.Publisher(work, [("data/big.pak", 2 << 20), ("game.exe", 40000)],
                              seeder=False, url_list=False).start()
    install, app = os.path.join(work, "install"), os.path.join(work, "app")
    pub.write_program_folder(app, args.exe, install_dir=install)
    answer_update_check(args, pub, app)
    pub.http.route(publisher.UPDATE_PATH, silent=True)
    prog = Program(args.exe, args.probe, app, args.env)
    try:
        started = time.time()
        prog.start()  # waits for the window, at most 60 s
        log("window after %.0f s" % (time.time() - started))
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 120)
        assert pub.installed_matches(install), "installed files differ from the originals"
        lines = update_log_lines(app)
        log("update log:", lines)
        assert "Tollgrove selfupdate failed. Step: 2, system error: 12002" in lines, lines
    finally:
        prog.kill()
        pub.stop()


def scenario_slow_torrent(args, work):
    """A large game's .torrent (1.3 MB) on a slow line, 32 KiB/s: about 40 s
    to arrive, longer than any time limit of the program. It is fetched
    once, whole, and the game completes."""
    pub = publisher.Publisher(work, [("data/big.pak", 2 << 20), ("game.exe", 40000)],
                              torrent_min_size=1300000).start()
    with open(pub.torrent_file, "rb") as f:
        torrent = f.read()
    assert len(torrent) >= 1300000, len(torrent)
    pub.http.route(publisher.TORRENT_PATH, body_hex=torrent.hex(), rate=32 << 10)
    prog, install = start_program(args, pub, work)
    try:
        started = time.time()
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 300)
        log("completed %.0f s after the window opened" % (time.time() - started))
        assert pub.installed_matches(install), "installed files differ from the originals"
        fetches = [r for r in pub.http.requests() if r["target"] == publisher.TORRENT_PATH]
        assert len(fetches) == 1, "the .torrent was asked %d times" % len(fetches)
    finally:
        prog.kill()
        pub.stop()


def scenario_silent_reports(args, work):
    """A report endpoint that accepts and never answers: each report is
    given up after its head time-out, in the same order with the same
    texts, and the game completes."""
    pub = publisher.Publisher(work, [("data/big.pak", 2 << 20), ("game.exe", 40000)],
                              seeder=False, url_list=False).start()
    pub.http.route(publisher.REPORT_PATH, silent=True)
    prog, install = start_program(args, pub, work)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 150)
        assert pub.installed_matches(install), "installed files differ from the originals"
        deadline = time.time() + 30  # the two reports after the end, 10 s each at most
        while time.time() < deadline and len(report_targets(pub)) < 3:
            time.sleep(0.5)
        reports = report_targets(pub)
        log("reports:", reports)
        assert len(reports) == 3, reports
        assert "status=5" in reports[0] and "rs=<OK;TG>" in reports[1] and "status=6" in reports[2], reports
    finally:
        prog.kill()
        pub.stop()


def scenario_kill_resume(args, work):
    """SIGKILL in the middle of an HTTP-only download; the next start checks
    what is on disk and completes, fetching only what was missing."""
    size = 32 << 20
    pub = publisher.Publisher(work, [("data/big.pak", size), ("game.exe", 40000)], seeder=False,
                              rate_limit=96 << 10).start()
    prog, install = start_program(args, pub, work)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        deadline = time.time() + 120
        while nginx_bytes(pub) < size // 4 and time.time() < deadline:
            time.sleep(0.5)
        prog.kill()
        first = nginx_bytes(pub)
        log("killed after", first, "bytes from the file server")
        assert first < size, "the kill came too late"
        # The second run: a fast server now, so it ends soon.
        pub.nginx.stop()
        pub.nginx = publisher.services.start_nginx(pub.served, port=pub.nginx.port)
        # What the kill left complete: the pieces whose bytes on disk match
        # the torrent's hashes (pieces written in part do not count).
        complete = pieces_on_disk(pub, install)
        log(len(complete), "pieces complete on disk at the kill")
        assert len(complete) >= 8, "the kill left too little on disk to test"
        prog = Program(args.exe, args.probe, os.path.join(work, "app"), args.env)
        prog.start()
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 240)
        assert pub.installed_matches(install), "installed files differ from the originals"
        second = nginx_bytes(pub)
        log("second run fetched", second, "bytes")
        assert second < size - first // 2, "the second run fetched what the first had completed"
        requested, unknown = requested_pieces(pub)
        assert requested and not unknown, "unexpected requests: %s, %s" % (sorted(requested)[:5], unknown)
        again = sorted(requested & complete)
        assert not again, "the second run fetched pieces complete on disk: %s" % again[:20]
        prog.click(IDC_BTN_EXIT)
        prog.wait_exit()
    finally:
        prog.kill()
        pub.stop()


def wait_until(condition, seconds, what):
    deadline = time.time() + seconds
    while not condition():
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.5)


def resume_pieces(path):
    """The pieces a resume file calls complete."""
    import libtorrent as lt
    with open(path, "rb") as f:
        atp = lt.read_resume_data(f.read())
    return {i for i, have in enumerate(atp.have_pieces) if have}


def scenario_kill_after_resume(args, work):
    """Stop at about 20 % (the resume file is written), Retry, download on to
    about 60 %, then kill the program: the resume file was saved again while
    the resumed attempt downloaded, so the next start fetches no piece that
    was complete on disk well before the kill. The test build saves every
    3 s here, in place of every minute, to keep the run short."""
    size = 32 << 20
    args.env["TOLLGROVE_TEST_RESUME_SAVE_MS"] = "3000"
    margin = 15  # seconds: several save intervals and loop passes
    pub = publisher.Publisher(work, [("data/big.pak", size), ("game.exe", 40000)], seeder=False,
                              rate_limit=96 << 10).start()
    prog, install = start_program(args, pub, work)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        wait_until(lambda: nginx_bytes(pub) >= size // 5, 120, "a fifth of the game")
        resume = prog.stop_download(install)
        at_stop = resume_pieces(resume)
        log(len(at_stop), "pieces in the resume file at the stop")
        prog.click(IDC_BTN_ACTION)  # Retry
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        import libtorrent as lt
        pieces = lt.torrent_info(pub.torrent_file).num_pieces()
        wait_until(lambda: len(pieces_on_disk(pub, install)) >= pieces * 4 // 10, 240, "40 % on disk")
        early = pieces_on_disk(pub, install)
        early_at = time.time()
        wait_until(lambda: time.time() - early_at >= margin and len(pieces_on_disk(pub, install)) >= pieces * 6 // 10,
                   240, "60 % on disk")
        prog.kill()
        at_kill = pieces_on_disk(pub, install)
        saved = resume_pieces(resume)
        log(len(early), "pieces complete %d s before the kill," % margin, len(at_kill), "at the kill,",
            len(saved), "in the resume file")
        assert len(at_kill) < pieces, "the kill came too late"
        assert early <= saved, "the resume file lacks pieces complete long before the kill"

        # The next start, from a fast server, fetches only what the resume file lacks.
        pub.nginx.stop()
        pub.nginx = publisher.services.start_nginx(pub.served, port=pub.nginx.port)
        prog = Program(args.exe, args.probe, os.path.join(work, "app"), args.env)
        prog.start()
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 240)
        assert pub.installed_matches(install), "installed files differ from the originals"
        requested, unknown = requested_pieces(pub)
        assert not unknown, unknown
        again = sorted(requested & early)
        log("the next start fetched", len(requested), "pieces")
        assert not again, "the next start fetched pieces complete long before the kill: %s" % again[:20]
        prog.click(IDC_BTN_EXIT)
        prog.wait_exit()
    finally:
        prog.kill()
        pub.stop()


def scenario_end_session(args, work):
    """Windows ends the session (a log-off) while the game downloads: by the
    time the window's answer to WM_ENDSESSION returns, and within the 5 s
    Windows allows, the stop sequence has written the resume and DHT state
    files; then the process is ended, as Windows would end it. The first
    minute has no periodic save, so nothing else writes them."""
    pub = publisher.Publisher(work, [("data/big.pak", 16 << 20), ("game.exe", 40000)], seeder=False,
                              rate_limit=128 << 10).start()
    prog, install = start_program(args, pub, work)
    resume, dht = os.path.join(install, "demo.resume"), os.path.join(install, "demo.dhtstate")
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        wait_until(lambda: len(pieces_on_disk(pub, install)) >= 4, 60, "a few pieces on disk")
        assert not os.path.exists(resume), "a resume file before the end of the session"
        rc, out = prog.probe_run("endsession")
        prog.kill()
        assert rc == 0, "the window did not answer the end of the session"
        answer, ms = (int(v) for v in out.split())
        log("WM_QUERYENDSESSION answered", answer, "; WM_ENDSESSION took", ms, "ms")
        assert answer == 1, "the program vetoed the end of the session"
        assert ms < 5000, "WM_ENDSESSION took longer than Windows waits"
        assert os.path.exists(resume) and os.path.exists(dht), "the state files were not written in time"
        saved = resume_pieces(resume)
        log(len(saved), "pieces in the resume file")
        assert saved, "the resume file has no piece"
        assert os.path.getsize(dht) > 0
        assert not os.path.exists(resume + ".tmp")
    finally:
        prog.kill()
        pub.stop()


def scenario_large_file(args, work):
    """A game of one file over 4 GiB from HTTP sources alone: it completes,
    and every byte of the installed file is right (each 16 KiB block
    carries its own offset, so a block written at a wrong place shows)."""
    size = (4 << 30) + (3 << 20)
    # The publisher's copy is sparse (about a quarter of it is written);
    # the installed one is whole. Room for both in full and a margin.
    need = 2 * size + (2 << 30)
    free = shutil.disk_usage(work).free
    if free < need:
        raise Skipped("%d MiB free, %d MiB needed" % (free >> 20, need >> 20))
    started = time.time()
    # 4 MiB pieces: the .torrent stays small (about 53 KB). Here it takes
    # about two minutes in all: 10 s for the publisher, 60 s for the
    # download, 20 s for the check.
    pub = publisher.Publisher(work, [("big.bin", size)], seeder=False, url_list=False, piece_size=4 << 20,
                              stamped=True).start()
    log("publisher ready after %.0f s" % (time.time() - started))
    prog, install = start_program(args, pub, work)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        began = time.time()
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 600)
        log("downloaded in %.0f s" % (time.time() - began))
        done, total = prog.text(IDC_TXT_DOWNLOADED), prog.text(IDC_TXT_TOTAL_SIZE)
        assert done == total, "downloaded %r of %r at the end" % (done, total)
        prog.click(IDC_BTN_EXIT)
        assert prog.wait_exit() == 0
        checked = time.time()
        bad = publisher.game.stamped_mismatch(os.path.join(install, "big.bin"), size)
        log("checked the installed file in %.0f s" % (time.time() - checked))
        assert bad is None, "the installed file differs at offset %d (of %d)" % (bad, size)
        assert nginx_bytes(pub) >= size
        log("whole scenario %.0f s" % (time.time() - started))
    finally:
        prog.kill()
        pub.stop()


def scenario_http_faults(args, work):
    """The file server answers 503 for a while, then redirects to another
    server, which serves: the download completes from HTTP alone."""
    pub = publisher.Publisher(work, [("data/big.pak", 6 << 20), ("game.exe", 40000)], seeder=False,
                              url_list=False).start()
    front = publisher.ScriptedServer()
    try:
        for rel in ("Demo/data/big.pak", "Demo/game.exe"):
            front.routes("/" + rel, [{"status": 503, "body": "busy"}] * 3 + [
                {"status": 302, "redirect": "http://127.0.0.1:%d/%s" % (pub.nginx.port, rel)}])
        prog, install = start_program(args, pub, work, LinkHttp="http://127.0.0.1:%d/index" % front.port)
        try:
            prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 180)
            assert pub.installed_matches(install), "installed files differ from the originals"
            statuses = [r["request_line"] for r in front.requests()]
            log("front server saw", len(statuses), "requests")
            assert len(statuses) >= 4
        finally:
            prog.kill()
    finally:
        front.stop()
        pub.stop()


def scenario_corrupt_range(args, work):
    """The file server corrupts the first answer for a range: the engine
    rejects the piece, it is fetched again, and the files come out right."""
    files = [("data/a.pak", 1 << 20), ("game.exe", 4000)]
    pub = publisher.Publisher(work, files, seeder=False, url_list=False, piece_size=64 * 1024).start()
    front = publisher.ScriptedServer()
    try:
        for rel, _ in files:
            with open(os.path.join(pub.content, rel), "rb") as f:
                data = f.read()
            bad = bytearray(data)
            bad[70000 % len(bad)] ^= 0xFF  # one byte in the second piece
            front.routes("/Demo/" + rel, [{"body_hex": bytes(bad).hex(), "ranges": True},
                                          {"body_hex": data.hex(), "ranges": True}])
        prog, install = start_program(args, pub, work, LinkHttp="http://127.0.0.1:%d/index" % front.port)
        try:
            try:
                prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 180)
            except AssertionError:
                log("front server requests:", [r["request_line"] for r in front.requests()][:10])
                raise
            assert pub.installed_matches(install), "installed files differ from the originals"
            big = [r for r in front.requests() if r["target"] == "/Demo/data/a.pak"]
            log("requests for the corrupted file:", len(big))
            assert len(big) >= 2, "the rejected piece was not fetched again"
        finally:
            prog.kill()
    finally:
        front.stop()
        pub.stop()


def corrupt_every_piece(pub):
    """Changes one byte in every piece of the served files; the .torrent
    stays as it was made (a publisher who updated the files only)."""
    import libtorrent as lt
    ti = lt.torrent_info(pub.torrent_file)
    fs = ti.files()
    for piece in range(ti.num_pieces()):
        for s in ti.map_block(piece, 0, ti.piece_size(piece)):
            if not fs.file_flags(s.file_index) & lt.file_storage.flag_pad_file:
                with open(os.path.join(pub.served, fs.file_path(s.file_index)), "r+b") as f:
                    f.seek(s.offset)
                    b = f.read(1)
                    f.seek(s.offset)
                    f.write(bytes([b[0] ^ 0x5A]))
                break
    return ti.num_pieces()


def program_log(work):
    text = ""
    for base, _, names in os.walk(os.path.join(work, "app", "logs")):
        for n in sorted(names):
            with open(os.path.join(base, n), errors="replace") as f:
                text += f.read()
    return text


def scenario_wrong_files(args, work):
    """The file server's files differ from the .torrent by one byte in every
    piece, and no peer: the URL is given up after a few failed pieces (one
    log line), the rule's further sources for it wait, so the server sends
    less than the game's size; the program keeps running and answering."""
    size = 4 << 20
    pub = publisher.Publisher(work, [("data/big.pak", size), ("game.exe", 40000)], seeder=False,
                              piece_size=64 * 1024).start()
    pieces = corrupt_every_piece(pub)
    # The rule runs often and would add up to eight sources.
    args.env["TOLLGROVE_TEST_RULE_MS"] = "3000"
    prog, install = start_program(args, pub, work, MaxHttpConn=8)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
        began = time.time()
        given_up = after_give_up = None
        # The window: 90 s of downloading; the give-up comes early,
        # and what follows it (the rule runs every 3 s) must ask nothing.
        while time.time() < began + 90:
            if given_up is None and "given up" in program_log(work):
                given_up = time.time()
            # nginx logs a request cut by the give-up once it sees the
            # close: the count settles first.
            if given_up is not None and after_give_up is None and time.time() > given_up + 2:
                after_give_up = nginx_bytes(pub)
                log("given up after %.0f s, %d bytes sent" % (given_up - began, after_give_up))
            if given_up is not None and time.time() > given_up + 30:
                break
            time.sleep(1)
        sent = nginx_bytes(pub)
        with open(pub.nginx.access_log) as f:
            requests = sum(1 for line in f if line.strip())
        lines = [l for l in program_log(work).splitlines() if "given up" in l]
        log("over %.0f s: %d requests, %d bytes sent (game %d bytes in %d pieces); log: %s"
            % (time.time() - began, requests, sent, size, pieces, lines))
        assert given_up is not None, "the URL was never given up"
        assert len(lines) == 1, lines
        assert sent < size, "the server sent %d bytes, the game is %d" % (sent, size)
        assert sent == after_give_up, "asked again after the give-up: %d bytes, then %d" % (after_give_up, sent)
        prog.stop_while_downloading()
    finally:
        prog.kill()
        pub.stop()


def first_request_time(front, seconds=120):
    """When the first request reached the scripted file server front, as it
    recorded it."""
    wait_until(front.requests, seconds, "a request at the file server")
    return front.requests()[0]["time"]


def serve_files(front, pub, files, **response):
    for rel, _ in files:
        front.route("/Demo/" + rel, body_file=os.path.join(pub.content, rel), ranges=True, **response)


def scenario_retry_after(args, work):
    """The file server answers "503" with "Retry-After: 20" for 50 s, then
    serves: in the 503 phase each source asks about once per Retry-After
    period, not once a second; then the game completes."""
    files = [("data/a.pak", 1 << 20), ("game.exe", 4000)]
    pub = publisher.Publisher(work, files, seeder=False, url_list=False, piece_size=64 * 1024).start()
    front = publisher.ScriptedServer()
    try:
        for rel, _ in files:
            front.route("/Demo/" + rel, status=503, headers={"Retry-After": "20"}, body="busy")
        args.env["TOLLGROVE_TEST_RULE_MS"] = "3000"
        sources = 3
        prog, install = start_program(args, pub, work, LinkHttp="http://127.0.0.1:%d/index" % front.port,
                                      MaxHttpConn=sources)
        try:
            first = first_request_time(front)
            # The rounds come at 0, 20 and 40 s: the server recovers between
            # two of them, so that none races the change.
            time.sleep(max(0, first + 50 - time.time()))
            serve_files(front, pub, files)
            recovered = time.time()
            prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 180)
            log("completed %.0f s after the server recovered" % (time.time() - recovered))
            assert pub.installed_matches(install), "installed files differ from the originals"
            busy = [r for r in front.requests() if r["time"] < recovered]
            per_connection = {}
            for r in busy:
                per_connection[r["connection"]] = per_connection.get(r["connection"], 0) + 1
            log("503 phase (%.0f s): %d requests on %d connections: %s"
                % (recovered - first, len(busy), len(per_connection), sorted(per_connection.values())))
            # A source connects once a round (the start and the end of each
            # 20 s wait: three rounds in 50 s) and may have sent the GETs of
            # its few pieces in flight (at most 4 on a URL not yet proven)
            # before the first 503 came back. A storm is a round a second.
            rounds = 50 // 20 + 1
            assert len(per_connection) <= sources * rounds, "%d connections in the 503 phase" % len(per_connection)
            assert len(busy) <= 4 * len(per_connection), "%d requests in the 503 phase" % len(busy)
        finally:
            prog.kill()
    finally:
        front.stop()
        pub.stop()


def scenario_slow_connection(args, work):
    """Three connections to the file server, the first one trickling 200
    bytes a second: its pieces are fetched again by the fast ones and the
    game completes before the slow connection's stall time-out (60 s)
    could hand them on."""
    files = [("data/a.pak", 4 << 20), ("game.exe", 4000)]
    pub = publisher.Publisher(work, files, seeder=False, url_list=False, piece_size=64 * 1024).start()
    front = publisher.ScriptedServer()
    try:
        serve_files(front, pub, files, slow_connections=[0], slow_rate=200)
        # Three sources within two seconds.
        args.env["TOLLGROVE_TEST_RULE_MS"] = "1000"
        prog, install = start_program(args, pub, work, LinkHttp="http://127.0.0.1:%d/index" % front.port,
                                      MaxHttpConn=3)
        try:
            first = first_request_time(front)
            prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 50)
            took = time.time() - first
            requests = front.requests()
            slow = [r for r in requests if r["connection"] == 0]
            log("completed %.0f s after the first request; %d requests on %d connections, %d on the slow one"
                % (took, len(requests), len({r["connection"] for r in requests}), len(slow)))
            assert pub.installed_matches(install), "installed files differ from the originals"
            assert slow, "the slow connection carried no request"
        finally:
            prog.kill()
    finally:
        front.stop()
        pub.stop()


def scenario_full_drive(args, work):
    """The install folder on a small drive that fills up: the attempt ends
    failed ("Lỗi") instead of hanging; after the drive is replaced by one
    with room, Retry completes."""
    if os.geteuid() != 0:
        raise Skipped("mounting a small drive needs root")
    install = os.path.join(work, "install")
    os.makedirs(install)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", install], check=True)
    pub = publisher.Publisher(work, [("data/big.pak", 12 << 20), ("game.exe", 40000)], seeder=False).start()
    prog = None
    try:
        pub.write_program_folder(os.path.join(work, "app"), args.exe, install_dir=install)
        answer_update_check(args, pub, os.path.join(work, "app"))
        prog = Program(args.exe, args.probe, os.path.join(work, "app"), args.env)
        prog.start()
        prog.wait_text(IDC_TXT_HEADLINE, "Lỗi", 180)
        log("full drive:", prog.text(IDC_TXT_DETAIL))
        # "Lỗi" stands for both; the outcome report tells a failed attempt
        # (the engine stopped the torrent on the write error) from an
        # exception.
        outcomes = [t for t in report_targets(pub) if "rs=<" in t]
        assert any("rs=<FAILED;TG>" in t for t in outcomes), outcomes
        subprocess.run(["umount", "-l", install], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", install], check=True)
        with open(pub.torrent_file, "rb") as src, open(os.path.join(install, "demo.torrent"), "wb") as dst:
            dst.write(src.read())
        prog.click(IDC_BTN_ACTION)
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 180)
        assert pub.installed_matches(install), "installed files differ from the originals"
    finally:
        if prog:
            prog.kill()
        pub.stop()
        subprocess.run(["umount", "-l", install])


@contextlib.contextmanager
def trusted_ca(args, certs):
    """The CA of certs (services.TestCertificates) trusted in the Wine
    prefix (its "ROOT" store, as an administrator would add it) while the
    block runs: WinINet and the program's own TLS then accept the
    certificates it issued. Each run mints a CA of its own; it is taken out
    again at the end, so that the shared prefix does not collect them."""
    assert args.trust_ca, "no --trust-ca program"
    ca = publisher.windows_path(certs.ca)
    r = subprocess.run(["wine", args.trust_ca, ca], env=dict(os.environ, **args.env), capture_output=True,
                       timeout=60)
    assert r.returncode == 0, "the test CA was not trusted: " + r.stderr.decode(errors="replace")
    try:
        yield
    finally:
        subprocess.run(["wine", args.trust_ca, "--remove", ca], env=dict(os.environ, **args.env),
                       capture_output=True, timeout=60)


def access_lines(path):
    """nginx's access log as (status, request, range) a request."""
    with open(path) as f:
        return [m.groups() for m in (re.match(r'\S+ (\d+) \d+ \d+ "([^"]*)" "([^"]*)"', line) for line in f) if m]


def install_then_exit(args, pub, work, check, **settings):
    """Runs the program until the game is installed and equal to the
    originals, then check(), then Exit, which must end it cleanly."""
    prog, install = start_program(args, pub, work, **settings)
    try:
        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 120)
        assert pub.installed_matches(install), "installed files differ from the originals"
        check()
        prog.click(IDC_BTN_EXIT)
        assert prog.wait_exit() == 0
    finally:
        prog.kill()


def scenario_https(args, work):
    """A publisher whose file server speaks only https, its certificate
    issued by a CA the prefix trusts: the .torrent comes over https
    (LinkTorrent), a multi-file game completes from the https LinkHttp
    alone with every byte equal, and the reports go out."""
    pub = publisher.Publisher(work, [("data/big.pak", 8 << 20), ("data/small.txt", 3000), ("game.exe", 40000)],
                              seeder=False, url_list=False, tls="server").start()
    try:
        with trusted_ca(args, pub.certs):
            assert pub.link_http.startswith("https://"), pub.link_http
            def check():
                served = access_lines(pub.nginx.access_log)
                log("https server: %d requests, %d bytes" % (len(served), nginx_bytes(pub)))
                assert ("200", "GET %s HTTP/1.1" % publisher.TORRENT_PATH, "-") in served, served[:3]
                assert any(status == "206" and rng.startswith("bytes=") for status, _, rng in served), served[:5]
                assert nginx_bytes(pub) >= 8 << 20
                assert not [t for t in pub.http.requests() if t["target"].startswith(publisher.TORRENT_PATH)], \
                    "the .torrent was asked over plain http"
                reports = report_targets(pub)
                assert any("status=5" in r for r in reports) and any("rs=<OK;TG>" in r for r in reports), reports
            install_then_exit(args, pub, work, check, LinkTorrent=pub.https_torrent_url)
    finally:
        pub.stop()


def scenario_https_redirect(args, work):
    """A plain-http LinkHttp whose server answers every request with a 301
    to the same path on an https server (as many publishers' servers do):
    the game completes, and its range requests reach the https server."""
    pub = publisher.Publisher(work, [("data/big.pak", 4 << 20), ("game.exe", 40000)], seeder=False,
                              url_list=False, tls="server", redirect=True).start()
    try:
        with trusted_ca(args, pub.certs):
            assert pub.link_http.startswith("http://"), pub.link_http
            def check():
                redirected = access_lines(pub.nginx.redirect_log)
                served = access_lines(pub.nginx.access_log)
                ranges = [r for r in served if r[0] == "206" and r[2].startswith("bytes=")]
                log("plain-http server: %d requests; https server: %d, %d of them ranges"
                    % (len(redirected), len(served), len(ranges)))
                assert redirected and all(status == "301" for status, _, _ in redirected), redirected
                assert ranges, served[:5]
                assert nginx_bytes(pub) >= 4 << 20
            install_then_exit(args, pub, work, check)
    finally:
        pub.stop()


def scenario_https_refused(args, work):
    """https file servers that cannot prove who they are, and no peer: the
    LinkHttp server's certificate comes from a CA nobody trusts (the prefix
    trusts the run's test CA, which did not issue it); the .torrent's
    url-list names two more, one certified for another host name and one
    expired. None of them gets an HTTP request at all, each URL is given
    up with one log line that says why, and the program keeps answering
    and stops on Exit."""
    refused = {name: publisher.services.free_port() for name in ("wrong-host", "expired")}
    pub = publisher.Publisher(work, [("data/big.pak", 4 << 20), ("game.exe", 40000)], seeder=False,
                              url_list=False, tls="untrusted",
                              more_url_seeds=["https://127.0.0.1:%d/" % port for port in refused.values()]).start()
    servers = [pub.nginx]
    # The rule runs often and would add up to four sources.
    args.env["TOLLGROVE_TEST_RULE_MS"] = "3000"
    try:
        for name, port in refused.items():
            servers.append(publisher.services.start_nginx(pub.served, port=port, tls=pub.certs.pair(name)))
        with trusted_ca(args, pub.certs):
            prog, install = start_program(args, pub, work, MaxHttpConn=4)
            try:
                prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)
                def given_up():
                    return [line for line in program_log(work).splitlines() if "given up" in line]

                wait_until(lambda: len(given_up()) >= len(servers), 60, "every URL to be given up")
                # Rule runs after the give-ups add no request either.
                time.sleep(10)
                lines = given_up()
                log("log:", lines)
                for server in servers:
                    mine = [l for l in lines if ":%d/" % server.port in l]
                    assert len(mine) == 1 and "TLS: certificate verify failed" in mine[0], (server.port, lines)
                    assert access_lines(server.access_log) == [], access_lines(server.access_log)
                assert len(lines) == len(servers), lines
                prog.stop_while_downloading()
            finally:
                prog.kill()
    finally:
        for server in servers[1:]:
            server.stop()
        pub.stop()


def screenshot(args, name):
    """The whole display (Xvfb) as a PNG under --shots."""
    if not args.shots:
        return
    os.makedirs(args.shots, exist_ok=True)
    path = os.path.join(args.shots, name)
    if subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=60).returncode == 0:
        log("screenshot", path)


def prefix_desktop():
    """The desktop folder of the Wine test prefix, on the host; it must be a
    folder of the prefix itself, never a link into the host's home."""
    prefix = os.environ["WINEPREFIX"]
    found = [d for d in glob.glob(os.path.join(prefix, "drive_c", "users", "*", "Desktop"))
             if not d.endswith(os.sep + "Public" + os.sep + "Desktop")]
    assert len(found) == 1, found
    desktop = found[0]
    real = os.path.realpath(desktop)
    assert real.startswith(os.path.realpath(prefix) + os.sep), "the desktop leaves the prefix: " + real
    return desktop


def parse_list(out):
    rows = []
    for line in out.splitlines():
        cells = line.split("\t")
        if len(cells) == 6:
            rows.append({"id": int(cells[0]), "address": cells[1], "speed": cells[2], "size": cells[3],
                         "client": cells[4], "state": cells[5]})
    return rows


def scenario_finishing(args, work):
    """No remembered install folder: the window asks (the install-folder
    dialog), the download runs with HTTP sources and a peer (their rows in
    the list, the four panes), completes, deletes its work files and
    replaces the desktop shortcut; Play starts the game program from the
    install folder and the window ends."""
    desktop = prefix_desktop()
    old_link = os.path.join(desktop, "Demo cũ.lnk")
    new_link = os.path.join(desktop, "Demo.lnk")
    for p in (old_link, new_link):
        if os.path.exists(p):
            os.remove(p)
    with open(old_link, "wb") as f:
        f.write(b"old")
    # The sources held to about 85 KiB/s each (a piece of 256 KiB takes 3 s
    # at 64 KiB/s, its first second's bytes sent at once) and the peer to
    # 256 KiB/s: the download lasts long enough for the peer to connect and
    # for the list to show both kinds of row.
    pub = publisher.Publisher(work, [("data/big.pak", 8 << 20), ("data/small.txt", 3000), ("game.exe", 40000)],
                              rate_limit=64 << 10, seeder_upload_limit=256 << 10).start()
    # Blanks in the install folder, as in the folder the window proposes.
    install = os.path.join(work, "Tro choi Demo")
    os.makedirs(install)
    shutil.copy2(args.marker, os.path.join(install, "tg-play.exe"))
    # What an unquoted path would start first: "...\Tro" + ".exe".
    shutil.copy2(args.marker, os.path.join(work, "Tro.exe"))
    app = os.path.join(work, "app")
    pub.write_program_folder(app, args.exe, install_dir=None, RunFile="tg-play.exe")
    answer_update_check(args, pub, app)
    prog = Program(args.exe, args.probe, app, args.env)
    prog.start()
    try:
        rc, out = prog.probe_run("in", INSTALL_CAPTION, "wait", IDC_EDIT_PATH, "C:\\", 60, timeout=90)
        assert rc == 0, "no install-folder dialog: %r" % out
        assert out == "C:\\Tro choi Demo", out
        screenshot(args, "install_folder_dialog.png")
        win_install = publisher.windows_path(install)
        assert prog.probe_run("in", INSTALL_CAPTION, "settext", IDC_EDIT_PATH, win_install)[0] == 0
        prog.probe_run("in", INSTALL_CAPTION, "click", 1)
        prog.wait_text(IDC_TXT_HEADLINE, "Đang tải: [", 120)

        # The list during the download: source rows (item data = source
        # number) and peer rows (item data 0, bytes arrived).
        deadline, rows, shot = time.time() + 150, [], False
        while time.time() < deadline:
            rc, out = prog.probe_run("list")
            rows = parse_list(out)
            sources = [r for r in rows if r["id"] > 0]
            peers = [r for r in rows if r["id"] == 0]
            if sources and peers:
                screenshot(args, "peer_list_and_status_bar.png")
                shot = True
                break
            if "Đã tải thành công" in prog.text(IDC_TXT_HEADLINE):
                break
            time.sleep(0.5)
        log("list rows:", rows)
        assert shot, "no moment with both a source row and a peer row"
        for r in rows:
            assert r["address"] == "127.0.0.1", r
            assert r["speed"].endswith("/s"), r
            assert r["state"] in ("Hiện đang tải", "Đang kết nối"), r
        assert all(r["client"] for r in rows), rows
        assert len({r["id"] for r in rows if r["id"] > 0}) == len([r for r in rows if r["id"] > 0]), rows
        panes = prog.probe_run("panes")[1].splitlines()
        log("panes:", panes)
        assert len(panes) == 4, panes
        assert panes[0].isdigit() and int(panes[0]) > 0, panes
        assert re.fullmatch(r"\d+ - \d+ - \d+", panes[1]), panes
        assert "/s - " in panes[2] and panes[2].endswith("/s"), panes
        assert " - " in panes[3], panes

        prog.wait_text(IDC_TXT_HEADLINE, "Đã tải thành công", 240)
        assert prog.text(IDC_BTN_ACTION) == "Chơi ngay"
        time.sleep(0.5)
        screenshot(args, "completed.png")
        assert pub.installed_matches(install), "installed files differ from the originals"
        finished = [r["state"] for r in parse_list(prog.probe_run("list")[1])]
        assert finished and all(s in ("Đã tải xong", "Đã kết thúc") for s in finished), finished

        for name in ("demo.torrent", "demo.resume", "demo.dhtstate"):
            assert not os.path.exists(os.path.join(install, name)), name + " is still there"
        assert not os.path.exists(os.path.join(app, "tollgrove.dat")), "the configuration file is still there"
        assert not os.path.exists(old_link), "the old shortcut is still there"
        assert os.path.exists(new_link), "no new shortcut"
        rc, out = prog.probe_run("link", publisher.windows_path(new_link))
        assert rc == 0, "the shortcut does not load"
        target, folder = out.splitlines()
        log("shortcut:", target, folder)
        assert target.lower() == (win_install + "\\game.exe").lower(), target
        assert folder.lower() == win_install.lower(), folder

        prog.click(IDC_BTN_ACTION)  # Play
        assert prog.wait_exit() == 0
        played = os.path.join(install, "played.txt")
        deadline = time.time() + 30
        while time.time() < deadline and not os.path.exists(played):
            time.sleep(0.2)
        assert os.path.exists(played), "the game program did not start"
        with open(played, encoding="utf-8") as f:
            cwd, cmdline, argc, argv0, module = f.read().splitlines()[:5]
        log("game started in", cwd, "as", cmdline)
        assert cwd.lower() == win_install.lower(), cwd
        # No argument, and its own path as the first word.
        assert argc == "1", "the game got %s words from %r" % (argc, cmdline)
        assert argv0.lower() == module.lower() == (win_install + "\\tg-play.exe").lower(), (argv0, module)
        assert not os.path.exists(os.path.join(app, "tollgrove.cache")), "Play wrote the cache file"
    finally:
        prog.kill()
        pub.stop()
        for p in (old_link, new_link):
            if os.path.exists(p):
                os.remove(p)


SCENARIOS = {
    "http_only": scenario_http_only,
    "kill_resume": scenario_kill_resume,
    "kill_after_resume": scenario_kill_after_resume,
    "end_session": scenario_end_session,
    "silent_update": scenario_silent_update,
    "silent_reports": scenario_silent_reports,
    "slow_torrent": scenario_slow_torrent,
    "large_file": scenario_large_file,
    "http_faults": scenario_http_faults,
    "corrupt_range": scenario_corrupt_range,
    "wrong_files": scenario_wrong_files,
    "retry_after": scenario_retry_after,
    "slow_connection": scenario_slow_connection,
    "full_drive": scenario_full_drive,
    "hybrid": scenario_hybrid,
    "swarm_aria2": scenario_swarm_aria2,
    "stop_resume": scenario_stop_resume,
    "connection_rule": scenario_connection_rule,
    "bad_torrent": scenario_bad_torrent,
    "bad_state_files": scenario_bad_state_files,
    "bad_configuration": scenario_bad_configuration,
    "finishing": scenario_finishing,
    "stale_resume": scenario_stale_resume,
    "relative_folder": scenario_relative_folder,
    "vietnamese_folder": scenario_vietnamese_folder,
    "https": scenario_https,
    "https_redirect": scenario_https_redirect,
    "https_refused": scenario_https_refused,
}
SCENARIOS.update((name, server_closes(closing, most)) for name, closing, most in SERVER_CLOSES)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    ap.add_argument("--exe", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--marker", help="the stand-in game program")
    ap.add_argument("--trust-ca", help="tg-trust-ca.exe, which trusts a test CA in the prefix")
    ap.add_argument("--shots", help="folder for screenshots")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    args.env = {"TOLLGROVE_TEST_LOOPBACK": "1"}
    # Wine's background processes start with the first program and keep the
    # descriptors they inherit: start them detached from our pipes.
    subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="tg-e2e-")
    try:
        SCENARIOS[args.scenario](args, work)
        log(args.scenario, "passed")
        return 0
    except Skipped as e:
        log(args.scenario, "skipped:", e)
        return SKIPPED
    except AssertionError as e:
        log(args.scenario, "FAILED:", e)
        for base, _, names in os.walk(os.path.join(work, "app", "logs")):
            for n in names:
                with open(os.path.join(base, n), errors="replace") as f:
                    log("program log", n, ":\n" + f.read()[-6000:])
        return 1
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
