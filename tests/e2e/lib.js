// End-to-end harness: runs the built door as a BBS would, with @xterm/headless as the
// caller's terminal (fed the wire bytes decoded from code page 437, ESC[2J homing the cursor
// as DOS ANSI drivers do; or, as an ordinary terminal, with xterm's own ESC[2J and FF, in
// code page 437 or UTF-8) and,
// for the sysop, the door in a pseudo-terminal rendered by a second @xterm/headless.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');
const { Terminal } = require('@xterm/headless');
const pty = require('@lydell/node-pty');

const TOP = path.resolve(__dirname, '..', '..');
const BINARY = process.env.QVBJ_BINARY || path.join(TOP, 'build', 'plain', 'qvbj');

// Code page 437 to Unicode, as callers' BBS terminals draw it.
const CP437 = (
  '\u0000\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c' +
  '\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc' +
  ' !"#$%&\'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\u2302' +
  '\u00c7\u00fc\u00e9\u00e2\u00e4\u00e0\u00e5\u00e7\u00ea\u00eb\u00e8\u00ef\u00ee\u00ec\u00c4\u00c5' +
  '\u00c9\u00e6\u00c6\u00f4\u00f6\u00f2\u00fb\u00f9\u00ff\u00d6\u00dc\u00a2\u00a3\u00a5\u20a7\u0192' +
  '\u00e1\u00ed\u00f3\u00fa\u00f1\u00d1\u00aa\u00ba\u00bf\u2310\u00ac\u00bd\u00bc\u00a1\u00ab\u00bb' +
  '\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d\u255c\u255b\u2510' +
  '\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554\u2569\u2566\u2560\u2550\u256c\u2567' +
  '\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580' +
  '\u03b1\u00df\u0393\u03c0\u03a3\u03c3\u00b5\u03c4\u03a6\u0398\u03a9\u03b4\u221e\u03c6\u03b5\u2229' +
  '\u2261\u00b1\u2265\u2264\u2320\u2321\u00f7\u2248\u00b0\u2219\u00b7\u221a\u207f\u00b2\u25a0\u00a0'
).split('');
if (CP437.length !== 256) throw new Error('CP437 table has ' + CP437.length + ' entries');

// Bytes on the wire to the text a CP437 terminal shows (control bytes stay controls).
function decode437(buf) {
  let s = '';
  for (const b of buf) s += b < 32 || b === 127 ? String.fromCharCode(b) : CP437[b];
  return s;
}
// What a BBS terminal shows for wire bytes: the ANSI driver's controls act (BEL, BS, TAB,
// LF, CR, ESC; FF clears the screen), NUL is ignored, every other byte is its glyph.
// `ordinary`: FF is left to the terminal (xterm takes it as a line feed).
function render437(buf, ordinary = false) {
  let s = '';
  for (const b of buf) {
    if (b === 7 || b === 8 || b === 9 || b === 10 || b === 13 || b === 27) s += String.fromCharCode(b);
    else if (b === 12) s += ordinary ? '\x0c' : '\x1b[H\x1b[2J';
    else if (b !== 0) s += CP437[b];
  }
  return s;
}
function encode437(str) {
  const out = [];
  for (const ch of str) {
    const code = ch.codePointAt(0);
    if (code < 128) out.push(code);
    else {
      const i = CP437.indexOf(ch);
      out.push(i >= 0 ? i : 63);
    }
  }
  return Buffer.from(out);
}

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// The settings of a call on a clock ten times faster (its pauses and limits a tenth as long).
// The terminal then has a tenth of the time to answer the door's questions too, which a test
// process held up by a loaded machine can miss; the character set, whose question has the
// shortest wait, is not asked (the calls that are about it run at the clock's own speed).
const FAST = { DOORPC_CLOCK_SPEED: '10', DOORPC_CHARSET: 'cp437' };

