#!/usr/bin/env python3
"""Whole-process benchmarks of the built door: idle cost at the bet prompt, echo latency
over loopback TCP and over a pseudo-terminal on stdio, key to answer on every transport
through the UART and the FOSSIL beside a blocking echo (bench/echo_peer.cpp) on the same
kind of descriptor, start-up time to the first byte of the ANSI query, the character-set
probe's cost from the ANSI answer to the title, peak resident memory
of a whole game with and without the sysop's console, and many idle nodes at once. Prints a table of figures (median of several runs) and, with
--json FILE, writes them for RESULTS.md."""
import argparse, atexit, json, os, pty, select, shutil, socket, statistics, subprocess, tempfile, termios, time, tty

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_node(balance=100):
    d = tempfile.mkdtemp(prefix="qvbj-bench-")
    atexit.register(shutil.rmtree, d, True)
    shutil.copytree(os.path.join(TOP, "demo"), d, dirs_exist_ok=True)
    os.makedirs(os.path.join(d, "NODE1"), exist_ok=True)
    crlf = lambda lines: "".join(l + "\r\n" for l in lines).encode("latin1")
    with open(os.path.join(d, "DOOR.CFG"), "wb") as f:
        f.write(crlf(["GAP", "C:\\NODE1", "Bench BBS", "Bench Sysop", "0"]))
    lines = ["COM1:", "38400", "8", "1", "N", "Y", "Y", "Y", "Y", "John Smith", "Springfield", "555-0100",
             "555-0101", "X", "20", "5", "12-22-26", "3600", "60", "GR"] + ["0"] * 15 + ["Johnny"] + ["0"] * 16
    with open(os.path.join(d, "NODE1", "DOOR.SYS"), "wb") as f:
        f.write(crlf(lines))
    bank = next(x for x in os.listdir(d) if x.upper() == "BANK")
    acct = next((x for x in os.listdir(os.path.join(d, bank)) if x.upper() == "17.DAT"), "17.DAT")
    with open(os.path.join(d, bank, acct), "wb") as f:
        f.write(f"{balance}\r\n".encode())
    return d


def cpu_seconds(pid):
    # The scheduler's own count of time on a CPU, in nanoseconds (utime and stime in
    # /proc/PID/stat only move in 10 ms steps: too coarse for a door that waits).
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e9


def context_switches(pid):
    # Every thread's voluntary and involuntary switches: each wake-up of a waiting door is
    # one switch back in.
    n = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{tid}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    n += int(line.split()[1])
    return n


def private_kib(pid):
    """The door's own memory: anonymous pages (its data, heap and stack), which no other
    process shares. (Private_Dirty would also count the page cache's dirty pages of a
    binary just written by the linker.)"""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Anonymous:"):
                return int(line.split()[1])
    return 0


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Peer:
    """The caller's end of the link: a socket or a pty master fd."""

    def __init__(self, fd, wfd=None):
        self.fd = fd
        self.wfd = fd if wfd is None else wfd  # a pair of pipes writes on the other
        self.buf = b""
        self.answer_cpr = True  # answers each cursor position query with row 1, column 1

    def send(self, data):
        os.write(self.wfd, data)

    def read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            raise EOFError
        self.buf += chunk
        if self.answer_cpr and b"\x1b[6n" in self.buf:  # answer the ANSI query as a terminal would
            self.buf = self.buf.replace(b"\x1b[6n", b"")
            self.send(b"\x1b[1;1R")
        return True

    def wait_for(self, text, timeout=15):
        end = time.monotonic() + timeout
        while text not in self.buf:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"waiting for {text!r}; have {self.buf[-300:]!r}")
            self.read_some(left)
        self.buf = self.buf[self.buf.index(text) + len(text):]


