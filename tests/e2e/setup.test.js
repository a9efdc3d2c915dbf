// The sysop's set-up: a call configured only through command-line options as a BBS launcher
// starts it, the sysop log of a whole game, and the wait of a listening port.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawn } = require('node:child_process');
const L = require('./lib.js');

// Plays one round at the bet prompt: stakes `bet`, stands, continues at the pause.
async function playRound(caller, bet) {
  await caller.expect('(0 to end)');
  await caller.type(`${bet}\r`);
  await L.standThrough(caller);
}

test('a connect-back call configured only by options, with no PATH, HOME or SHELL', async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const caller = new L.Caller();
  // The BBS listens; the door connects back to it.
  const server = net.createServer();
  const accepted = new Promise((r) => server.once('connection', r));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  // As a launcher starts it: placeholders filled in the arguments, only the variables the
  // sysop listed (none here), the door's folder as the working directory.
  const door = spawn(L.BINARY, [`--com1=tcp:127.0.0.1:${port}`, `--drive-c=${node}`, '--console=none', 'C:\\DOOR.CFG'],
    { cwd: node, env: {}, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  door.stderr.on('data', (d) => { stderr += d.toString('latin1'); });
  const done = new Promise((r) => door.on('close', (code) => r(code)));
  const sock = await accepted;
  sock.setNoDelay(true);
  sock.on('data', (d) => caller.feed(d));
  caller.sink = (b) => { if (!sock.destroyed) sock.write(b); };
  try {
    await caller.expect('\x1b[23;79H');
    await caller.type(' ');
    await caller.expect('now...');
    await caller.type('y');
    await playRound(caller, 5);
    await caller.expect('(0 to end)');
    await caller.type('0\r');
    const m = await caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/);
    assert.strictEqual(await done, 0, stderr);
    assert.strictEqual(L.readBalance(node), `${m[1]}\r\n`);
    assert.strictEqual(stderr, '');
  } finally {
    door.kill('SIGKILL');
    sock.destroy();
    server.close();
  }
});

test('the sysop log of a whole game, and the listening port\'s wait on the console', async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400, minutes: 60 }), balance: 100 });
  fs.mkdirSync(path.join(node, 'logs'));
  fs.appendFileSync(path.join(node, 'DOOR.CFG'), 'C:\\LOGS\\QVBJ.LOG\r\n');
  const port = await L.freePort();
  const con = new L.Console([`--com1=listen:127.0.0.1:${port}`, `--drive-c=${node}`, 'C:\\DOOR.CFG'], { cwd: node });
  await con.waitFor(`qvbj: COM1 waiting for a call on 127.0.0.1:${port}; F9 or Ctrl+C stops waiting`);
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');
  await con.waitFor('QV Zuzuv Ezuz Ver 1.0');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('y');
  await caller.expect('(0 to end)');
  con.key('F7');
  await con.waitFor('Time Left:  65');
  con.key('F6');
  await con.waitFor('Time Left:  60');
  con.key('F10');
  await caller.waitFor(' Chat Mode ');
  con.key('Esc');
  await caller.expect('(0 to end)');
  await caller.type('10\r');
  await L.standThrough(caller);
  await playRound(caller, 3);
  await caller.expect('(0 to end)');
  await caller.type('0\r');
  const m = await caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/);
  const e = await con.exited;
  assert.strictEqual(e.exitCode, 0);

  const log = fs.readFileSync(path.join(node, 'logs', 'QVBJ.LOG'), 'latin1');
  const lines = log.split('\n');
  assert.strictEqual(lines.pop(), '', 'every line ends');
  const stamp = /^([+:*!]) \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d QVBJ  node 1 John Smith: (.*)$/;
  const events = lines.map((l) => {
    const x = stamp.exec(l);
    assert.ok(x, `not a log line: ${JSON.stringify(l)}`);
    return `${x[1]} ${x[3]}`;
  });
  assert.strictEqual(events[0], '+ call started (remote): balance 100 minutes, 60 minutes left');
  assert.deepStrictEqual(events.slice(1, 5), [
    '* sysop gave 5 minutes: 65 minutes left',
    '* sysop took 5 minutes: 60 minutes left',
    '* sysop chat',
    '* sysop chat ended',
  ]);
  // Each round: its stake, its result and the balance after it, adding up.
  let balance = 100;
  const rounds = events.slice(5, 7);
  [10, 3].forEach((stake, i) => {
    const r = /^: round (\d): stake (\d+)(?: on each of two hands)?, result ([+-]\d+), balance (\d+)$/.exec(rounds[i]);
    assert.ok(r, rounds[i]);
    assert.strictEqual(Number(r[1]), i + 1);
    assert.strictEqual(Number(r[2]), stake);
    balance += Number(r[3]);
    assert.strictEqual(Number(r[4]), balance);
  });
  assert.strictEqual(String(balance), m[1]);
  assert.deepStrictEqual(events.slice(7), [
    '+ call ended: the caller left the table',
    `+ balance of ${balance} minutes written to C:\\BANK\\17.dat`,
  ]);
});

for (const [how, keys] of [['F9', L.KEYS.F9], ['Ctrl+C', '\x03']]) {
  test(`${how} ends a listening port's wait with exit code 0`, async () => {
    const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
    const port = await L.freePort();
    const con = new L.Console([`--com1=listen:127.0.0.1:${port}`, `--drive-c=${node}`, 'C:\\DOOR.CFG'],
      { cwd: node, linger: true });
    await con.waitFor(`waiting for a call on 127.0.0.1:${port}`);
    con.type(keys);
    await con.waitFor(`qvbj: stopped waiting for a call on 127.0.0.1:${port}; no call was taken`);
    const e = await con.exited;
    assert.strictEqual(e.exitCode, 0);
    assert.strictEqual(L.readBalance(node), '100\r\n');
    // The port is closed again.
    await assert.rejects(new Promise((res, rej) => {
      const s = net.connect({ host: '127.0.0.1', port }, () => { s.destroy(); res(); });
      s.once('error', rej);
    }));
  });
}

test('an 80 x 24 console is told once that the status bar is cut', async () => {
  const pty = require('@lydell/node-pty');
  const node = L.makeNode({ balance: 100 });
  const screen = new L.Screen(24);
  const proc = pty.spawn(L.BINARY, [`--drive-c=${node}`, 'C:\\DOOR.CFG', 'LOCAL'], {
    name: 'xterm-256color', cols: 80, rows: 24, cwd: node,
    env: { ...process.env, TERM: 'xterm-256color', LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' },
  });
  proc.onData((d) => screen.write(d));
  const exited = new Promise((r) => proc.onExit((e) => r(e)));
  try {
    await screen.waitFor('Please enter your name:');
    proc.write('John Smith\r');
    await screen.waitFor('The console needs 80 x 25; this terminal is 80 x 24, so the status bar is cut.');
    assert.match(screen.row(24), /The console needs 80 x 25/);
    // At 80 x 25 the whole bar shows, and the notice is gone.
    proc.resize(80, 25);
    screen.term.resize(80, 25);
    await screen.waitFor(/Time Left: +60/);
    assert.match(screen.row(24), /^ John Smith/);
    assert.ok(!screen.text().includes('The console needs'));
    proc.write(L.KEYS.F9);
    assert.strictEqual((await exited).exitCode, 0);
  } finally {
    proc.kill('SIGKILL');
  }
});