// A headless terminal with a screen reader and waiting helpers.
class Screen {
  constructor(rows = 25) {
    this.term = new Terminal({ cols: 80, rows, allowProposedApi: true, scrollback: 0 });
    this.pending = Promise.resolve();
  }
  write(str) {
    this.pending = new Promise((r) => this.term.write(str, r));
    return this.pending;
  }
  row(n) {  // 1-based
    const line = this.term.buffer.active.getLine(this.term.buffer.active.viewportY + n - 1);
    return line ? line.translateToString(false) : '';
  }
  text() {
    const rows = [];
    for (let r = 1; r <= this.term.rows; r++) rows.push(this.row(r));
    return rows.join('\n');
  }
  cell(row, col) {  // {ch, fg, bg, blink, bold}
    const line = this.term.buffer.active.getLine(this.term.buffer.active.viewportY + row - 1);
    const c = line.getCell(col - 1);
    return { ch: c.getChars(), fg: c.getFgColor(), bg: c.getBgColor(), blink: !!c.isBlink(), bold: !!c.isBold() };
  }
  cursor() {
    const b = this.term.buffer.active;
    return { row: b.cursorY + 1, col: b.cursorX + 1 };
  }
  // Every cell, row by row: its character and how it is drawn.
  grid() {
    const cells = [];
    for (let r = 1; r <= this.term.rows; r++)
      for (let c = 1; c <= this.term.cols; c++) cells.push({ row: r, col: c, ...this.cell(r, c) });
    return cells;
  }
  async waitFor(what, timeout = 10000) {
    const end = Date.now() + timeout;
    for (;;) {
      await this.pending;
      const t = this.text();
      if (typeof what === 'string' ? t.includes(what) : what.test(t)) return t;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; screen:\n${t}`);
      await sleep(20);
    }
  }
}

// The caller: a BBS terminal on the other end of the door's link. `ordinary`: a terminal
// program that is no BBS terminal (xterm-like, drawing CP437): ESC[2J leaves the cursor
// where it is and FF moves a line down rather than clearing. `utf8`: such a terminal that
// speaks UTF-8 (a plain telnet in today's terminal), its keys sent as UTF-8 too.
// `quickAnswer`: every cursor position query is answered (row 1, column 1) the moment its
// bytes arrive rather than once the emulator has drawn them, for a machine clock so fast
// that the door's answer window is a few milliseconds of real time.
class Caller extends Screen {
  constructor({ answerAnsi = true, ordinary = false, utf8 = false, quickAnswer = false } = {}) {
    super(25);
    this.quickAnswer = quickAnswer;
    this.queriesAsked = 0;
    this.queriesAnswered = 0;
    this.utf8 = utf8;
    this.ordinary = ordinary || utf8;
    this.wire = [];           // every byte the door sent
    this.wireStr = '';        // the same as text, kept as it comes (expect reads it every few ms)
    this.carry = '';
    this.answerAnsi = answerAnsi;
    this.sink = null;
    this.term.onData((d) => {  // the terminal's replies (cursor position report)
      if (this.answerAnsi && !this.quickAnswer && this.sink) this.sink(this.encode(d));
    });
  }
  encode(str) { return this.utf8 ? Buffer.from(str, 'utf8') : encode437(str); }
  feed(buf) {
    for (const b of buf) this.wire.push(b);
    // A query may straddle two chunks: its first bytes are looked at again with the next.
    const from = Math.max(0, this.wireStr.length - 3);
    this.wireStr += decode437(buf);
    this.queriesAsked += this.wireStr.slice(from).split('\x1b[6n').length - 1;
    if (this.quickAnswer && this.sink) {
      for (; this.queriesAnswered < this.queriesAsked; this.queriesAnswered++) this.sink(Buffer.from('\x1b[1;1R'));
    }
    if (this.utf8) {
      this.write(Uint8Array.from(buf));
      return;
    }
    if (this.ordinary) {
      this.write(render437(buf, true));
      return;
    }
    // DOS ANSI drivers home the cursor on ESC[2J; xterm does not. A chunk that ends in
    // the first bytes of that sequence keeps them for the next chunk.
    let s = this.carry + render437(buf);
    this.carry = '';
    for (const p of ['\x1b[2', '\x1b[', '\x1b']) {
      if (s.endsWith(p)) { this.carry = p; s = s.slice(0, -p.length); break; }
    }
    this.write(s.replace(/\x1b\[2J/g, '\x1b[H\x1b[2J'));
  }
  wireText() { return this.wireStr; }
  // Waits until `what` (string or RegExp) appears on the wire after the last expectation
  // met, and moves the mark past it. Returns the text matched.
  async expect(what, timeout = 15000) {
    const end = Date.now() + timeout;
    this.mark = this.mark || 0;
    for (;;) {
      const t = this.wireText().slice(this.mark);
      let at = -1, len = 0, m = null;
      if (typeof what === 'string') { at = t.indexOf(what); len = what.length; }
      else if ((m = what.exec(t))) { at = m.index; len = m[0].length; }
      if (at >= 0) { this.mark += at + len; return m ? m : what; }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what} on the wire; tail: ${JSON.stringify(t.slice(-400))}`);
      await sleep(10);
    }
  }
  send(str) { this.sink(typeof str === 'string' ? this.encode(str) : str); }
  async type(str, gap = 15) {
    for (const ch of str) { this.send(ch); await sleep(gap); }
  }
  // Connects to a door listening on 127.0.0.1:port, retrying until it listens.
  async connect(port, timeout = 10000) {
    const end = Date.now() + timeout;
    for (;;) {
      try {
        this.sock = await new Promise((res, rej) => {
          const s = net.connect({ host: '127.0.0.1', port }, () => res(s));
          s.once('error', rej);
        });
        break;
      } catch (e) {
        if (Date.now() > end) throw e;
        await sleep(30);
      }
    }
    this.sock.setNoDelay(true);
    this.sock.on('data', (d) => this.feed(d));
    this.sock.on('error', () => {});
    this.sink = (b) => { if (!this.sock.destroyed) this.sock.write(b); };
    this.closed = new Promise((r) => this.sock.on('close', r));
  }
  hangUp() { if (this.sock) this.sock.destroy(); }
}