def start_door(node, link="listen", console=False, env_extra=None):
    """Starts a door on `node` and returns (proc, peer, master_console_fd)."""
    env = dict(os.environ, DOORPC_DRIVE_C=node, **(env_extra or {}))
    binary = os.path.abspath(os.environ.get("QVBJ_BINARY", os.path.join(TOP, "build", "plain", "qvbj")))
    args = [binary, "C:\\DOOR.CFG"]
    console_fd = None
    if link == "listen":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        env["DOORPC_COM1"] = f"listen:127.0.0.1:{port}"
        if console:
            env["DOORPC_CONSOLE"] = "tty"
            m, sl = pty.openpty()
            os.set_blocking(m, False)
            proc = subprocess.Popen(args, cwd=node, env=dict(env, TERM="xterm-256color"), stdin=sl, stdout=sl,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            os.close(sl)
            console_fd = m
        else:
            env["DOORPC_CONSOLE"] = "none"
            proc = subprocess.Popen(args, cwd=node, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        c = connect_when_listening(port)
        return proc, Peer(c.fileno()), console_fd, c
    if link == "pty":  # the caller on stdin/stdout through a pseudo-terminal
        env["DOORPC_COM1"] = "stdio"
        env["DOORPC_CONSOLE"] = "none"
        m, sl = pty.openpty()
        proc = subprocess.Popen(args, cwd=node, env=env, stdin=sl, stdout=sl, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(sl)
        return proc, Peer(m), None, None
    raise ValueError(link)


TRANSPORTS = ("stdio-pipes", "stdio-pty", "fd-socket", "tcp", "listen", "listen-telnet", "tty-pty")


def wait_or_kill(proc, within=10):
    """Waits for a program to end by itself, killing it after `within` seconds."""
    try:
        proc.wait(timeout=within)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def connect_when_listening(port, within=10):
    """Connects to 127.0.0.1:port once a program has started listening there (no delay)."""
    end = time.monotonic() + within
    while True:
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=1)
            break
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.01)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return c


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_on(transport, door, env_extra=None):
    """Starts the door (door=True) or the benchmark's blocking echo on `transport`. Returns
    (proc, peer, keep): keep holds what must stay open until the run ends."""
    node = make_node() if door else None
    env = dict(os.environ, DOORPC_CONSOLE="none", **(env_extra or {}))
    if door:
        env["DOORPC_DRIVE_C"] = node
        binary = os.path.abspath(os.environ.get("QVBJ_BINARY", os.path.join(TOP, "build", "plain", "qvbj")))
        cmd = lambda com1, _: [binary, "C:\\DOOR.CFG"]
    else:
        echo = os.path.join(os.path.dirname(os.path.abspath(os.environ.get(
            "QVBJ_BINARY", os.path.join(TOP, "build", "plain", "qvbj")))), "bench", "bench_echo")
        cmd = lambda _, args: [echo] + [str(a) for a in args]
    kw = dict(cwd=node, env=env, stderr=subprocess.DEVNULL)
    keep = []

    def run(com1, args, **more):
        env["DOORPC_COM1"] = com1
        return subprocess.Popen(cmd(com1, args), **kw, **more)

    if transport == "stdio-pipes":
        r1, w1 = os.pipe()
        r2, w2 = os.pipe()
        proc = run("stdio", ["stdio"], stdin=r1, stdout=w2)
        os.close(r1)
        os.close(w2)
        keep += [w1, r2]
        return proc, Peer(r2, w1), keep
    if transport in ("stdio-pty", "tty-pty"):
        m, sl = pty.openpty()
        keep.append(m)
        if transport == "stdio-pty":
            proc = run("stdio", ["stdio"], stdin=sl, stdout=sl, start_new_session=True)
            os.close(sl)
        else:
            path = os.ttyname(sl)
            proc = run(f"tty:{path}", ["tty", path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       start_new_session=True)
            keep.append(sl)
        return proc, Peer(m), keep
    if transport == "fd-socket":
        a, b = socket.socketpair()
        n = b.fileno()
        proc = run(f"fd:{n}", ["fd", n], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=[n])
        b.close()
        keep.append(a)
        return proc, Peer(a.fileno()), keep
    if transport == "tcp":
        ls = socket.socket()
        ls.bind(("127.0.0.1", 0))
        ls.listen(1)
        port = ls.getsockname()[1]
        proc = run(f"tcp:127.0.0.1:{port}", ["tcp", "127.0.0.1", port], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
        ls.settimeout(10)
        c, _ = ls.accept()
        ls.close()
    else:  # listen, listen-telnet
        port = free_port()
        com1 = f"listen:127.0.0.1:{port}" + (",telnet" if transport == "listen-telnet" else "")
        proc = run(com1, ["listen", port], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        c = connect_when_listening(port)
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    keep.append(c)
    return proc, Peer(c.fileno()), keep


def key_open(transport, door, fossil=False):
    """One program for the key benchmark, started on `transport` and ready for keys: the
    door at its bet prompt (through the UART, or the FOSSIL), or the blocking echo."""
    proc, peer, keep = start_on(transport, door, {"DOORPC_FOSSIL": "1"} if fossil else None)
    if door:
        to_bet_prompt(peer)
    time.sleep(0.2)
    while peer.read_some(0.05):
        pass
    return proc, peer, keep, door


def key_once(k):
    """Key to answer in ms: a digit and its echo; then a Backspace, answered too."""
    _, peer, _, door = k
    peer.buf = b""
    t0 = time.perf_counter()
    peer.send(b"1")
    peer.wait_for(b"1", 5)
    ms = (time.perf_counter() - t0) * 1000
    # The Backspace after it: the door takes the digit back ("\b \b"), the echo sends it
    # back; so each program has two keys to answer.
    peer.send(b"\b")
    peer.wait_for(b"\b \b" if door else b"\b", 5)
    return ms


def key_close(k):
    proc, peer, keep, door = k
    if door:
        try:
            peer.send(b"\r0\r")
        except OSError:
            pass
    for c in keep:
        try:
            c.close() if hasattr(c, "close") else os.close(c)
        except OSError:
            pass
    wait_or_kill(proc)


def bench_key_latency(transport, samples=150):
    """Key to answer (median, p99 in ms) and CPU a key (us) on one transport for the blocking echo, the door
    through the UART and the door through the FOSSIL. The three run at once and take their
    keys in turn, at a caller's pace (each key finds its program waiting, not spinning), so
    that the machine's moment-to-moment speed weighs on all three alike. The three run on
    one CPU and this script on another, so that each key wakes its program the same way, on
    the same CPU as its rivals' keys (on a virtual machine CPUs differ in speed and load)."""
    cpus = os.sched_getaffinity(0)
    mine, theirs = sorted(cpus)[:2] if len(cpus) > 1 else (min(cpus), min(cpus))
    progs = []
    lat = [[], [], []]
    cpu = [0.0, 0.0, 0.0]
    try:
        os.sched_setaffinity(0, {theirs})  # the programs started now inherit it
        progs = [key_open(transport, False), key_open(transport, True), key_open(transport, True, fossil=True)]
        os.sched_setaffinity(0, {mine})
        # CPU: everything each program spent from its first key to a moment after its last,
        # whatever it did between them (an answer, and any polling or timed wait after it).
        c0 = [cpu_seconds(k[0].pid) for k in progs]
        for i in range(samples):
            for j in range(len(progs)):
                n = (i + j) % len(progs)  # each program first, second and last in turn
                time.sleep(0.02 / len(progs))
                lat[n].append(key_once(progs[n]))
        time.sleep(0.2)
        cpu = [cpu_seconds(k[0].pid) - c for k, c in zip(progs, c0)]
    finally:
        for k in progs:
            key_close(k)
        os.sched_setaffinity(0, cpus)
    out = []
    for l, c in zip(lat, cpu):
        l.sort()
        out.append((statistics.median(l), l[int(len(l) * 0.99) - 1], c / samples / 2 * 1e6))
    return out


def drain_console(fd):
    if fd is None:
        return
    try:
        while select.select([fd], [], [], 0)[0]:
            os.read(fd, 65536)
    except OSError:
        pass


def to_bet_prompt(peer):
    peer.wait_for(b"\x1b[23;79H", 15)  # the title screen's key wait
    peer.send(b" ")
    peer.wait_for(b"now...", 15)
    peer.send(b"Y")
    peer.wait_for(b"(0 to end)", 15)


def finish(proc, peer, sock=None):
    try:
        peer.send(b"0\r")
    except OSError:
        pass
    wait_or_kill(proc)
    if sock:
        sock.close()


def bench_idle(seconds):
    node = make_node()
    proc, peer, _, sock = start_door(node)
    to_bet_prompt(peer)
    time.sleep(0.5)
    c0, w0, t0 = cpu_seconds(proc.pid), context_switches(proc.pid), time.monotonic()
    time.sleep(seconds)
    c1, w1, t1 = cpu_seconds(proc.pid), context_switches(proc.pid), time.monotonic()
    # A key after the long wait: how soon the waiting door sees it (its echo comes back).
    t2 = time.perf_counter()
    peer.send(b"1")
    peer.wait_for(b"1", 5)
    key_ms = (time.perf_counter() - t2) * 1000
    finish(proc, peer, sock)
    return 100.0 * (c1 - c0) / (t1 - t0), (w1 - w0) / (t1 - t0), key_ms


def bench_echo(link, samples=300):
    node = make_node()
    proc, peer, _, sock = start_door(node, link=link)
    to_bet_prompt(peer)
    lat = []
    for i in range(samples):
        ch = b"1"
        t0 = time.perf_counter()
        peer.send(ch)
        peer.wait_for(ch, 5)
        lat.append((time.perf_counter() - t0) * 1000)
        peer.send(b"\b")
        peer.wait_for(b"\b \b", 5)
    finish(proc, peer, sock)
    lat.sort()
    return statistics.median(lat), lat[int(len(lat) * 0.99) - 1]


def bench_startup(runs=21):
    node = make_node()
    env = dict(os.environ, DOORPC_DRIVE_C=node, DOORPC_COM1="stdio", DOORPC_CONSOLE="none")
    binary = os.path.abspath(os.environ.get("QVBJ_BINARY", os.path.join(TOP, "build", "plain", "qvbj")))
    times = []
    for _ in range(runs):
        a, b = socket.socketpair()
        t0 = time.perf_counter()
        proc = subprocess.Popen([binary, "C:\\DOOR.CFG"], cwd=node, env=env, stdin=b, stdout=b,
                                stderr=subprocess.DEVNULL)
        b.close()
        got = b""
        while b"\x1b[6n" not in got:
            chunk = a.recv(4096)
            if not chunk:
                break
            got += chunk
        times.append((time.perf_counter() - t0) * 1000)
        a.close()  # the caller hangs up: the door ends
        proc.wait(timeout=10)
    return statistics.median(times)


PROBE = b"\x1b[6n\xe2\xa0\xa0\x1b[6n"
# How each kind of terminal answers the character-set probe (None: the door does not ask).
PROBE_ANSWERS = {"utf8": b"\x1b[1;1R\x1b[1;2R", "cp437": b"\x1b[1;1R\x1b[1;4R", "silent": b"", "asked_nothing": None}


def bench_probe(kind, runs=7):
    """Milliseconds from the terminal's answer to the ANSI query to the title's key wait, and
    from the probe reaching the terminal to that wait, for one kind of terminal; the median of
    `runs` calls. asked_nothing is --charset=cp437: what the door did before it asked."""
    answer = PROBE_ANSWERS[kind]
    env = {"DOORPC_CHARSET": "cp437"} if answer is None else {}
    whole, probe = [], []
    for _ in range(runs):
        node = make_node()
        proc, peer, _, sock = start_door(node, env_extra=env)
        peer.answer_cpr = False
        peer.wait_for(b"\x1b[6n", 15)
        peer.send(b"\x1b[1;1R")
        t0 = time.perf_counter()
        if answer is not None:
            peer.wait_for(PROBE, 15)
            t1 = time.perf_counter()
            if answer:
                peer.send(answer)
        peer.wait_for(b"\x1b[23;79H", 15)
        t2 = time.perf_counter()
        whole.append((t2 - t0) * 1000)
        if answer is not None:
            probe.append((t2 - t1) * 1000)
        sock.close()  # the caller hangs up at the title
        wait_or_kill(proc)
    return statistics.median(whole), statistics.median(probe) if probe else 0.0


def play_round(peer, cfd, proc, bet=b"5"):
    """One whole round at the bet prompt: stakes `bet`, stands, declines a split, goes on
    at the SPACE pause, and is back at the bet prompt."""
    peer.send(bet + b"\r")
    while True:
        drain_console(cfd)
        buf = peer.buf
        if b"Press SPACE" in buf:
            peer.buf = b""
            peer.send(b" ")
            break
        if b"split your hand" in buf:
            peer.buf = b""
            peer.send(b"N")
        elif b")tand ?" in buf:
            peer.buf = b""
            peer.send(b"S")
        try:
            peer.read_some(5)
        except EOFError:
            raise EOFError(f"door ended (exit {proc.poll()}); last bytes {buf[-300:]!r}")
    peer.wait_for(b"(0 to end)", 10)


def bench_footprint(console):
    node = make_node()
    proc, peer, cfd, sock = start_door(node, console=console)
    to_bet_prompt(peer)
    for _ in range(3):  # a few whole rounds
        play_round(peer, cfd, proc)
    rss, private = peak_rss_kib(proc.pid), private_kib(proc.pid)
    finish(proc, peer, sock)
    drain_console(cfd)
    return rss / 1024.0, private / 1024.0


def bench_many(n, seconds):
    doors = []
    for _ in range(n):  # each one is taken to the bet prompt before the next starts
        node = make_node()
        doors.append(start_door(node))
        to_bet_prompt(doors[-1][1])
    time.sleep(0.5)
    c0, t0 = sum(cpu_seconds(p.pid) for p, _, _, _ in doors), time.monotonic()
    time.sleep(seconds)
    c1, t1 = sum(cpu_seconds(p.pid) for p, _, _, _ in doors), time.monotonic()
    for proc, peer, _, sock in doors:  # all callers leave at once, then each door is waited for
        try:
            peer.send(b"0\r")
        except OSError:
            pass
    for proc, peer, _, sock in doors:
        finish(proc, peer, sock)
    return 100.0 * (c1 - c0) / (t1 - t0)


def ansi_file(path, size):
    """An ANSI screen file of about `size` bytes, as ANSI art is: rows of 79 characters in
    changing colours with cursor moves, CR LF line ends, a Ctrl-Z at the end."""
    rows, n = [], 0
    glyphs = bytes(range(0xB0, 0xE0)) + b" .:-=+*#%@"
    i = 0
    while n < size:
        row = b"\x1b[0;%d;%dm" % (30 + i % 8, 40 + (i // 8) % 8)
        for k in range(79):
            if k % 16 == 0:
                row += b"\x1b[1;%dm" % (30 + (i + k) % 8)
            row += glyphs[(i * 7 + k) % len(glyphs)].to_bytes(1, "little")
        row += b"\r\n"
        rows.append(row)
        n += len(row)
        i += 1
    with open(path, "wb") as f:
        f.write(b"".join(rows) + b"\x1a")
    return n


def raw_pty():
    m, sl = pty.openpty()
    attrs = termios.tcgetattr(sl)
    tty.setraw(sl)
    return m, sl


def read_until(fd, want_bytes=None, marker=None, answer=None, start=None, timeout=120):
    """Reads the pty master until want_bytes have come or marker has; answers the ANSI query
    and the display's pause prompt (once, with `answer`). Returns the time at which `start`
    came (perf_counter), or None."""
    got, tail, end = 0, b"", time.monotonic() + timeout
    answered = False
    started = None
    while True:
        r, _, _ = select.select([fd], [], [], max(0, end - time.monotonic()))
        if not r:
            raise TimeoutError(f"{got} bytes; last {tail[-200:]!r}")
        try:
            chunk = os.read(fd, 1 << 16)
        except OSError:
            chunk = b""
        if not chunk:
            raise EOFError(f"{got} bytes")
        got += len(chunk)
        tail = (tail + chunk)[-4096:]
        if start is not None and started is None and start in tail:
            started = time.perf_counter()
        if answer and not answered and b"\x1b[6n" in tail:
            os.write(fd, b"\x1b[1;1R")
            tail = tail.replace(b"\x1b[6n", b"")
        if answer and not answered and b"onstop" in tail:
            os.write(fd, answer)
            answered = True
        if want_bytes is not None and got >= want_bytes:
            return started
        if marker is not None and marker in tail:
            return started


def bench_display(size=10 * 1000 * 1000, runs=3):
    """Showing a 10 MB ANSI file to a caller on a pty (stdio), the title screen's way, beside
    cat writing the same file into a pty of the same kind; MB/s each, median of `runs`."""
    node = make_node()
    title = next(x for x in os.listdir(node) if x.upper() == "QVBJTTL.ANS")
    path = os.path.join(node, title)
    n = ansi_file(path, size)
    cat_mbs, door_mbs = [], []
    for _ in range(runs):
        m, sl = raw_pty()
        t0 = time.perf_counter()
        proc = subprocess.Popen(["cat", path], stdout=sl, stderr=subprocess.DEVNULL)
        read_until(m, want_bytes=n + 1)
        cat_mbs.append(n / (time.perf_counter() - t0) / 1e6)
        proc.wait()
        os.close(sl)
        os.close(m)
        env = dict(os.environ, DOORPC_DRIVE_C=node, DOORPC_COM1="stdio", DOORPC_CONSOLE="none")
        binary = os.path.abspath(os.environ.get("QVBJ_BINARY", os.path.join(TOP, "build", "plain", "qvbj")))
        m, sl = pty.openpty()
        t0 = time.perf_counter()
        proc = subprocess.Popen([binary, "C:\\DOOR.CFG"], cwd=node, env=env, stdin=sl, stdout=sl,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(sl)
        # From the clear before the title (after the terminal detection's second of quiet)
        # to the title's key wait, once all is shown.
        t0 = read_until(m, marker=b"\x1b[23;79H", answer=b"N", start=b"\x1b[2J")
        door_mbs.append(n / (time.perf_counter() - t0) / 1e6)
        os.close(m)
        wait_or_kill(proc)
    shutil.rmtree(node, True)
    return statistics.median(cat_mbs), statistics.median(door_mbs)


def build_dir():
    return os.path.dirname(os.path.abspath(os.environ.get("QVBJ_BINARY", os.path.join(TOP, "build", "plain", "qvbj"))))


def make_bank(holders, suffix):
    """A node whose bank holds `holders` index lines, the caller (John Smith, account 17)
    last, every account file present and named N + suffix. Account numbers run 1-32767 and
    round again, so a bank beyond 32767 holders shares files, as the 16-bit format must."""
    node = make_node()
    bank = next(x for x in os.listdir(node) if x.upper() == "BANK")
    bdir = os.path.join(node, bank)
    for x in os.listdir(bdir):
        if x.upper() != "MAXLIMIT.DAT":
            os.unlink(os.path.join(bdir, x))
    sep = "\xb3"
    lines, accounts = [], set()
    for i in range(holders):
        name, acct = (f"Holder {i + 1}", i % 32767 + 1) if i < holders - 1 else ("John Smith", 17)
        lines.append(f"{name}{sep}555-0100{sep}1 Quay Street{sep}{acct}{sep}12/01/26{sep}\r\n")
        accounts.add(acct)
    with open(os.path.join(bdir, "USERFILE.NDX"), "wb") as f:
        f.write("".join(lines).encode("latin1"))
    for a in accounts:
        with open(os.path.join(bdir, f"{a}{suffix}"), "wb") as f:
            f.write(b"100\r\n")
    return node, bdir


def run_timed(cmd, cwd, env=None):
    """Wall time of one run of cmd in seconds, and its CPU time. Waited for with wait4, which
    returns the moment it ends (a wait with a timeout polls in steps of up to 50 ms)."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, ru = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - t0
    proc.returncode = 0  # reaped here
    return wall, ru.ru_utime + ru.ru_stime


def door_cpu_to_bet(node):
    """CPU the door spends from exec to its bet prompt (the index searched once, the caller's
    account read)."""
    proc, peer, _, sock = start_door(node)
    to_bet_prompt(peer)
    cpu = cpu_seconds(proc.pid)
    finish(proc, peer, sock)
    return cpu


def bench_bank(holders, suffix, runs):
    """qvbj-bank list, qvbj-bank check and qvbj --check on a bank of `holders`, beside the
    single pass (bench/bank_pass.cpp) over the same files; seconds, median of `runs`."""
    node, bdir = make_bank(holders, suffix)
    bd = build_dir()
    env = dict(os.environ, DOORPC_DRIVE_C=node, DOORPC_CONSOLE="none")
    cmds = {
        "pass": [os.path.join(bd, "bench", "bench_bank_pass"), os.path.join(bdir, "USERFILE.NDX"), bdir, suffix],
        "list": [os.path.join(bd, "qvbj-bank"), "list"],
        "check": [os.path.join(bd, "qvbj-bank"), "check"],
        "door_check": [os.path.join(bd, "qvbj"), "--check", "C:\\DOOR.CFG"],
    }
    out = {}
    for k, cmd in cmds.items():
        out[k] = statistics.median(run_timed(cmd, node, env)[0] for _ in range(runs))
    out["door_to_bet_cpu"] = statistics.median(door_cpu_to_bet(node) for _ in range(runs))
    shutil.rmtree(node, True)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--json")
    ap.add_argument("--quick", action="store_true", help="shorter runs (not for RESULTS.md)")
    ap.add_argument("--only", help="comma-separated: idle,echo,keys,startup,probe,footprint,many,bank,display")
    a = ap.parse_args()
    only = set(a.only.split(",")) if a.only else {"idle", "echo", "keys", "startup", "probe", "footprint", "many", "bank",
                                                   "display"}
    secs = 3 if a.quick else 10
    runs = 1 if a.quick else 3
    res = {}

    def put(k, v):
        res[k] = v
        print(f"{k:32s} {v:8.3f}", flush=True)

    if "idle" in only:
        cpu, wakes, key = zip(*(bench_idle(secs) for _ in range(runs)))
        put("idle_cpu_percent", statistics.median(cpu))
        put("idle_wakeups_per_s", statistics.median(wakes))
        put("idle_key_seen_ms", statistics.median(key))
    if "echo" in only:
        for link, name in (("listen", "tcp"), ("pty", "pty")):
            meds, p99s = zip(*(bench_echo(link) for _ in range(runs)))
            put(f"echo_{name}_median_ms", statistics.median(meds))
            put(f"echo_{name}_p99_ms", statistics.median(p99s))
    if "keys" in only:
        # Key to answer on every transport, through the UART and the FOSSIL, beside the
        # blocking echo on the same kind of descriptor, the three taking keys in turn (the
        # goal: median within 1.3x of the echo, p99 within 2x).
        for t in TRANSPORTS:
            name = t.replace("-", "_")
            # CPU a key (goal: within 2x the echo's), from the CPU of a digit and the
            # Backspace after it: the echo sends both back, the door echoes the digit and
            # takes it back.
            (em, ep, ec), *doors = bench_key_latency(t)
            put(f"key_{name}_echo_median_ms", em)
            put(f"key_{name}_echo_p99_ms", ep)
            put(f"key_{name}_echo_cpu_us", ec)
            for path, (m, p, c) in zip(("uart", "fossil"), doors):
                put(f"key_{name}_{path}_median_ms", m)
                put(f"key_{name}_{path}_p99_ms", p)
                put(f"key_{name}_{path}_cpu_us", c)
                print(f"{'':32s} {m / em:6.2f}x median, {p / ep:6.2f}x p99, {c / ec:6.2f}x CPU", flush=True)
    if "startup" in only:
        put("startup_median_ms", statistics.median(bench_startup() for _ in range(runs)))
    if "probe" in only:
        # The character-set probe after an ANSI answer: the time to the title for each kind
        # of terminal, beside the door that asks nothing (the goal: one round trip plus a few
        # milliseconds on loopback; a terminal that does not answer at most the stated bound,
        # a second more than its ANSI answer took).
        for kind in PROBE_ANSWERS:
            whole, probe = bench_probe(kind, 3 if a.quick else 7)
            put(f"probe_{kind}_answer_to_title_ms", whole)
            if kind != "asked_nothing":
                put(f"probe_{kind}_probe_to_title_ms", probe)
    if "footprint" in only:
        # Private memory a door beside the door kit's sample (0.133 MiB; the kit is not at
        # hand here, so its figure is the reference).
        for console, name in ((False, "no_console"), (True, "console")):
            rss, private = zip(*(bench_footprint(console) for _ in range(runs)))
            put(f"rss_{name}_mib", statistics.median(rss))
            put(f"private_{name}_mib", statistics.median(private))
        print(f"{'':32s} {res['private_no_console_mib'] / 0.133:6.2f}x the kit's 0.133 MiB", flush=True)
    if "many" in only:
        put("idle_100_doors_cpu_percent", statistics.median(bench_many(20 if a.quick else 100, secs) for _ in range(1)))
    if "display" in only:
        # A 10 MB ANSI file shown on a pty beside cat into the same kind of pty (the goal:
        # at least 0.5x cat).
        cat_mbs, door_mbs = bench_display(runs=runs)
        put("display_cat_mb_s", cat_mbs)
        put("display_door_mb_s", door_mbs)
        print(f"{'':32s} {door_mbs / cat_mbs:6.2f}x cat", flush=True)
    if "bank" in only:
        # The bank tools on a big board beside the single pass over the same files (the
        # goal: within 2x of it), the account files named as the tools look them up
        # (N.dat) and in the other case (N.DAT); the door's own start-up on that bank.
        for holders in ((10000,) if a.quick else (10000, 100000)):
            for suffix in (".DAT", ".dat"):
                r = bench_bank(holders, suffix, runs)
                tag = f"bank_{holders}_{suffix[1:]}"
                for k, v in r.items():
                    put(f"{tag}_{k}_s", v)
                for k in ("list", "check", "door_check"):
                    print(f"{'':32s} {k}: {r[k] / r['pass']:6.2f}x the single pass", flush=True)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(res, f, indent=2)


if __name__ == "__main__":
    main()
