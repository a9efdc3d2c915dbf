// Calls that end badly: carrier dropped at every kind of wait, SIGTERM and SIGHUP in the
// middle of a round, the idle and time limits (run fast on a sped-up machine clock), and
// escape sequences from the caller that must never reach the sysop's terminal, and account
// files that never open or never end.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const L = require('./lib.js');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');

// Starts a remote door over listen: and brings the caller to `stage`:
// title, warning, bet, hitstand, space. Returns {node, door, caller, balanceAtStage}.
async function callTo(stage, { env = {}, minutes = 60, balance = 100 } = {}) {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400, minutes }), balance });
  const port = await L.freePort();
  // A machine clock faster than the wall's leaves the terminal a tenth (or less) of the time
  // to answer the ANSI query, and the question of its character set too little to answer in:
  // such calls ask nothing after the ANSI answer, and the caller answers the moment the query
  // comes rather than once its screen has drawn it.
  const fast = Number(env.DOORPC_CLOCK_SPEED || 1) > 1;
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, ...(fast ? { DOORPC_CHARSET: 'cp437' } : {}), ...env },
  });
  const caller = new L.Caller({ quickAnswer: fast });
  await caller.connect(port);
  // Even so, a test process held up longer than that (a loaded machine) answers too late, and
  // the door turns the terminal away: that call is ended and another one made. At the clock's
  // own speed the terminal has seconds, and a refusal fails the test.
  const m0 = await caller.expect(fast ? /\x1b\[23;79H|you must set your terminal to ANSI/ : '\x1b[23;79H');
  if (fast && /ANSI/.test(m0[0])) {
    caller.hangUp();
    await door.done;
    return null;
  }
  if (stage === 'title') return { node, door, caller, expected: balance };
  await caller.type(' ');
  await caller.expect('now...');
  if (stage === 'warning') return { node, door, caller, expected: balance };
  await caller.type('Y');
  await caller.expect('(0 to end)');
  if (stage === 'bet') return { node, door, caller, expected: balance };
  await caller.type('7\r');
  let m = await caller.expect(/split your hand|\)tand \?|Press SPACE to continue/);
  if (/split/.test(m[0])) {
    await caller.type('N');
    m = await caller.expect(/\)tand \?|Press SPACE to continue/);
  }
  // The stake is taken when placed; a round that has not been settled keeps it lost.
  if (stage === 'hitstand') {
    if (!/tand/.test(m[0])) {  // a natural settled the round at once: end this call, try again
      caller.hangUp();
      await door.done;
      return null;
    }
    return { node, door, caller, expected: balance - 7 };
  }
  if (/tand/.test(m[0])) {
    await caller.type('S');
    await caller.expect('Press SPACE to continue');
  }
  return { node, door, caller, expected: L.tableBalance(caller) };
}

for (const stage of ['title', 'warning', 'bet', 'hitstand', 'space']) {
  test(`carrier dropped at the ${stage} wait: the door ends and the balance is right`, async (t) => {
    let c = null;
    for (let tries = 0; !c && tries < 5; tries++) c = await callTo(stage);
    if (!c) return t.skip('every deal was a natural');
    const t0 = Date.now();
    c.caller.hangUp();
    const { code } = await c.door.done;
    assert.strictEqual(code, 0);
    assert.ok(Date.now() - t0 < 3000, `ended after ${Date.now() - t0} ms`);
    // Before the warning was taken the balance handler is installed but the balance is
    // unchanged; the account file holds the balance of that moment in every case.
    assert.strictEqual(L.readBalance(c.node), `${c.expected}\r\n`);
  });
}

for (const sig of ['SIGTERM', 'SIGHUP']) {
  test(`${sig} in the middle of a round writes the balance without the stake`, async (t) => {
    let c = null;
    for (let tries = 0; !c && tries < 5; tries++) c = await callTo('hitstand');
    if (!c) return t.skip('every deal was a natural');
    const t0 = Date.now();
    c.door.kill(sig);
    const { code } = await c.door.done;
    assert.strictEqual(code, 0);
    assert.ok(Date.now() - t0 < 5000);
    assert.strictEqual(L.readBalance(c.node), `${c.expected}\r\n`);
  });
}