// The sysop's console: the door running in a pseudo-terminal, rendered by xterm.
class Console extends Screen {
  // `linger`: for a door that ends at once. node-pty on Linux can drop what a short-lived
  // child wrote just before it exited, so a shell runs the door and holds the terminal open
  // a moment after it, keeping the door's exit code.
  // `command`: [file, argv] that runs the door in the terminal instead of the door itself
  // (a wrapper that hands it descriptors, as a BBS does).
  constructor(args, { env = {}, cwd, linger = false, command = null } = {}) {
    super(25);
    this.raw = '';
    const [file, argv] = command || (linger
      ? ['/bin/sh', ['-c', '"$0" "$@"; r=$?; sleep 0.3; exit $r', BINARY, ...args]]
      : [BINARY, args]);
    this.proc = pty.spawn(file, argv, {
      name: 'xterm-256color', cols: 80, rows: 25, cwd,
      env: { ...process.env, TERM: 'xterm-256color', LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', ...env },
    });
    this.proc.onData((d) => { this.raw += d; this.write(d); });
    this.exited = new Promise((r) => this.proc.onExit((e) => r(e)));
  }
  type(str) { this.proc.write(str); }
  key(name) { this.proc.write(KEYS[name]); }
  // A local game from the title screen to its end: a key at the title, Y at the warning,
  // 0 at the bet prompt; resolves with the door's exit.
  async quitFromTitle() {
    this.type(' ');
    await this.waitFor('now...');
    this.type('Y');
    await this.waitFor('(0 to end)');
    this.type('0\r');
    await this.waitFor('Thank you for playing!');
    return this.exited;
  }
}
const KEYS = {
  F6: '\x1b[17~', F7: '\x1b[18~', F9: '\x1b[20~', F10: '\x1b[21~', Home: '\x1b[H', AltD: '\x1bd',
  Enter: '\r', Esc: '\x1b', Up: '\x1b[A',
};

// A BBS node: a scratch copy of the demo with a drop file and door configuration.
function makeNode({ bbsType = 'GAP', dropLines = null, balance = null } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qvbj-e2e-'));
  fs.cpSync(path.join(TOP, 'demo'), dir, { recursive: true });
  const crlf = (lines) => lines.map((l) => l + '\r\n').join('');
  fs.mkdirSync(path.join(dir, 'node1'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'DOOR.CFG'), crlf([bbsType, 'C:\\NODE1', 'Test BBS', 'Test Sysop', '0']));
  if (dropLines) fs.writeFileSync(path.join(dir, 'node1', dropFileName(bbsType)), crlf(dropLines));
  if (balance !== null) fs.writeFileSync(accountPath(dir), `${balance}\r\n`);
  return dir;
}
function dropFileName(type) {
  return { GAP: 'DOOR.SYS', SF: 'SFDOORS.DAT', RBBS: 'DORINFO1.DEF', WC: 'CALLINFO.BBS',
    TRIBBS: 'TRIBBS.SYS', WWIV: 'CHAIN.TXT', PCB: 'PCBOARD.SYS', DOOR32: 'DOOR32.SYS' }[type];
}
function accountPath(dir) {
  const bank = fs.readdirSync(dir).find((f) => f.toUpperCase() === 'BANK');
  const f = fs.readdirSync(path.join(dir, bank)).find((n) => n.toUpperCase() === '17.DAT');
  return path.join(dir, bank, f || '17.DAT');
}
function readBalance(dir) { return fs.readFileSync(accountPath(dir), 'latin1'); }

// A 52-line DOOR.SYS as BBS packages write it.
function doorSys({ com = 'COM1:', baud = 38400, name = 'John Smith', minutes = 60, graphics = 'GR' } = {}) {
  const l = new Array(52).fill('');
  l[0] = com; l[1] = String(baud); l[2] = '8'; l[3] = '1'; l[4] = 'N'; l[5] = 'Y'; l[6] = 'Y';
  l[7] = 'Y'; l[8] = 'Y'; l[9] = name; l[10] = 'Springfield'; l[11] = '555-0100'; l[12] = '555-0101';
  l[13] = 'SECRET'; l[14] = '20'; l[15] = '5'; l[16] = '12-22-26'; l[17] = String(minutes * 60);
  l[18] = String(minutes); l[19] = graphics; l[20] = '23'; l[21] = 'Y'; l[22] = ''; l[23] = '7';
  l[24] = '12-31-99'; l[25] = '1'; l[26] = 'Y'; l[27] = '0'; l[28] = '0'; l[29] = '0'; l[30] = '99999';
  l[31] = '12-22-26'; l[32] = 'C:\\BBS\\UP'; l[33] = 'C:\\BBS\\DOWN'; l[34] = 'Sysop'; l[35] = 'Johnny';
  for (let i = 36; i < 52; i++) l[i] = '0';
  return l;
}

// John Smith's drop files for BBS type `type`, as {file name: contents}, laid out as the
// packages write them. `port` 0 and `rate` 0 make a local call's; for WC `rate` must be one
// of its rate codes' rates.
function dropFiles(type, { port = 1, rate = 38400 } = {}) {
  const crlf = (lines) => Buffer.from(lines.map((l) => l + '\r\n').join(''), 'latin1');
  const lines = (n) => new Array(n).fill('0');
  switch (type) {
    case 'GAP': {
      const l = doorSys({ com: `COM${port}:`, baud: rate, name: 'John Smith' });
      return { 'DOOR.SYS': crlf(l) };
    }
    case 'SF': {
      const l = lines(36);
      l[0] = '1'; l[1] = 'John Smith'; l[2] = 'SECRET'; l[3] = 'John'; l[4] = String(rate); l[5] = String(port);
      l[6] = '60'; l[7] = '12:00'; l[8] = 'C:\\SF'; l[9] = 'TRUE'; l[10] = '20'; l[11] = '0';
      l[20] = 'FALSE'; l[23] = '1'; l[24] = '555-0100';
      return { 'SFDOORS.DAT': crlf(l) };
    }
    case 'RBBS': {
      const l = ['Test BBS', 'Test', 'Sysop', `COM${port}`, rate ? `${rate} BAUD,N,8,1` : '0 BAUD,N,8,1', '0',
        'John', 'Smith', 'Springfield', '1', '20', '60', '-1'];
      return { 'DORINFO1.DEF': crlf(l) };
    }
    case 'WC': {
      const code = { 2400: 0, 300: 1, 1200: 2, 9600: 3, 19200: 4, 0: 5 }[rate];
      if (code === undefined) throw new Error(`no WC rate code for ${rate}`);
      const l = lines(39);
      l[0] = 'John Smith'; l[1] = String(code); l[2] = 'Springfield'; l[3] = '20'; l[4] = '60'; l[5] = 'COLOR';
      l[6] = 'SECRET'; l[16] = '555-0100'; l[28] = `COM${port}`; l[32] = 'Normal Connection'; l[34] = '1';
      return { 'CALLINFO.BBS': crlf(l) };
    }
    case 'TRIBBS': {
      const l = lines(21);
      l[0] = '17'; l[1] = 'John Smith'; l[2] = 'SECRET'; l[3] = '20'; l[4] = 'N'; l[5] = 'Y'; l[6] = '60';
      l[7] = '555-0100'; l[8] = 'Springfield'; l[9] = '01/01/60'; l[10] = '1'; l[11] = String(port);
      l[12] = String(rate); l[13] = String(rate); l[14] = 'Y'; l[15] = 'N'; l[16] = 'Test BBS';
      l[17] = 'Sysop'; l[18] = 'Johnny'; l[19] = '0'; l[20] = 'N';
      return { 'TRIBBS.SYS': crlf(l) };
    }
    case 'WWIV': {
      const l = lines(31);
      l[0] = '17'; l[1] = 'Johnny'; l[2] = 'John Smith'; l[3] = ''; l[4] = '30'; l[5] = 'M'; l[6] = '0';
      l[7] = '12/22/26'; l[8] = '80'; l[9] = '25'; l[10] = '20'; l[11] = '0'; l[12] = '0'; l[13] = '1';
      l[14] = port ? '1' : '0'; l[15] = '3600'; l[16] = 'C:\\WWIV\\GFILES\\'; l[17] = 'C:\\WWIV\\DATA\\';
      l[18] = 'C:\\WWIV\\LOG'; l[19] = String(rate); l[20] = String(port); l[21] = 'Test BBS';
      return { 'CHAIN.TXT': crlf(l) };
    }
    case 'DOOR32': {
      // The caller on COM1 as set (comm type 2 with no handle); a local call says comm type 0.
      const l = [port ? '2' : '0', '-1', String(rate), 'Test BBS', '17', 'John Smith', 'Johnny', '20', '60', '1', '1'];
      return { 'DOOR32.SYS': crlf(l) };
    }
    case 'PCB': {
      const sys = Buffer.alloc(128, 32);
      const put = (buf, at, width, text) => buf.write(text.padEnd(width, ' ').slice(0, width), at, 'latin1');
      put(sys, 0, 2, '-1'); put(sys, 2, 2, ' 0'); put(sys, 4, 2, '-1');
      sys[11] = 89;  // Y: graphics
      put(sys, 18, 5, rate ? String(rate) : 'Local');
      put(sys, 84, 25, 'John Smith');
      sys.writeInt16LE(60, 109);
      sys[111] = 1;
      sys[125] = 48 + port;
      const users = Buffer.alloc(800, 32);  // two records: only the first is the caller's
      put(users, 0, 25, 'JOHN SMITH'); put(users, 25, 24, 'SPRINGFIELD');
      put(users, 61, 13, '555-0100'); users[107] = 20;
      put(users, 400, 25, 'SOMEONE ELSE'); put(users, 425, 24, 'ELSEWHERE'); users[507] = 99;
      return { 'PCBOARD.SYS': sys, USERS: users };
    }
  }
  throw new Error(`unknown type ${type}`);
}

async function freePort() {
  return new Promise((res) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => res(p)); });
  });
}

