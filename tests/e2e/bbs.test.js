// The door as today's BBS packages run it: started by a door launcher (arguments with the
// node filled in, only the listed environment variables, the door's folder as working
// directory, SIGHUP when the caller hangs up) with DOOR.SYS, DOOR32.SYS (socket handed over,
// the caller on a pseudo-terminal, comm type 0 for a connected caller), DORINFO2.DEF and a
// CALLINFO.BBS with rate code 6 named on line 2; a start-up failure on the caller's pty; and
// the same screen on a BBS terminal and on an ordinary one.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const L = require('./lib.js');

const NODE = 2;

// DOOR32.SYS as a package writes it; `eol` '\n' as Linux packages do.
function door32Sys({ type = 2, handle = -1, rate = 38400, minutes = '60', emulation = 1, eol = '\n' } = {}) {
  const l = [String(type), String(handle), String(rate), 'Lantern Cove BBS 1.0', '17', 'John Smith', 'Johnny', '20',
    String(minutes), String(emulation), String(NODE)];
  return Buffer.from(l.map((x) => x + eol).join(''), 'latin1');
}

// The door's folder (a copy of the demo, drive C:) with node 2's drop file in node2/ and a
// door configuration NODE2.CFG whose line 2 is `line2`.
function doorFolder(type, files, line2) {
  const dir = L.makeNode({ balance: 100 });
  fs.mkdirSync(path.join(dir, 'node2'));
  for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(dir, 'node2', name), data);
  fs.writeFileSync(path.join(dir, `NODE${NODE}.CFG`), [type, line2, 'Lantern Cove BBS', 'Ada Marlowe', '0', ''].join('\r\n'));
  return dir;
}

// The launcher's door entry: the configuration of the node, drive C: and a faster clock listed.
function launch(dir, opts = {}) {
  return L.launchDoor({
    args: ['NODE{node}.CFG'], values: { node: NODE }, cwd: dir,
    env: { DOORPC_DRIVE_C: dir, DOORPC_CLOCK_SPEED: '10', ...(opts.env || {}) }, ...opts,
  });
}

// The caller on the pseudo-terminal the launcher made.
function callerOnPty(door, opts = {}) {
  const caller = new L.Caller(opts);
  door.onData((d) => caller.feed(Buffer.from(d)));
  caller.sink = (b) => door.write(Buffer.from(b));
  return caller;
}

const { oneRound } = L;

// The launcher's SIGHUP: exit 0 within 3 s, the balance on file.
async function hangUpEnds(door, dir, balance) {
  const t0 = Date.now();
  door.hangUp();
  const e = await door.exited;
  assert.strictEqual(e.code, 0);
  assert.ok(Date.now() - t0 < 3000, `ended after ${Date.now() - t0} ms`);
  assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
}

test('pty launcher, DOOR.SYS named on line 2: a round, SIGHUP ends it with the balance written', async () => {
  const dir = doorFolder('GAP', { 'door.sys': Buffer.from(L.doorSys({ baud: 38400 }).map((l) => l + '\r\n').join(''), 'latin1') },
    '/node2/door.sys');
  const door = launch(dir, { onPty: true });
  const caller = callerOnPty(door);
  const balance = await oneRound(caller);
  await hangUpEnds(door, dir, balance);
});

test('pty launcher, DOOR32.SYS comm type 2 with handle -1: the caller on the pty plays a round', async () => {
  const dir = doorFolder('DOOR32', { 'door32.sys': door32Sys({ type: 2, handle: -1 }) }, '/node2/door32.sys');
  const door = launch(dir, { onPty: true });
  const caller = callerOnPty(door);
  const balance = await oneRound(caller);
  await hangUpEnds(door, dir, balance);
});

test('pty launcher, DOOR32.SYS comm type 0 and minutes in seconds for a connected caller: a round', async () => {
  // "Local" with a rate, as written for a remote caller: the caller on the line decides.
  const dir = doorFolder('DOOR32', { 'DOOR32.SYS': door32Sys({ type: 0, handle: 0, rate: 38400, minutes: 2640, eol: '\r\n' }) },
    'C:\\NODE2\\DOOR32.SYS');
  const door = launch(dir, { onPty: true });
  const caller = callerOnPty(door);
  const balance = await oneRound(caller);
  await hangUpEnds(door, dir, balance);
});