// A call on a sped-up clock brought to `stage`: the calls whose terminal answered too late
// for the door are left, and another is made.
async function fastCallTo(stage, opts) {
  for (let tries = 0; tries < 8; tries++) {
    const c = await callTo(stage, opts);
    if (c) return c;
  }
  throw new Error(`no call at ${opts.env.DOORPC_CLOCK_SPEED} times the clock's speed got its terminal's answer in time`);
}

// The clock runs fast enough for the limits to come soon, and slowly enough that the caller
// gets from prompt to prompt (a key 15 ms after the last, a screen read every 10 ms) well
// within a limit on a loaded machine: an idle period is 0.6 s here, the caller's minute 3 s.
test('three idle periods end the call (machine clock 100 times faster)', async () => {
  const c = await fastCallTo('bet', { env: { DOORPC_CLOCK_SPEED: '100' } });
  await c.caller.expect('Keyboard input time has expired!', 20000);
  const { code } = await c.door.done;
  assert.strictEqual(code, 0);
  assert.strictEqual(L.readBalance(c.node), '100\r\n');
});

test('the caller\'s time running out ends the call', async () => {
  const c = await fastCallTo('bet', { env: { DOORPC_CLOCK_SPEED: '20' }, minutes: 1 });
  await c.caller.expect('Sorry, your time has expired!', 20000);
  const { code } = await c.door.done;
  assert.strictEqual(code, 0);
});

test('an XOFF never followed by XON holds the door\'s output a few seconds, not for good', async () => {
  const c = await fastCallTo('bet', { env: { DOORPC_CLOCK_SPEED: '20' }, minutes: 1 });
  await c.caller.type('\x13');
  await c.caller.expect('Sorry, your time has expired!', 20000);
  const { code } = await c.door.done;
  assert.strictEqual(code, 0);
  assert.strictEqual(L.readBalance(c.node), '100\r\n');
});

test('the sysop\'s F9 ends a door whose caller sent XOFF, and a key of his ends the hold at once', async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const port = await L.freePort();
  const con = new L.Console(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty' },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  await caller.type('\x13');
  await L.sleep(200);
  const t0 = Date.now();
  con.key('F9');  // ends the door: its closing lines meet the hold
  con.key('F9');  // waits on the keyboard while the hold lasts, and so ends it
  await caller.expect('Returning to : ', 15000);
  const e = await con.exited;
  assert.strictEqual(e.exitCode, 0);
  assert.ok(Date.now() - t0 < 4500, `the door took ${Date.now() - t0} ms to end`);
  assert.strictEqual(L.readBalance(node), '100\r\n');
});

test('escape sequences typed by the caller never reach the sysop\'s terminal', async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const port = await L.freePort();
  const con = new L.Console(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty' },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
  const evil = ['\x1b]52;c;SGVsbG8=\x07', '\x1b]0;owned\x07', '\x1b[?1049l', '\x1bP+q\x1b\\'];
  for (const e of evil) { caller.send(e); await L.sleep(50); caller.send('\b'.repeat(8)); await L.sleep(50); }
  await L.sleep(300);
  // The bytes are drawn as glyphs (ESC shows as an arrow), never passed on as sequences.
  assert.ok(!con.raw.includes('\x1b]'), 'an OSC sequence reached the console');
  assert.ok(!con.raw.includes('\x1bP'), 'a DCS sequence reached the console');
  caller.hangUp();
  const e = await con.exited;
  assert.strictEqual(e.exitCode, 0);
});