// Starts the door headless (no sysop console) with the given environment.
function startHeadless(args, { env = {}, cwd, stdio = 'pipe' } = {}) {
  const proc = spawn(BINARY, args, { cwd, env: { ...process.env, DOORPC_CONSOLE: 'none', ...env }, stdio });
  proc.stderrText = '';
  if (proc.stderr) proc.stderr.on('data', (d) => { proc.stderrText += d.toString('latin1'); });
  proc.done = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  // As `done`, once stderr has also been read to its end.
  proc.closed = new Promise((r) => proc.on('close', (code, signal) => r({ code, signal })));
  return proc;
}

// A telnet client's side of a caller's link: `raw` gets the door's bytes, `write` sends to
// the door. The door's option requests are answered as a telnet client does (it agrees to
// binary, suppress-go-ahead and the door's echo, refuses the rest); every command is kept out
// of the caller's screen; 255 255 is a data byte 255. `commands` records what the door sent.
class TelnetShim {
  constructor(write, deliver) {
    this.write = write; this.deliver = deliver; this.state = 0; this.cmd = 0; this.commands = [];
  }
  raw(buf) {
    const out = [];
    for (const b of buf) {
      if (this.state === 0) { if (b === 255) this.state = 1; else out.push(b); }
      else if (this.state === 1) {
        if (b === 255) { out.push(255); this.state = 0; }
        else if (b >= 251 && b <= 254) { this.cmd = b; this.state = 2; }
        else if (b === 250) this.state = 3;
        else { this.commands.push([b]); this.state = 0; }
      } else if (this.state === 2) {
        this.commands.push([this.cmd, b]);
        const ok = b === 0 || b === 1 || b === 3;  // binary, echo, suppress-go-ahead
        if (this.cmd === 253) this.write(Buffer.from([255, ok && b !== 1 ? 251 : 252, b]));  // DO
        else if (this.cmd === 251) this.write(Buffer.from([255, ok ? 253 : 254, b]));        // WILL
        this.state = 0;
      } else if (this.state === 3) { if (b === 255) this.state = 4; }
      else if (this.state === 4) this.state = b === 240 ? 0 : 3;
    }
    if (out.length) this.deliver(Buffer.from(out));
  }
}