test('DOOR32.SYS hands over the socket as descriptor 9: telnet stripped, nothing negotiated by the door, a round', async () => {
  const server = net.createServer({ pauseOnConnect: true });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const accepted = new Promise((r) => server.once('connection', r));
  const ours = net.connect(server.address().port, '127.0.0.1');
  const theirs = await accepted;
  server.close();
  const dir = doorFolder('DOOR32', { 'door32.sys': door32Sys({ type: 2, handle: 9, rate: 115200 }) }, '/node2/door32.sys');
  // Descriptor 9 is the call; stdin and stdout are /dev/null, as a daemon's are.
  const stdio = ['ignore', 'ignore', 'pipe', 'ignore', 'ignore', 'ignore', 'ignore', 'ignore', 'ignore', theirs];
  const door = launch(dir, { stdio });
  theirs.destroy();  // the door holds the call now
  const caller = new L.Caller();
  ours.setNoDelay(true);
  ours.on('error', () => {});
  const write = (b) => { if (!ours.destroyed) ours.write(b); };
  const shim = new L.TelnetShim(write, (b) => caller.feed(b));
  ours.on('data', (d) => shim.raw(d));
  caller.sink = write;
  // What a client still sends after the BBS's negotiation, then Enter as CR LF.
  write(Buffer.from([255, 251, 31, 255, 253, 0]));
  const balance = await oneRound(caller);
  // Only the answer to the client's WILL NAWS (DONT): no request of the door's own, and
  // none for DO BINARY, which the BBS had already agreed.
  assert.deepStrictEqual(shim.commands, [[254, 31]], 'the door negotiated on a connection the BBS had set up');
  ours.destroy();
  await hangUpEnds(door, dir, balance);
  assert.doesNotMatch(door.stderrText, /qvbj:/);
});

test('DORINFO2.DEF named on line 2 on node 2: a round on the pty', async () => {
  const l = ['LANTERN COVE BBS', 'ADA', 'MARLOWE', 'COM1', '38400 BAUD,N,8,1', '0', 'John', 'Smith', 'Springfield', '1', '20',
    '60', '-1'];
  const dir = doorFolder('RBBS', { 'DORINFO2.DEF': Buffer.from(l.map((x) => x + '\r\n').join(''), 'latin1') },
    'C:\\NODE2\\DORINFO2.DEF');
  const door = launch(dir, { onPty: true });
  const caller = callerOnPty(door);
  const balance = await oneRound(caller);
  await hangUpEnds(door, dir, balance);
});

