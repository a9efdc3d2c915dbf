// The caller's link on every kind of connection a BBS hands a door: an outgoing TCP
// connection, a telnet call accepted by the door, the door's stdio on a pseudo-terminal, an
// inherited socket and a serial device (a pty pair). Each carries a whole short game; on the
// ones that can, the caller hanging up ends the door with the balance written.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const { spawn } = require('node:child_process');
const L = require('./lib.js');

// The title and the pauses take less time on a faster machine clock.
const { FAST } = L;

function nodeWithCaller(baud = 38400) {
  return L.makeNode({ dropLines: L.doorSys({ baud }), balance: 100 });
}

// Lets the caller talk over a connected socket; `shim` (telnet) sits between when given.
function attach(caller, sock, shim = null) {
  sock.setNoDelay(true);
  sock.on('error', () => {});
  const write = (b) => { if (!sock.destroyed) sock.write(b); };
  if (shim) {
    const t = new L.TelnetShim(write, (b) => caller.feed(b));
    sock.on('data', (d) => t.raw(d));
    caller.telnet = t;
  } else sock.on('data', (d) => caller.feed(d));
  caller.sink = write;
  caller.sock = sock;
}

// Title key, the warning, bet 0: the door thanks the caller and ends. With `enter` CR LF the
// title is passed with Enter too: a second key there would answer the warning ("Any other key
// will exit!"), so the door must take CR LF as one key.
async function shortGame(caller, enter = '\r') {
  await caller.expect('\x1b[23;79H');
  await caller.type(enter === '\r' ? ' ' : enter);
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  await caller.type(`0${enter}`);
  await caller.expect('Thank you for playing!');
  const m = await caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/);
  return Number(m[1]);
}

const { oneRound } = L;

// The caller hangs up: the door ends with exit code 0 and the balance on file within 3 s.
async function hangUpEnds(node, hangUp, exited, balance) {
  const t0 = Date.now();
  hangUp();
  const code = await exited;
  assert.strictEqual(code, 0);
  assert.ok(Date.now() - t0 < 3000, `ended after ${Date.now() - t0} ms`);
  assert.strictEqual(L.readBalance(node), `${balance}\r\n`);
}

// The door connects out to a caller the test listens for.
async function tcpCall(env = {}) {
  const node = nodeWithCaller();
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const accepted = new Promise((r) => server.once('connection', r));
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: `tcp:127.0.0.1:${server.address().port}`, ...env },
  });
  const caller = new L.Caller();
  attach(caller, await accepted);
  server.close();
  return { node, door, caller };
}

for (const [label, env] of [['tcp:', {}], ['tcp: through the FOSSIL,', { DOORPC_FOSSIL: '1' }]]) {
  test(`${label} the door calls out and a whole game runs`, async () => {
    const { node, door, caller } = await tcpCall(env);
    const balance = await shortGame(caller);
    const { code, signal } = await door.done;
    assert.deepStrictEqual({ code, signal }, { code: 0, signal: null }, door.stderrText);
    assert.strictEqual(balance, 100);
    assert.strictEqual(L.readBalance(node), '100\r\n');
  });
}