// A caller on a pseudo-terminal: the door runs with the pty's slave as stdin, stdout and
// stderr (as BBS packages start native doors with forkpty); the caller is the master.
function startOnPty(args, { env = {}, cwd } = {}) {
  const proc = pty.spawn(BINARY, args, {
    name: 'ansi', cols: 80, rows: 25, cwd, encoding: null,
    env: { ...process.env, DOORPC_CONSOLE: 'none', DOORPC_COM1: 'stdio', ...env },
  });
  proc.exited = new Promise((r) => proc.onExit((e) => r(e)));
  return proc;
}

// A terminal device that is not node-pty's (a serial line, a sysop's console): the slave side
// of a pty pair. A small helper opens the pair, prints the slave's name, keeps the slave open
// and relays the master to the test over its stdin and stdout; closing its stdin closes the
// master, which hangs the line up. (A pty made by node-pty would leak its master into the
// door, which would then never see the hang-up.) `slaveSetup` is Python run on the slave `s`
// before its name is printed (termios and tty are imported for it).
function ptyPair(slaveSetup = '') {
  return `
import os, pty, sys, select, termios, tty
m, s = pty.openpty()
${slaveSetup}sys.stdout.write(os.ttyname(s) + "\\n"); sys.stdout.flush()
while True:
    r, _, _ = select.select([0, m], [], [])
    if 0 in r:
        d = os.read(0, 4096)
        if not d: break
        os.write(m, d)
    if m in r:
        try: d = os.read(m, 4096)
        except OSError: d = b""
        if d: os.write(1, d)
os.close(m)
`;
}
const PTY_PAIR = ptyPair();
// Starts the door as a BBS's door launcher does: `args` with the placeholders {node},
// {dropFilePath} and {srvPort} filled from `values`, only the environment variables listed
// in `env` (no PATH, HOME or SHELL), the door's folder as working directory. On a
// pseudo-terminal (the caller's line on stdin, stdout and stderr) when `onPty`, else with
// `stdio` as given. hangUp() sends SIGHUP, as launchers do when the caller has gone.
// `file`: the program started in the door's place (a wrapper that hands it descriptors).
function launchDoor({ args, values = {}, env = {}, cwd, onPty = false, stdio = 'pipe', file = BINARY }) {
  const filled = args.map((a) => a.replace(/\{(node|dropFilePath|srvPort)\}/g, (m, k) => (k in values ? String(values[k]) : m)));
  if (onPty) {
    const proc = pty.spawn(BINARY, filled, { name: 'ansi', cols: 80, rows: 25, cwd, env: { ...env }, encoding: null });
    proc.exited = new Promise((r) => proc.onExit((e) => r({ code: e.exitCode, signal: e.signal || null })));
    proc.hangUp = () => proc.kill('SIGHUP');
    return proc;
  }
  const proc = spawn(file, filled, { cwd, env: { ...env }, stdio });
  proc.stderrText = '';
  if (proc.stderr) proc.stderr.on('data', (d) => { proc.stderrText += d.toString('latin1'); });
  proc.exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  proc.hangUp = () => proc.kill('SIGHUP');
  return proc;
}