// Account files that never open or never end: a FIFO (an open would wait for a writer for
// good), a link to an endless device, and a 500 MB file without a line end. The door refuses
// what is not a regular file, and a SIGTERM ends it at once wherever it is reading.
const badAccounts = {
  'a FIFO': (f) => execFileSync('mkfifo', [f]),
  'a link to /dev/zero': (f) => fs.symlinkSync('/dev/zero', f),
  'a 500 MB file without a line end': (f) => { fs.writeFileSync(f, ''); fs.truncateSync(f, 500 * 1024 * 1024); },
};
for (const [what, make] of Object.entries(badAccounts)) {
  test(`an account file that is ${what}: SIGTERM ends the door at once`, async (t) => {
    const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
    t.after(() => fs.rmSync(node, { recursive: true, force: true }));
    const account = L.accountPath(node);
    fs.unlinkSync(account);
    make(account);
    const port = await L.freePort();
    const door = L.startHeadless(['C:\\DOOR.CFG'], {
      cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}` },
    });
    const caller = new L.Caller();
    await caller.connect(port);
    await caller.expect('\x1b[23;79H');
    await caller.type(' ');  // the account is read now
    await L.sleep(150);
    const t0 = Date.now();
    door.kill('SIGTERM');
    const { code } = await door.done;
    assert.strictEqual(code, 0);
    assert.ok(Date.now() - t0 < 2000, `ended after ${Date.now() - t0} ms`);
    // Nothing was read from it, so nothing was written back over it.
    assert.ok(!fs.lstatSync(account).isFile() || fs.statSync(account).size === 500 * 1024 * 1024);
    caller.hangUp();
  });
}

test('an account file that is a FIFO is refused: the door goes on and ends by itself', async (t) => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  t.after(() => fs.rmSync(node, { recursive: true, force: true }));
  const account = L.accountPath(node);
  fs.unlinkSync(account);
  execFileSync('mkfifo', [account]);
  const port = await L.freePort();
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}` },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('TIME BANK account is EMPTY!', 5000);
  const { code } = await door.done;
  assert.strictEqual(code, 0);
  assert.ok(fs.lstatSync(account).isFIFO());
  caller.hangUp();
});

// A FIFO named as the sysop log (no reader on it): the log is skipped as a file that cannot
// be written, the call goes on past the point it is first written, and SIGTERM ends it at
// once with the balance written and the account free for the caller's next call.
test('a FIFO as the sysop log freezes nothing: the call plays on, SIGTERM ends it', async (t) => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  t.after(() => fs.rmSync(node, { recursive: true, force: true }));
  fs.appendFileSync(`${node}/DOOR.CFG`, 'C:\\QVBJ.LOG\r\n');
  execFileSync('mkfifo', [`${node}/QVBJ.LOG`]);
  let balance = 100;  // as the table last showed it
  const run = async (sig) => {
    const port = await L.freePort();
    const door = L.startHeadless(['C:\\DOOR.CFG'], { cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}` } });
    const caller = new L.Caller();
    await caller.connect(port);
    await caller.expect('\x1b[23;79H');
    await caller.type(' ');
    await caller.expect('now...', 5000);
    await caller.type('Y');
    await caller.expect('(0 to end)', 5000);
    await caller.type('3\r');
    await caller.expect(/split your hand|\)tand \?|Press SPACE to continue/, 5000);
    // The stake left the balance when it was placed; a natural settled the round at once.
    balance = L.tableBalance(caller);
    if (!sig) { caller.hangUp(); return door.done; }
    const t0 = Date.now();
    door.kill(sig);
    const r = await door.done;
    assert.ok(Date.now() - t0 < 2000, `ended after ${Date.now() - t0} ms`);
    caller.hangUp();
    return r;
  };
  assert.strictEqual((await run('SIGTERM')).code, 0);
  const first = balance;
  assert.strictEqual(L.readBalance(node), `${first}\r\n`);
  // The account was let go: the next call plays from the balance written.
  assert.strictEqual((await run(null)).code, 0);
  assert.ok(balance !== first, 'no stake was taken in the second call');
  assert.strictEqual(L.readBalance(node), `${balance}\r\n`);
  assert.ok(fs.lstatSync(`${node}/QVBJ.LOG`).isFIFO());
});