async function telnetCall() {
  const node = nodeWithCaller();
  const port = await L.freePort();
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port},telnet` },
  });
  const caller = new L.Caller();
  await caller.connect(port);  // connects; the shim replaces its plain wiring
  caller.sock.removeAllListeners('data');
  attach(caller, caller.sock, true);
  return { node, door, caller };
}

for (const [name, enter] of [['CR LF', '\r\n'], ['CR NUL', '\r\0']]) {
  test(`listen:,telnet: the door negotiates, Enter as ${name} is one CR, a whole game runs`, async () => {
    const { node, door, caller } = await telnetCall();
    const balance = await shortGame(caller, enter);
    const { code } = await door.done;
    assert.strictEqual(code, 0, door.stderrText);
    assert.strictEqual(balance, 100);
    assert.strictEqual(L.readBalance(node), '100\r\n');
    // The door asked the client to go binary both ways, to suppress go-ahead and to let it echo.
    const asked = caller.telnet.commands.map((c) => c.join(' '));
    for (const want of ['251 0', '253 0', '251 3', '251 1']) assert.ok(asked.includes(want), `asked ${asked}`);
  });
}

test('listen:,telnet: a round, then the caller hangs up: exit 0, balance written', async () => {
  const { node, door, caller } = await telnetCall();
  const balance = await oneRound(caller, '\r\n');
  await hangUpEnds(node, () => caller.hangUp(), door.done.then((e) => e.code), balance);
});

// The door on stdio of a pseudo-terminal whose other side is the caller.
function ptyCall() {
  const node = nodeWithCaller(19200);
  const door = L.startOnPty(['C:\\DOOR.CFG'], { cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node } });
  const caller = new L.Caller();
  door.onData((d) => caller.feed(d));
  caller.sink = (b) => door.write(b.toString('latin1'));
  return { node, door, caller };
}

test('stdio on a pseudo-terminal: raw, no echo by the terminal driver, a whole game runs', async () => {
  const { node, door, caller } = ptyCall();
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  // The door echoes what is typed at the bet prompt; a terminal driver still echoing would
  // show the letter a second time.
  await caller.type('q');
  await L.sleep(300);
  const shown = caller.wireText().slice(caller.mark);
  assert.strictEqual(shown.split('q').length - 1, 1, JSON.stringify(shown));
  // CR reaches the door as CR: the bet line ends.
  await caller.type('0\r');
  await caller.expect('Thank you for playing!');
  const e = await door.exited;
  assert.strictEqual(e.exitCode, 0);
  assert.strictEqual(L.readBalance(node), '100\r\n');
});

// An inherited socket as fd 3, as some BBS packages hand over the call.
test('fd:3: an inherited socket carries a whole game', async () => {
  const node = nodeWithCaller();
  const server = net.createServer({ pauseOnConnect: true });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const accepted = new Promise((r) => server.once('connection', r));
  const ours = net.connect(server.address().port, '127.0.0.1');
  const theirs = await accepted;
  server.close();
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: 'fd:3' }, stdio: ['ignore', 'ignore', 'pipe', theirs],
  });
  theirs.destroy();  // the door holds the call now
  const caller = new L.Caller();
  attach(caller, ours);
  const balance = await shortGame(caller);
  const { code } = await door.done;
  assert.strictEqual(code, 0, door.stderrText);
  assert.strictEqual(balance, 100);
  assert.strictEqual(L.readBalance(node), '100\r\n');
});

// A serial device: the slave side of a pty pair (L.PTY_PAIR).
async function ttyCall() {
  const node = nodeWithCaller(9600);
  const line = spawn('python3', ['-c', L.PTY_PAIR], { stdio: ['pipe', 'pipe', 'inherit'] });
  let head = Buffer.alloc(0);
  let caller = null;
  const named = new Promise((resolve) => {
    line.stdout.on('data', (d) => {
      if (caller) return caller.feed(d);
      head = Buffer.concat([head, d]);
      const nl = head.indexOf('\n');
      if (nl >= 0) {
        caller = new L.Caller();
        resolve(head.slice(0, nl).toString());
        if (head.length > nl + 1) caller.feed(head.slice(nl + 1));
      }
    });
  });
  const dev = await named;
  assert.match(dev, /^\/dev\/pts\/\d+$/);
  caller.sink = (b) => line.stdin.write(b);
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: `tty:${dev}` }, stdio: ['ignore', 'ignore', 'pipe'],
  });
  return { node, door, caller, line };
}

test('tty: a pty pair as the serial device carries a whole game', async () => {
  const { node, door, caller, line } = await ttyCall();
  try {
    const balance = await shortGame(caller);
    const { code } = await door.done;
    assert.strictEqual(code, 0, door.stderrText);
    assert.strictEqual(balance, 100);
    assert.strictEqual(L.readBalance(node), '100\r\n');
  } finally { line.stdin.end(); }
});

test('tty: a round, then the line is closed: exit 0, balance written', async () => {
  const { node, door, caller, line } = await ttyCall();
  const balance = await oneRound(caller);
  await hangUpEnds(node, () => line.stdin.end(), door.done.then((e) => e.code), balance);
});

// 3000 bytes typed ahead at the bet prompt (a digit and a backspace, over and over, then
// 0 and Enter): every key is taken at once, none is lost, and the door ends the game within
// a second of the burst. More than its receive ring holds waits in the kernel meanwhile.
const TYPEAHEAD = '1\b'.repeat(1499) + '0\r';
async function typeahead(caller) {
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  const t0 = Date.now();
  caller.send(TYPEAHEAD);
  await caller.expect('Thank you for playing!', 5000);
  return Date.now() - t0;
}

for (const [label, env] of [['tcp:', {}], ['tcp: through the FOSSIL,', { DOORPC_FOSSIL: '1' }]]) {
  test(`${label} 3000 bytes of typeahead are answered within a second, nothing lost`, async () => {
    const { node, door, caller } = await tcpCall(env);
    const ms = await typeahead(caller);
    assert.ok(ms < 1000, `answered after ${ms} ms`);
    assert.strictEqual((caller.wireText().match(/1\x08 \x08/g) || []).length, 1499, 'every digit echoed and erased');
    const { code } = await door.done;
    assert.strictEqual(code, 0, door.stderrText);
    assert.strictEqual(L.readBalance(node), '100\r\n');
  });
}

test('stdio on a pseudo-terminal: 3000 bytes of typeahead are answered within a second', async () => {
  const { door, caller } = ptyCall();
  const ms = await typeahead(caller);
  assert.ok(ms < 1000, `answered after ${ms} ms`);
  assert.strictEqual((caller.wireText().match(/1\x08 \x08/g) || []).length, 1499, 'every digit echoed and erased');
  const { exitCode } = await door.exited;
  assert.strictEqual(exitCode, 0);
});
