// The door built for Windows, run under Wine as a Windows BBS runs it: door32-launch (a
// launcher like the packages') takes a telnet caller on a loopback port, makes the socket
// inheritable, writes DOOR32.SYS and starts qvbj.exe, which plays the call and writes the
// balance; the same with `tcp:` connect-back; and a serial caller: COMn of the Wine prefix
// is a symbolic link to the slave of a pseudo-terminal pair the test makes, the caller on
// its master, handed over by the launcher (DOOR32.SYS comm type 1) or opened by name
// (tty:COMn); and a caller on stdio's pipes. Needs QVBJ_WIN_BUILD (the folder of the
// Windows build) and wine; skipped with a message otherwise.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const L = require('./lib.js');

const WIN = process.env.QVBJ_WIN_BUILD ? path.resolve(process.env.QVBJ_WIN_BUILD) : '';
const WINE = spawnSync('sh', ['-c', 'command -v wine'], { encoding: 'utf8' }).stdout.trim();
const SKIP = !WIN ? 'QVBJ_WIN_BUILD names no Windows build' : !WINE ? 'wine is not installed' : false;
const BANK = /\x1b\[23;8H\x1b\[[0-9;]*m(-?\d+) minutes/g;

// A Linux path as Wine's drive Z: names it.
function winPath(p) { return 'Z:' + path.resolve(p).replace(/\//g, '\\'); }

const PREFIX = process.env.WINEPREFIX || path.join(WIN, 'wineprefix');

function wineEnv(dir, extra = {}) {
  return {
    ...process.env, WINEPREFIX: PREFIX, WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree,mshtml=', DOORPC_DRIVE_C: winPath(dir), DOORPC_CONSOLE: 'none', DOORPC_CLOCK_SPEED: '10',
    ...extra,
  };
}

// The door's folder (a copy of the demo, drive C:) with node N's configuration naming its
// DOOR32.SYS.
function nodeConfig(dir, node) {
  fs.mkdirSync(path.join(dir, `node${node}`), { recursive: true });
  fs.writeFileSync(path.join(dir, `NODE${node}.CFG`),
    ['DOOR32', `C:\\NODE${node}\\DOOR32.SYS`, 'Lantern Cove BBS', 'Ada Marlowe', '0', ''].join('\r\n'));
}

async function waitForFile(file, timeout = 20000) {
  const end = Date.now() + timeout;
  while (!fs.existsSync(file) || !fs.readFileSync(file, 'utf8').includes('\n')) {
    if (Date.now() > end) throw new Error(`no ${file} after ${timeout} ms`);
    await L.sleep(20);
  }
  return fs.readFileSync(file, 'utf8');
}

function track(proc) {
  proc.stderrText = '';
  proc.stderr.on('data', (d) => { proc.stderrText += d.toString('latin1'); });
  proc.done = new Promise((r) => proc.on('close', (code, signal) => r({ code, signal })));
  return proc;
}

// A telnet caller on a socket: the shim answers negotiation and strips it.
function telnetCaller(sock) {
  const caller = new L.Caller();
  sock.setNoDelay(true);
  sock.on('error', () => {});
  const write = (b) => { if (!sock.destroyed) sock.write(b); };
  const shim = new L.TelnetShim(write, (b) => caller.feed(b));
  sock.on('data', (d) => shim.raw(d));
  caller.sink = write;
  caller.sock = sock;
  return caller;
}

// Node N's call through the launcher: the launcher under Wine and the caller connected;
// pidFile: the file the launcher writes the door's Windows process id to; env: more settings.
async function callIn(dir, node, env = {}) {
  for (const exe of ['qvbj.exe', 'door32-launch.exe'])
    assert.ok(fs.existsSync(path.join(WIN, exe)), `no ${exe} in ${WIN}`);
  nodeConfig(dir, node);
  const portFile = path.join(dir, `port${node}`);
  const pidFile = path.join(dir, `pid${node}`);
  const launcher = track(spawn(WINE, [path.join(WIN, 'door32-launch.exe'), '--pid-file', winPath(pidFile), winPath(portFile),
    winPath(path.join(dir, `node${node}`, 'DOOR32.SYS')), winPath(path.join(WIN, 'qvbj.exe')), `NODE${node}.CFG`],
  { cwd: dir, env: wineEnv(dir, env), stdio: ['ignore', 'ignore', 'pipe'] }));
  const port = Number(await waitForFile(portFile));
  const sock = await new Promise((res, rej) => { const s = net.connect(port, '127.0.0.1', () => res(s)); s.once('error', rej); });
  return { launcher, caller: telnetCaller(sock), pidFile };
}

// The title and the warning, to the table's first stake prompt.
async function toTheTable(caller) {
  await caller.expect('\x1b[23;79H', 30000);
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
}

// One round at 5 standing from the table; the balance the table shows.
async function oneRound(caller) {
  await toTheTable(caller);
  await caller.type('5\r');
  await L.standThrough(caller);
  await caller.expect('(0 to end)');
  return Number([...caller.wireText().matchAll(BANK)].pop()[1]);
}

test('DOOR32.SYS under Wine: the launcher hands the socket over, a round, hanging up writes the balance', { skip: SKIP, timeout: 90000 }, async () => {
  const dir = L.makeNode({ balance: 100 });
  const { launcher, caller } = await callIn(dir, 2);
  const balance = await oneRound(caller);
  caller.sock.destroy();
  const t0 = Date.now();
  assert.deepStrictEqual(await launcher.done, { code: 0, signal: null }, launcher.stderrText);
  assert.ok(Date.now() - t0 < 5000, `ended after ${Date.now() - t0} ms`);
  assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
  assert.doesNotMatch(launcher.stderrText, /qvbj:/);
});

test('two doors under Wine on one account: the second is told it is in use, the first one\'s balance stands', { skip: SKIP, timeout: 90000 }, async () => {
  const dir = L.makeNode({ balance: 100 });
  const a = await callIn(dir, 2);
  await toTheTable(a.caller);
  const b = await callIn(dir, 3);
  await b.caller.expect('\x1b[23;79H', 30000);
  await b.caller.type(' ');
  await b.caller.expect('TIME BANK account is in use on another node!');
  await b.caller.expect('Returning to');
  assert.deepStrictEqual(await b.launcher.done, { code: 0, signal: null });
  assert.ok(!b.caller.wireText().includes('Time Bank balance'), 'the second door writes nothing back');
  a.caller.send('5\r');
  await L.standThrough(a.caller);
  await a.caller.expect('(0 to end)');
  a.caller.send('0\r');
  const m = await a.caller.expect(/balance is \x1b\[[0-9;]*m(\d+)/);
  assert.deepStrictEqual(await a.launcher.done, { code: 0, signal: null });
  assert.strictEqual(L.readBalance(dir), `${m[1]}\r\n`);
});

test('tcp: under Wine: the door connects back to the caller, plays a round, a hang-up writes the balance', { skip: SKIP, timeout: 90000 }, async () => {
  const dir = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const accepted = new Promise((r) => server.once('connection', r));
  assert.ok(fs.existsSync(path.join(WIN, 'qvbj.exe')), `no qvbj.exe in ${WIN}`);
  const door = track(spawn(WINE, [path.join(WIN, 'qvbj.exe'), 'C:\\DOOR.CFG'], {
    cwd: dir, env: wineEnv(dir, { DOORPC_COM1: `tcp:127.0.0.1:${server.address().port},telnet` }), stdio: ['ignore', 'ignore', 'pipe'],
  }));
  const caller = telnetCaller(await accepted);
  server.close();
  const balance = await oneRound(caller);
  caller.sock.destroy();
  assert.deepStrictEqual(await door.done, { code: 0, signal: null }, door.stderrText);
  assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
});

test('the BBS\'s process killed under Wine: the door sees it, ends the call and writes the balance', { skip: SKIP, timeout: 90000 }, async () => {
  const dir = L.makeNode({ balance: 100 });
  const { launcher, caller } = await callIn(dir, 2);
  const balance = await oneRound(caller);
  const closed = new Promise((r) => caller.sock.on('close', r));
  launcher.kill('SIGKILL');
  const t0 = Date.now();
  await closed;  // the door's end lets go of the call
  // At once, not at the end of the idle time (18 s at this clock speed).
  assert.ok(Date.now() - t0 < 5000, `the door ended ${Date.now() - t0} ms after the BBS`);
  assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
});

// A serial line for COM `com` of the Wine prefix: a pseudo-terminal pair whose slave is
// raw at 2400 bit/s (as the BBS set its port up), named by the prefix's dosdevices link;
// the caller on the master. line.stdin.end() closes the master: the caller hangs up.
const SERIAL_PAIR = L.ptyPair(`tty.setraw(s)
t = termios.tcgetattr(s)
t[4] = t[5] = termios.B2400
termios.tcsetattr(s, termios.TCSANOW, t)
`);
async function serialLine(com) {
  const line = spawn('python3', ['-c', SERIAL_PAIR], { stdio: ['pipe', 'pipe', 'inherit'] });
  let head = Buffer.alloc(0);
  const caller = new L.Caller();
  const dev = await new Promise((resolve, reject) => {
    line.once('error', reject);
    line.stdout.on('data', (d) => {
      if (caller.sink) return caller.feed(d);
      head = Buffer.concat([head, d]);
      const nl = head.indexOf('\n');
      if (nl < 0) return;
      caller.sink = (b) => { if (!line.stdin.destroyed) line.stdin.write(b); };
      resolve(head.slice(0, nl).toString());
      if (head.length > nl + 1) caller.feed(head.slice(nl + 1));
    });
  });
  assert.match(dev, /^\/dev\/pts\/\d+$/);
  const link = path.join(PREFIX, 'dosdevices', com.toLowerCase());
  fs.rmSync(link, { force: true });
  fs.symlinkSync(dev, link);
  line.on('close', () => fs.rmSync(link, { force: true }));
  return { caller, line, dev };
}

// The slave's rate and raw mode as the line has them now: what a door leaves of the BBS's set-up.
function ttySettings(dev) {
  const r = spawnSync('python3', ['-c', `import os, termios
fd = os.open(${JSON.stringify(dev)}, os.O_RDWR | os.O_NOCTTY)
t = termios.tcgetattr(fd)
print(t[4] == termios.B2400 and t[5] == termios.B2400, not (t[3] & (termios.ICANON | termios.ECHO)))`], { encoding: 'utf8' });
  return r.stdout.trim();
}

test('DOOR32.SYS comm type 1 under Wine: the launcher hands its COM port over, a round, the game ended, the port as the BBS set it', { skip: SKIP, timeout: 90000 }, async () => {
  const dir = L.makeNode({ balance: 100 });
  nodeConfig(dir, 2);
  const { caller, line, dev } = await serialLine('COM5');
  try {
    assert.strictEqual(ttySettings(dev), 'True True');
    const launcher = track(spawn(WINE, [path.join(WIN, 'door32-launch.exe'), '--serial=COM5',
      winPath(path.join(dir, 'node2', 'DOOR32.SYS')), winPath(path.join(WIN, 'qvbj.exe')), 'NODE2.CFG'],
    { cwd: dir, env: wineEnv(dir), stdio: ['ignore', 'ignore', 'pipe'] }));
    await oneRound(caller);
    caller.send('0\r');
    const m = await caller.expect(/balance is \x1b\[[0-9;]*m(\d+)/);
    assert.deepStrictEqual(await launcher.done, { code: 0, signal: null }, launcher.stderrText);
    assert.strictEqual(L.readBalance(dir), `${m[1]}\r\n`);
    assert.ok(!caller.wireText().includes('\xff\xfb'), 'no telnet on a serial line');
    assert.strictEqual(ttySettings(dev), 'True True', 'the rate and the raw mode the BBS set');
  } finally { line.stdin.end(); }
});

const handedOver = (opened) => (dir, com) => [path.join(WIN, 'door32-launch.exe'), `--serial=${com}${opened}`,
  winPath(path.join(dir, 'node2', 'DOOR32.SYS')), winPath(path.join(WIN, 'qvbj.exe')), 'NODE2.CFG'];
for (const [label, com, start] of [
  ['comm type 1 handed over', 'COM7', handedOver('')],
  ['comm type 1, a port the BBS opened for overlapped I/O', 'COM8', handedOver(',overlapped')],
  ['tty:COM6 by name', 'COM6', (dir, c) => [path.join(WIN, 'qvbj.exe'), `--com1=tty:${c}`, 'C:\\DOOR.CFG']],
]) {
  test(`a serial caller under Wine (${label}): a round, the caller hangs up, the balance is written`, { skip: SKIP, timeout: 90000 }, async () => {
    const dir = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
    nodeConfig(dir, 2);
    const { caller, line } = await serialLine(com);
    const door = track(spawn(WINE, start(dir, com), { cwd: dir, env: wineEnv(dir), stdio: ['ignore', 'ignore', 'pipe'] }));
    const balance = await oneRound(caller);
    line.stdin.end();
    const t0 = Date.now();
    assert.deepStrictEqual(await door.done, { code: 0, signal: null }, door.stderrText);
    assert.ok(Date.now() - t0 < 5000, `ended ${Date.now() - t0} ms after the hang-up`);
    assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
  });
}

test('stdio on pipes under Wine: the caller on the door\'s stdin and stdout plays a round, stdin\'s end writes the balance', { skip: SKIP, timeout: 90000 }, async () => {
  const dir = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const door = track(spawn(WINE, [path.join(WIN, 'qvbj.exe'), 'C:\\DOOR.CFG'], {
    cwd: dir, env: wineEnv(dir), stdio: ['pipe', 'pipe', 'pipe'],
  }));
  const caller = new L.Caller();
  caller.sink = (b) => { if (!door.stdin.destroyed) door.stdin.write(b); };
  door.stdout.on('data', (d) => caller.feed(d));
  const balance = await oneRound(caller);
  door.stdin.end();
  assert.deepStrictEqual(await door.done, { code: 0, signal: null }, door.stderrText);
  assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
});

// The console window's close (and Ctrl+Break, logoff, shutdown) as Windows delivers it: a
// thread in the door at the system's control routine (ctrl-event), which calls the door's
// handler; Wine's console in a terminal has no window to close.
for (const event of ['close', 'break', 'logoff']) {
  test(`the console's ${event} event under Wine: the call ends at once with the balance the table showed`, { skip: SKIP, timeout: 90000 }, async () => {
    assert.ok(fs.existsSync(path.join(WIN, 'ctrl-event.exe')), `no ctrl-event.exe in ${WIN}`);
    const dir = L.makeNode({ balance: 100 });
    // A deal whose first round moves the balance: the file tells the old from the new.
    const { launcher, caller, pidFile } = await callIn(dir, 2, { DOORPC_SEED: '7' });
    const balance = await oneRound(caller);
    assert.notStrictEqual(balance, 100, 'the round moved the balance');
    const pid = (await waitForFile(pidFile)).trim();
    const t0 = Date.now();
    const sent = spawnSync(WINE, [path.join(WIN, 'ctrl-event.exe'), pid, event], { env: wineEnv(dir), encoding: 'latin1', timeout: 30000 });
    assert.strictEqual(sent.status, 0, sent.stderr);
    assert.deepStrictEqual(await launcher.done, { code: 0, signal: null }, launcher.stderrText);
    assert.ok(Date.now() - t0 < 5000, `ended ${Date.now() - t0} ms after the event`);
    assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
    assert.doesNotMatch(launcher.stderrText, /qvbj:/);
  });
}
