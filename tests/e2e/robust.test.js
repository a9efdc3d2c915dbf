// Faults from outside: the door killed outright while it writes the balance, broken door
// configurations and drop files of every BBS type (also under the sanitizer build when there
// is one), a caller typing the bytes of the sysop's keys, the sysop's shell handed nothing of
// the door's on every transport, and telnet commands and long subnegotiations from the caller
// in the middle of a bet.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');
const L = require('./lib.js');

const { FAST } = L;
const BANK = /\x1b\[23;8H\x1b\[[0-9;]*m(-?\d+) minutes/g;
const lastBank = (caller) => Number([...caller.wireText().matchAll(BANK)].pop()[1]);

async function listenCall({ telnet = false, console = false, env = {} } = {}) {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const port = await L.freePort();
  const all = { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}${telnet ? ',telnet' : ''}`, ...env };
  const door = console
    ? new L.Console(['C:\\DOOR.CFG'], { cwd: node, env: { ...all, DOORPC_CONSOLE: 'tty' } })
    : L.startHeadless(['C:\\DOOR.CFG'], { cwd: node, env: all });
  const caller = new L.Caller();
  await caller.connect(port);
  if (telnet) {
    caller.sock.removeAllListeners('data');
    const shim = new L.TelnetShim((b) => caller.sock.write(b), (b) => caller.feed(b));
    caller.sock.on('data', (d) => shim.raw(d));
  }
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  return { node, door, caller };
}

// Stands on every hand; back at the bet prompt. Returns the balance the table shows.
async function finishRound(caller) {
  await L.standThrough(caller);
  await caller.expect('(0 to end)');
  return lastBank(caller);
}

test('SIGKILL at any moment around the end of a game leaves the old balance or the new one', { timeout: 120000 }, async (t) => {
  const seen = { old: 0, new: 0 };
  const one = async (i) => {
    const { node, door, caller } = await listenCall();
    await caller.type('5\r');
    const after = await finishRound(caller);
    // The old balance is what the account held before the call ended: the door may have
    // saved the round already. The new one is the balance after the round.
    const old = Number(L.readBalance(node));
    assert.ok(old === 100 || old === after, `account held ${old} mid-call`);
    caller.send('0\r');
    // Moments spread over the door's last milliseconds: before, during and after its write.
    const until = process.hrtime.bigint() + BigInt(i * 500) * 1000n;
    while (process.hrtime.bigint() < until) { /* spin: timers are too coarse */ }
    door.kill('SIGKILL');
    await door.done;
    caller.hangUp();
    const text = L.readBalance(node);
    assert.ok(text === `${old}\r\n` || text === `${after}\r\n`, `account holds ${JSON.stringify(text)}, not ${old} or ${after}`);
    seen[text === `${after}\r\n` && after !== old ? 'new' : 'old']++;
    // No other file of the bank was touched. (A kill between creating the temporary file and
    // renaming it over the account leaves that temporary file behind, hidden from DOS.)
    const bank = path.dirname(L.accountPath(node));
    const account = path.basename(L.accountPath(node));
    for (const f of fs.readdirSync(bank).filter((n) => !n.startsWith('.') && n !== account)) {
      assert.ok(fs.readFileSync(path.join(bank, f)).equals(fs.readFileSync(path.join(L.TOP, 'demo', 'BANK', f))), `${f} changed`);
    }
  };
  for (let i = 0; i < 30; i += 6) await Promise.all([0, 1, 2, 3, 4, 5].map((k) => one(i + k)));
  t.diagnostic(`killed with the old balance on file ${seen.old} times, with the new ${seen.new}`);
});

// Broken inputs: each turns a good file into a bad one. Text files are split into lines.
const lines = (buf) => buf.toString('latin1').split('\r\n').slice(0, -1);
const join = (ls, end = '\r\n') => Buffer.from(ls.map((l) => l + end).join(''), 'latin1');
function junk(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; i++) { x ^= x << 13; x ^= x >>> 17; x ^= x << 5; out[i] = x & 255; }
  return out;
}
const MUTATIONS = {
  'lines of 10,000 bytes': (b) => join(lines(b).map((l) => (l + ' ').padEnd(10000, 'X'))),
  'lines of 10,000 digits': (b) => join(lines(b).map(() => '9'.repeat(10000))),
  'NUL bytes in every line': (b) => join(lines(b).map((l) => `\0${l.slice(0, 2)}\0${l.slice(2)}\0`)),
  'no line ends': (b) => Buffer.from(lines(b).join(''), 'latin1'),
  'LF only, no CR': (b) => join(lines(b), '\n'),
  'binary junk': (b) => junk(b.length + 300, b.length),
  'empty': () => Buffer.alloc(0),
  'one line of 70,000 bytes without end': () => Buffer.alloc(70000, 'A'),
};

const ASAN = path.join(L.TOP, 'build', 'asan', 'qvbj');
const BINARIES = [L.BINARY, ...(fs.existsSync(ASAN) && path.resolve(ASAN) !== path.resolve(L.BINARY) ? [ASAN] : [])];

// Runs the door on a broken node with the caller's line on stdio pipes that end at once.
// The door must end with a start-up message (exit 1) or start and end normally (exit 0).
async function survives(node, binary) {
  const { spawn } = require('node:child_process');
  const proc = spawn(binary, ['C:\\DOOR.CFG'], {
    cwd: node, env: { ...process.env, ...FAST, LC_ALL: 'C', DOORPC_CONSOLE: 'none', DOORPC_DRIVE_C: node, DOORPC_COM1: 'stdio' },
  });
  let err = '';
  proc.stderr.on('data', (d) => { err += d.toString('latin1'); });
  proc.stdout.resume();
  proc.stdin.on('error', () => {});
  proc.stdin.end();
  const done = new Promise((r) => proc.on('close', (code, signal) => r({ code, signal })));  // stderr read to its end
  // A local call (port 0 from the file) waits for the sysop's keyboard: the BBS ends it.
  const timer = setTimeout(() => proc.kill('SIGTERM'), 3000);
  const { code, signal } = await done;
  clearTimeout(timer);
  const what = `${path.basename(path.dirname(binary))}: exit ${code} signal ${signal} stderr ${JSON.stringify(err.slice(0, 600))}`;
  assert.strictEqual(signal, null, what);
  assert.ok(code === 0 || code === 1, what);
  assert.ok(!/Sanitizer|runtime error:|LeakSanitizer/.test(err), what);
  if (code === 1) assert.match(err, /^\xfe [^\n]*\S/, what);
  return code;
}

async function pool(jobs, n = 6) {
  const out = [];
  let next = 0;
  await Promise.all(Array.from({ length: n }, async () => {
    while (next < jobs.length) { const i = next++; out[i] = await jobs[i](); }
  }));
  return out;
}

const TYPES = ['GAP', 'PCB', 'SF', 'RBBS', 'WC', 'TRIBBS', 'WWIV', 'DOOR32'];
const RATE = { WC: 9600 };

test('broken drop files of every type: a start-up message or a normal call, never a crash', { timeout: 150000 }, async (t) => {
  const jobs = [];
  for (const type of TYPES) {
    const good = L.dropFiles(type, { rate: RATE[type] || 38400 });
    for (const [file, data] of Object.entries(good)) {
      for (const [, mutate] of Object.entries(MUTATIONS)) {
        for (const binary of BINARIES) {
          jobs.push(async () => {
            const node = L.makeNode({ bbsType: type, balance: 100 });
            for (const [f, d] of Object.entries(good)) fs.writeFileSync(path.join(node, 'node1', f), f === file ? mutate(d) : d);
            const code = await survives(node, binary);
            fs.rmSync(node, { recursive: true, force: true });
            return code;
          });
        }
      }
    }
  }
  const codes = await pool(jobs);
  t.diagnostic(`${codes.filter((c) => c === 1).length} refused, ${codes.filter((c) => c === 0).length} ran`);
  assert.ok(codes.includes(1), 'no broken drop file was refused');
});

test('a folder where a drop file should be: the opening error with its full path', async () => {
  for (const type of TYPES) {
    const good = L.dropFiles(type, { rate: RATE[type] || 38400 });
    for (const file of Object.keys(good)) {
      const node = L.makeNode({ bbsType: type, balance: 100 });
      for (const [f, d] of Object.entries(good)) {
        if (f === file) fs.mkdirSync(path.join(node, 'node1', f));
        else fs.writeFileSync(path.join(node, 'node1', f), d);
      }
      const door = L.startHeadless(['C:\\DOOR.CFG'], { cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: 'none', LC_ALL: 'C' } });
      const { code, signal } = await door.closed;
      assert.deepStrictEqual({ code, signal }, { code: 1, signal: null });
      assert.strictEqual(door.stderrText, `\xfe ERROR opening file: C:\\NODE1\\${file}!\x07\x07\n`);
      fs.rmSync(node, { recursive: true, force: true });
    }
  }
});

test('a broken door configuration: a start-up message or a normal call, never a crash', { timeout: 60000 }, async (t) => {
  const jobs = [];
  const cfgs = TYPES.map((t) => Buffer.from(`${t}\r\nC:\\NODE1\r\nTest BBS\r\nTest Sysop\r\n0\r\n`, 'latin1'));
  for (const [ti, cfg] of cfgs.entries()) {
    for (const mutate of Object.values(MUTATIONS)) {
      for (const binary of BINARIES) {
        jobs.push(async () => {
          const type = TYPES[ti];
          const node = L.makeNode({ bbsType: type, balance: 100 });
          for (const [f, d] of Object.entries(L.dropFiles(type, { rate: RATE[type] || 38400 }))) fs.writeFileSync(path.join(node, 'node1', f), d);
          fs.writeFileSync(path.join(node, 'DOOR.CFG'), mutate(cfg));
          const code = await survives(node, binary);
          fs.rmSync(node, { recursive: true, force: true });
          return code;
        });
      }
    }
  }
  const codes = await pool(jobs);
  t.diagnostic(`${codes.filter((c) => c === 1).length} refused, ${codes.filter((c) => c === 0).length} ran`);
  assert.ok(codes.includes(1), 'no broken configuration was refused');
});

test('the sysop\'s keys typed by the caller end nothing and open nothing', async () => {
  const marker = path.join(fs.mkdtempSync('/tmp/qvbj-shell-'), 'ran');
  const shell = `${marker}.sh`;  // the sysop's shell lists the files it was handed
  fs.writeFileSync(shell, `#!/bin/sh\nls -l /proc/$$/fd > '${marker}'\n`, { mode: 0o755 });
  const { node, door: con, caller } = await listenCall({ console: true, env: { SHELL: shell } });
  // F9 (quit), F10 (chat), F6/F7 (time), Home (legend), Alt+D and ESC d (the shell).
  for (const keys of ['\x1b[20~', '\x1b[21~', '\x1b[17~', '\x1b[18~', '\x1b[H', '\x1bd', '\x1b', 'd', '\x1bOw']) {
    caller.send(keys);
    await L.sleep(60);
    caller.send('\b'.repeat(8));
    await L.sleep(60);
  }
  await L.sleep(300);
  assert.ok(!fs.existsSync(marker), 'the caller opened the shell');
  assert.ok(!con.text().includes('Chat Mode') && !caller.wireText().includes('Chat Mode'), 'the caller opened chat');
  assert.match(con.row(25), /Time Left:  60/);
  assert.doesNotMatch(con.row(24), /\[F6\]/);
  // The same key from the sysop's keyboard does open the shell.
  con.key('AltD');
  for (let i = 0; i < 200 && !fs.existsSync(marker); i++) await L.sleep(20);
  assert.ok(fs.existsSync(marker), 'Alt+D on the console did not run the shell');
  // The shell does not hold the caller's connection: a program left running from it could
  // otherwise keep the call up after the door has gone.
  for (let i = 0; i < 50 && !fs.readFileSync(marker, 'utf8').includes('total'); i++) await L.sleep(20);
  assert.doesNotMatch(fs.readFileSync(marker, 'utf8'), /socket:/);
  // The game carries on.
  await caller.type('0\r');
  await caller.expect('Thank you for playing!');
  assert.strictEqual((await con.exited).exitCode, 0);
  assert.strictEqual(L.readBalance(node), '100\r\n');
});

// The sysop's shell gets the console's terminal on 0-2 and nothing else of the door's: not
// the caller's line (an inherited socket, a connection out or in), not the console's own
// copies of its terminal, and no setting naming a descriptor it does not have. On stdio the
// caller is on the door's pseudo-terminal and the console on a terminal device of its own.
const FD_WRAP = `
import os, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
if s.fileno() != 3: os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)  # as a BBS hands the call over
os.execv(sys.argv[2], sys.argv[2:])
`;
for (const transport of ['fd:3', 'tcp:', 'listen:', 'stdio']) {
  test(`${transport}: the sysop's shell holds no descriptor of the door's`, async () => {
    const dir = fs.mkdtempSync('/tmp/qvbj-shell-');
    const marker = path.join(dir, 'ran'), shell = path.join(dir, 'shell.sh');
    // The shell lists what it was handed (a shell script's own redirections would show).
    fs.writeFileSync(shell, `#!/usr/bin/env python3
import os
held = []
for n in os.listdir('/proc/self/fd'):
    try: held.append(' %s -> %s' % (n, os.readlink('/proc/self/fd/' + n)))
    except OSError: pass
open('${marker}.env', 'w').write(''.join('%s=%s\\n' % kv for kv in os.environ.items()))
open('${marker}.fds', 'w').write('\\n'.join(held) + '\\n')
os.rename('${marker}.fds', '${marker}')
`, { mode: 0o755 });
    const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
    const env = { ...FAST, DOORPC_DRIVE_C: node, DOORPC_CONSOLE: 'tty', SHELL: shell };
    const args = ['C:\\DOOR.CFG'];
    const caller = new L.Caller();
    let con, consoleLine = null;
    if (transport === 'stdio') {
      consoleLine = spawn('python3', ['-c', L.PTY_PAIR], { stdio: ['pipe', 'pipe', 'inherit'] });
      const dev = await new Promise((r) => {
        let head = '';
        consoleLine.stdout.on('data', (d) => {  // the console's screen after the name: not read
          if (head.includes('\n')) return;
          head += d.toString('latin1');
          if (head.includes('\n')) r(head.slice(0, head.indexOf('\n')));
        });
      });
      const door = L.startOnPty(args, { cwd: node, env: { ...env, TERM: 'xterm-256color', DOORPC_CONSOLE: dev } });
      door.onData((d) => caller.feed(d));
      caller.sink = (b) => door.write(b.toString('latin1'));
      con = { key: (name) => consoleLine.stdin.write(L.KEYS[name]), exited: door.exited };
    } else if (transport === 'listen:') {
      const port = await L.freePort();
      con = new L.Console(args, { cwd: node, env: { ...env, DOORPC_COM1: `listen:127.0.0.1:${port}` } });
      await caller.connect(port);
    } else {
      const server = net.createServer();
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      const port = server.address().port;
      const accepted = new Promise((r) => server.once('connection', r));
      con = transport === 'tcp:'
        ? new L.Console(args, { cwd: node, env: { ...env, DOORPC_COM1: `tcp:127.0.0.1:${port}` } })
        : new L.Console(args, { cwd: node, env: { ...env, DOORPC_COM1: 'fd:3' },
          command: ['python3', ['-c', FD_WRAP, String(port), L.BINARY, ...args]] });
      const sock = await accepted;
      server.close();
      sock.setNoDelay(true);
      sock.on('error', () => {});
      sock.on('data', (d) => caller.feed(d));
      caller.sink = (b) => { if (!sock.destroyed) sock.write(b); };
      caller.sock = sock;
    }
    await caller.expect('\x1b[23;79H');
    await caller.type(' ');
    await caller.expect('now...');
    await caller.type('Y');
    await caller.expect('(0 to end)');
    con.key('AltD');
    for (let i = 0; i < 250 && !fs.existsSync(marker); i++) await L.sleep(20);
    assert.ok(fs.existsSync(marker), 'Alt+D on the console did not run the shell');
    const held = fs.readFileSync(marker, 'utf8').split('\n')
      .map((l) => / (\d+) -> (.*)$/.exec(l)).filter((m) => m && Number(m[1]) > 2)
      .filter((m) => /socket:|\/dev\/pts\/|ptmx|pipe:/.test(m[2])).map((m) => `${m[1]} -> ${m[2]}`);
    assert.deepStrictEqual(held, [], 'the shell was handed descriptors of the door\'s');
    assert.doesNotMatch(fs.readFileSync(`${marker}.env`, 'utf8'), /^DOORPC_COM\d=fd:/m);
    // The game carries on, and ends as usual.
    await caller.type('0\r');
    await caller.expect('Thank you for playing!');
    assert.strictEqual((await con.exited).exitCode, 0);
    assert.strictEqual(L.readBalance(node), '100\r\n');
    if (consoleLine) consoleLine.stdin.end();
    fs.rmSync(dir, { recursive: true, force: true });
  });
}

test('telnet commands between the digits of a bet never reach the game', async () => {
  const { node, door, caller } = await listenCall({ telnet: true });
  const IAC = 255;
  const bytes = [
    '1',
    [IAC, 253, 1], [IAC, 251, 31], [IAC, 250, 31, 0, 80, 0, 25, IAC, 240], [IAC, 241],
    [IAC, 250, 24, 0, ...Buffer.from('ANSI'), IAC, 240], [IAC, 254, 3], [IAC, 252, 24],
    '2',
    [IAC, 241], '\r', [IAC, 241], '\n',
  ];
  for (const b of bytes) {  // byte by byte, so commands also arrive split over reads
    for (const x of typeof b === 'string' ? Buffer.from(b) : b) { caller.send(Buffer.from([x])); await L.sleep(3); }
  }
  // The stake of 12 is taken: the bank goes from 100 to 88 before the round is dealt.
  const from = caller.mark;
  await caller.expect(/\x1b\[23;8H\x1b\[[0-9;]*m88 minutes/);
  // What the door echoed as the caller's typing on the bet line: the two digits, nothing else.
  const typed = /\x1b\[13;29H([^\x1b]*?)\n\r/.exec(caller.wireText().slice(from, caller.mark));
  assert.strictEqual(typed && typed[1], '12');
  const after = await finishRound(caller);
  await caller.type('0\r\n');
  const m = await caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/);
  assert.strictEqual(Number(m[1]), after);
  const { code } = await door.done;
  assert.strictEqual(code, 0);
  assert.strictEqual(L.readBalance(node), `${after}\r\n`);
});

test('a long telnet subnegotiation is discarded to its end: nothing in it is typed', async () => {
  const { node, door, caller } = await listenCall({ telnet: true });
  const IAC = 255;
  // A terminal-type answer longer than a kilobyte with what looks like a bet of 7 inside.
  caller.send(Buffer.from([IAC, 250, 24, ...Buffer.alloc(1023, 'x'), ...Buffer.from('7\r'), IAC, 240]));
  await L.sleep(300);
  // The caller's own 0 ends the game: no stake was placed, the balance is as it was.
  await caller.type('0\r\n');
  const m = await caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/);
  assert.strictEqual(Number(m[1]), 100);
  const { code } = await door.done;
  assert.strictEqual(code, 0);
  assert.strictEqual(L.readBalance(node), '100\r\n');
});