// Plays out a round already staked: declines a split offer, stands on every hand, and
// continues at the SPACE pause.
async function standThrough(caller, timeout = 15000) {
  for (;;) {
    const m = await caller.expect(/split your hand|\)tand \?|Press SPACE to continue/, timeout);
    if (/split/.test(m[0])) await caller.type('N');
    else if (/tand/.test(m[0])) await caller.type('S');
    else break;
  }
  await caller.type(' ');
}

// The bank figure the table last showed the caller (row 23 of the game's screen).
const WIRE_BANK = /\x1b\[23;8H\x1b\[[0-9;]*m(-?\d+) minutes/g;
function tableBalance(caller) { return Number([...caller.wireText().matchAll(WIRE_BANK)].pop()[1]); }

// A caller's first call: the title, Y at the warning, one round at 5 standing (the stake
// ended with `enter`); the balance the table shows after it.
async function oneRound(caller, enter = '\r') {
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  await caller.type(`5${enter}`);
  await standThrough(caller);
  await caller.expect('(0 to end)');
  return tableBalance(caller);
}

module.exports = {
  standThrough, oneRound, tableBalance,
  TOP, BINARY, FAST, CP437, decode437, encode437, sleep, Screen, Caller, Console, KEYS,
  makeNode, accountPath, readBalance, doorSys, dropFiles, dropFileName, TelnetShim, startOnPty, freePort, startHeadless,
  PTY_PAIR, ptyPair, launchDoor,
};