test('CALLINFO.BBS rate code 6: a remote call at 38400 on the status bar, a round', async () => {
  const files = L.dropFiles('WC', { port: 1, rate: 9600 });
  const lines = files['CALLINFO.BBS'].toString('latin1').split('\r\n');
  lines[1] = '6';
  const dir = doorFolder('WC', { 'CALLINFO.BBS': Buffer.from(lines.join('\r\n'), 'latin1') }, 'C:\\NODE2\\CALLINFO.BBS');
  const port = await L.freePort();
  const con = new L.Console([`NODE${NODE}.CFG`], {
    cwd: dir, env: { DOORPC_DRIVE_C: dir, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty', ...L.FAST },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  const balance = await oneRound(caller);
  await con.waitFor('(38400)');
  caller.hangUp();
  assert.strictEqual((await con.exited).exitCode, 0);
  assert.strictEqual(L.readBalance(dir), `${balance}\r\n`);
});

test('a start-up failure on the caller\'s pty arrives in code page 437 (byte 254)', async () => {
  const dir = doorFolder('DOOR32', {}, '/node2/door32.sys');
  const door = launch(dir, { onPty: true });
  let got = Buffer.alloc(0);
  door.onData((d) => { got = Buffer.concat([got, Buffer.from(d)]); });
  const e = await door.exited;
  await L.sleep(100);
  assert.strictEqual(e.code, 1);
  const text = got.toString('latin1');
  assert.ok(text.includes('\xfe ERROR: /NODE2/DOOR32.SYS not found!\x07\x07\r\n'), JSON.stringify(text));
  assert.ok(!got.includes(Buffer.from([0xe2, 0x96, 0xa0])), 'the marker arrived as UTF-8');
});

test('the caller\'s screen is the same on a BBS terminal and an ordinary one: title, a round, chat', async () => {
  const dir = doorFolder('GAP', { 'DOOR.SYS': Buffer.from(L.doorSys({ baud: 38400 }).map((l) => l + '\r\n').join(''), 'latin1') },
    'C:\\NODE2');
  const port = await L.freePort();
  const con = new L.Console([`NODE${NODE}.CFG`], {
    cwd: dir, env: { DOORPC_DRIVE_C: dir, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty', ...L.FAST },
  });
  const caller = new L.Caller();
  const ordinary = new L.Caller({ ordinary: true, answerAnsi: false });
  await caller.connect(port);
  caller.sock.on('data', (d) => ordinary.feed(d));
  const same = async (when) => {
    await caller.pending;
    await ordinary.pending;
    await L.sleep(50);
    await caller.pending;
    await ordinary.pending;
    assert.strictEqual(ordinary.text(), caller.text(), `after ${when}`);
    assert.deepStrictEqual(ordinary.cursor(), caller.cursor(), `cursor after ${when}`);
  };
  await caller.expect('\x1b[23;79H');
  await same('the title');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  await same('the welcome');
  await caller.type('5\r');
  await L.standThrough(caller);
  await caller.expect('(0 to end)');
  await same('a round');
  con.key('F10');
  await caller.expect(' Chat Mode ');
  con.type('Hello caller');
  await caller.expect('Hello caller');
  await same('chat opened');
  con.key('Esc');
  await caller.expect('\x1b[2J\x1b[H');
  await caller.expect('(0 to end)');
  await L.sleep(300);
  await same('chat');
  assert.match(caller.text(), /\(0 to end\)/);
  caller.hangUp();
  assert.strictEqual((await con.exited).exitCode, 0);
});

// The sysop's reports (the bank's host paths among them) never reach the caller, also when
// stderr is the caller's line: a pty launcher puts the caller on 0, 1 and 2, an inetd-style
// one the caller's socket. The caller's own texts are as ever; the sysop log has the report.
const INETD = `
import os, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
for fd in (0, 1, 2): os.dup2(s.fileno(), fd)
s.close()
os.execv(sys.argv[2], sys.argv[2:])
`;
for (const how of ['pty', 'socket']) {
  test(`stderr on the caller's ${how}: the missing account's report stays off the caller's screen`, async (t) => {
    const dir = doorFolder('GAP', { 'DOOR.SYS': Buffer.from(L.doorSys({ baud: 38400 }).map((l) => l + '\r\n').join(''), 'latin1') },
      'C:\\NODE2');
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    fs.appendFileSync(path.join(dir, `NODE${NODE}.CFG`), 'C:\\QVBJ.LOG\r\n');
    fs.unlinkSync(L.accountPath(dir));
    let door, caller;
    if (how === 'pty') {
      door = launch(dir, { onPty: true });
      caller = callerOnPty(door);
    } else {
      const server = net.createServer();
      await new Promise((r) => server.listen(0, '127.0.0.1', r));
      const accepted = new Promise((r) => server.once('connection', r));
      door = L.launchDoor({
        args: ['-c', INETD, String(server.address().port), L.BINARY, `NODE${NODE}.CFG`], cwd: dir,
        env: { DOORPC_DRIVE_C: dir, DOORPC_CLOCK_SPEED: '10' }, stdio: 'ignore', file: '/usr/bin/python3',
      });
      const sock = await accepted;
      server.close();
      caller = new L.Caller();
      sock.on('error', () => {});
      sock.on('data', (d) => caller.feed(d));
      caller.sink = (b) => { if (!sock.destroyed) sock.write(b); };
    }
    await caller.expect('\x1b[23;79H');
    await caller.type(' ');
    await caller.expect('TIME BANK account is EMPTY!');
    const e = await door.exited;
    assert.strictEqual(e.code, 0);
    const wire = caller.wireText();
    assert.ok(!wire.includes('is missing'), 'the report reached the caller');
    assert.ok(!wire.includes(dir), 'a host path reached the caller');
    assert.match(fs.readFileSync(path.join(dir, 'QVBJ.LOG'), 'latin1'), /! .*the account file of John Smith is missing/);
  });
}

// A launcher started on the sysop's terminal that hands the caller's socket over: once COM1
// has moved onto the socket, the terminal is no longer the caller's, and the automatic
// console shows the door there: the status bar, the caller's game, the sysop's keys.
const HAND_OVER = `
import os, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
os.dup2(s.fileno(), 9)
os.set_inheritable(9, True)
s.close()
os.execv(sys.argv[2], sys.argv[2:])
`;
test('DOOR32.SYS hands the socket over to a door started on a terminal: --console=auto shows the console there', async (t) => {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const accepted = new Promise((r) => server.once('connection', r));
  const dir = doorFolder('DOOR32', { 'door32.sys': door32Sys({ type: 2, handle: 9, rate: 115200 }) }, '/node2/door32.sys');
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const con = new L.Console(['--console=auto', `NODE${NODE}.CFG`], {
    cwd: dir, env: { DOORPC_DRIVE_C: dir, DOORPC_CLOCK_SPEED: '10' },
    command: ['python3', ['-c', HAND_OVER, String(server.address().port), L.BINARY, '--console=auto', `NODE${NODE}.CFG`]],
  });
  const sock = await accepted;
  server.close();
  const caller = new L.Caller();
  sock.on('error', () => {});
  const write = (b) => { if (!sock.destroyed) sock.write(b); };
  const shim = new L.TelnetShim(write, (b) => caller.feed(b));
  sock.on('data', (d) => shim.raw(d));
  caller.sink = write;
  await caller.expect('\x1b[23;79H');
  await con.waitFor('(115200)');
  assert.match(con.row(24), /^ John Smith/);
  await con.waitFor('take a seat at the table');
  assert.ok(!caller.wireText().includes('[HOME] For Help'), 'the status bar reached the caller');
  await caller.type(' ');
  await caller.expect('now...');
  await con.waitFor('now...');
  con.key('F9');  // the sysop's key, from the terminal that started the door
  await caller.expect('Returning to : ');
  assert.strictEqual((await con.exited).exitCode, 0);
  assert.strictEqual(L.readBalance(dir), '100\r\n');
  sock.destroy();
});
