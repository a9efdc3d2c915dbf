// The caller's terminal as callers really reach the door: keys typed ahead while the door
// asks for ANSI, a BBS that relays a telnet client's bytes unchanged on a pseudo-terminal,
// and a plain UTF-8 terminal beside a code page 437 BBS terminal, cell for cell.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const L = require('./lib.js');

const { FAST } = L;
const ANSI_QUERY = '\x1b[6n\b \b\b \b\b \b\b \b';
const PROBE = '\x1b[6n\xe2\xa0\xa0\x1b[6n';  // as bytes, one char each

function nodeWithCaller(balance = 100) {
  return L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance });
}

// Keys the caller typed ahead reach the door with or before the terminal's answer to the
// ANSI query (the Enter after a BBS menu's hotkey); an ANSI terminal is let in all the same.
for (const [when, early] of [['right after connecting', true], ['just before the terminal\'s answer', false]]) {
  test(`listen: a key typed ${when} does not turn an ANSI terminal away`, async () => {
    const node = nodeWithCaller();
    const port = await L.freePort();
    const door = L.startHeadless(['C:\\DOOR.CFG'], {
      cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}` },
    });
    const caller = new L.Caller();
    await caller.connect(port);
    if (early) caller.sock.write('\r');
    else {
      const answer = caller.sink;
      let first = true;
      caller.sink = (b) => {
        if (first) answer(Buffer.from('\r'));
        first = false;
        answer(b);
      };
    }
    await caller.expect('\x1b[23;79H');
    assert.ok(!caller.wireText().includes('you must set your terminal to ANSI'), caller.wireText());
    caller.hangUp();
    assert.strictEqual((await door.done).code, 0, door.stderrText);
  });
}

// A BBS that negotiated telnet itself and relays the client's bytes unchanged to the door's
// pseudo-terminal: Enter arrives as CR NUL (or CR LF) and is one key, with or without
// ,telnet=passive, which decodes the stream and asks the client nothing.
for (const [com1, enter] of [['stdio', '\r\0'], ['stdio', '\r\n'], ['stdio,telnet=passive', '\r\0']]) {
  test(`pty relay (${com1}): Enter as ${JSON.stringify(enter)} passes the title as one key`, async () => {
    const node = nodeWithCaller();
    const door = L.startOnPty(['C:\\DOOR.CFG'], { cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: com1 } });
    const caller = new L.Caller();
    door.onData((d) => caller.feed(d));
    caller.sink = (b) => door.write(b.toString('latin1'));
    await caller.expect('\x1b[23;79H');
    await caller.type(enter);
    await caller.expect('now...');
    await L.sleep(200);
    assert.ok(!caller.wireText().includes('Thank you for playing'), 'the Enter answered the warning too');
    await caller.type('Y');
    await caller.expect('(0 to end)');
    await caller.type(`0${enter}`);
    await caller.expect('Thank you for playing!');
    assert.strictEqual((await door.exited).exitCode, 0);
    if (com1.includes('passive')) assert.ok(!caller.wire.includes(255), 'the door negotiated');
    assert.strictEqual(L.readBalance(node), '100\r\n');
  });
}

// What the BBS left on the caller's screen when it started the door: a menu, the cursor
// after its prompt.
function bbsScreen(screen) {
  return screen.write('\x1b[2J\x1b[H\x1b[1;36mLantern Cove BBS\x1b[0m\r\n\r\n [B] Bulletins   [D] Doors   [G] Goodbye\r\n' +
    '\r\n Doors: 1) Zuzuv Ezuz  2) Trade Wars\r\n\r\n Your choice: 1');
}

// One call on listen: with the sysop's console, the caller's terminal of the given kind and
// a seeded deal, so that every call is dealt the same cards.
async function call(kind, charset, balance = 300) {
  const node = nodeWithCaller(balance);
  const port = await L.freePort();
  const env = { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty', DOORPC_SEED: '61' };
  if (charset) env.DOORPC_CHARSET = charset;
  const con = new L.Console(['C:\\DOOR.CFG'], { cwd: node, env });
  const caller = new L.Caller(kind === 'utf8' ? { utf8: true } : {});
  await bbsScreen(caller);
  await caller.connect(port);
  return { kind, charset, node, con, caller };
}

// The same grid of cells (character, colours, bold, blink) and cursor on every terminal.
async function sameScreens(calls, when) {
  await L.sleep(100);
  for (const c of calls) await c.caller.pending;
  const [first, ...rest] = calls;
  for (const other of rest) {
    const a = first.caller.grid(), b = other.caller.grid();
    for (let i = 0; i < a.length; i++)
      assert.deepStrictEqual(b[i], a[i], `${when}: ${other.kind} differs from ${first.kind} at row ${a[i].row}, column ${a[i].col}\n` +
        `${first.kind}:\n${first.caller.text()}\n${other.kind}:\n${other.caller.text()}`);
    assert.deepStrictEqual(other.caller.cursor(), first.caller.cursor(), `cursor ${when}`);
  }
}

async function each(calls, fn) { return Promise.all(calls.map(fn)); }

// Rounds at 5 minutes until one deals a pair, which is split; every hand stands. Every call
// must meet the same prompts, since they are dealt the same cards. Ends at the SPACE pause
// of the split round.
async function playUntilSplit(calls) {
  for (let round = 1; round <= 40; round++) {
    await each(calls, (c) => c.caller.expect('(0 to end)'));
    await each(calls, (c) => c.caller.type('5\r'));
    let split = false;
    for (;;) {
      const seen = await each(calls, (c) => c.caller.expect(/split your hand|\)tand \?|Press SPACE to continue/));
      const what = seen.map((m) => m[0]);
      assert.ok(what.every((w) => w === what[0]), `the calls were dealt differently: ${what}`);
      if (/SPACE/.test(what[0])) break;
      if (/split/.test(what[0])) split = true;
      await each(calls, (c) => c.caller.type(/split/.test(what[0]) ? 'Y' : 'S'));
    }
    if (split) return round;
    await each(calls, (c) => c.caller.type(' '));
  }
  throw new Error('no pair was dealt in 40 rounds');
}

// Replays a call's wire into a fresh terminal of its kind up to byte `end`.
async function replay(c, end) {
  const t = new L.Caller(c.kind === 'utf8' ? { utf8: true, answerAnsi: false } : { answerAnsi: false });
  await bbsScreen(t);
  t.feed(Buffer.from(c.caller.wire.slice(0, end)));
  await t.pending;
  return t;
}

// Where the probe of the character set lies on a call's wire: from the end of the ANSI
// query to the end of the blanking after it.
function probeSpan(c) {
  const text = c.caller.wireText();
  const start = text.indexOf(ANSI_QUERY) + ANSI_QUERY.length;
  const wire = c.caller.wire;
  assert.strictEqual(Buffer.from(wire.slice(start, start + PROBE.length)).toString('latin1'), PROBE, `${c.kind}: the probe`);
  let end = start + PROBE.length;
  while (wire[end] === 8 || wire[end] === 32) end++;
  return { start, end };
}

test('a UTF-8 terminal shows the same cells as a code page 437 one: title, a split round, chat; the probe leaves the screen as it was', async () => {
  const utf8 = await call('utf8');
  const cp437 = await call('cp437');
  const before = await call('cp437', 'cp437');  // the bytes the door sent before it asked
  const calls = [utf8, cp437, before];
  try {
    await each(calls, (c) => c.caller.expect('\x1b[23;79H'));
    await sameScreens(calls, 'the title');
    // Where the line was told: the title's box went out as UTF-8 to one, as it is to the others.
    assert.ok(Buffer.from(utf8.caller.wire).includes(Buffer.from('\u2554\u2550', 'utf8')), 'box drawing in UTF-8');
    assert.ok(Buffer.from(cp437.caller.wire).includes(Buffer.from([0xc9, 0xcd])), 'box drawing in code page 437');

    // The probe: on both terminals the screen after it is the screen before it.
    for (const c of [utf8, cp437]) {
      const { start, end } = probeSpan(c);
      const at = await replay(c, start), after = await replay(c, end);
      assert.deepStrictEqual(after.grid(), at.grid(), `${c.kind}: the probe left the screen changed`);
      assert.deepStrictEqual(after.cursor(), at.cursor(), `${c.kind}: the probe left the cursor elsewhere`);
    }

    await each(calls, (c) => c.caller.type(' '));
    await each(calls, (c) => c.caller.expect('now...'));
    await each(calls, (c) => c.caller.type('Y'));
    const round = await playUntilSplit(calls);
    await sameScreens(calls, `the split round (round ${round})`);
    await each(calls, (c) => c.caller.type(' '));
    await each(calls, (c) => c.caller.expect('(0 to end)'));
    await sameScreens(calls, 'the bet prompt after the split round');

    // Chat: the sysop and the caller type, the caller with accented letters (and, on the
    // UTF-8 terminal, a character the code page lacks, which is dropped).
    for (const c of calls) c.con.key('F10');
    await each(calls, (c) => c.caller.expect(' Chat Mode '));
    for (const c of calls) c.con.type('Hello caller');
    await each(calls, (c) => c.caller.expect('Hello caller'));
    await each(calls, (c) => c.caller.type(c.kind === 'utf8' ? 'Merci \u00e9\u00e8\u{1F600} ok' : 'Merci \u00e9\u00e8 ok'));
    await each(calls, (c) => c.caller.expect(' ok'));
    await sameScreens(calls, 'chat');
    assert.match(utf8.caller.text(), /Merci \u00e9\u00e8 ok/);
    for (const c of calls) c.con.key('Esc');
    await each(calls, (c) => c.caller.expect('\x1b[2J\x1b[H'));
    await each(calls, (c) => c.caller.expect('(0 to end)'));
    await sameScreens(calls, 'the table after chat');

    // The code page 437 caller got the bytes it got before the door asked, and the probe.
    const { start, end } = probeSpan(cp437);
    const asked = Buffer.from(cp437.caller.wire), plain = Buffer.from(before.caller.wire);
    assert.ok(Buffer.concat([asked.subarray(0, start), asked.subarray(end)]).equals(plain),
      'the code page 437 caller got other bytes than before, apart from the probe');
    assert.strictEqual(plain.indexOf(Buffer.from(PROBE, 'latin1')), -1, '--charset=cp437 asks nothing');
  } finally {
    for (const c of calls) c.caller.hangUp();
    for (const c of calls) assert.strictEqual((await c.con.exited).exitCode, 0);
  }
});

// The account refusals, as each terminal shows them.
for (const [what, balance, says] of [['an empty account', 0, 'is EMPTY!'], ['a full account', 500, 'is FULL!']]) {
  test(`${what} is refused with the same cells on a UTF-8 terminal and a code page 437 one`, async () => {
    const calls = [await call('utf8', undefined, balance), await call('cp437', undefined, balance)];
    try {
      await each(calls, (c) => c.caller.expect('\x1b[23;79H'));
      await each(calls, (c) => c.caller.type(' '));
      await each(calls, (c) => c.caller.expect(says));
      await sameScreens(calls, what);
    } finally {
      for (const c of calls) c.caller.hangUp();
      for (const c of calls) assert.strictEqual((await c.con.exited).exitCode, 0);
    }
  });
}

// --check names the setting of the callers' character set; a bad one stops the door.
test('--check names the character set setting; a bad value is refused', () => {
  const node = nodeWithCaller();
  const cases = [
    { args: [], says: 'character set        auto: the caller\'s terminal is asked' },
    { args: ['--charset=cp437'], says: 'character set        cp437: the caller\'s terminal is sent code page 437 as it is' },
    { args: [], env: { DOORPC_CHARSET: 'utf8' }, says: 'character set        utf8: the caller\'s terminal is sent UTF-8' },
  ];
  for (const c of cases) {
    const r = spawnSync(L.BINARY, [...c.args, '--check', 'C:\\DOOR.CFG'],
      { cwd: node, env: { ...process.env, DOORPC_DRIVE_C: node, ...(c.env || {}) }, encoding: 'latin1' });
    assert.strictEqual(r.status, 0, r.stdout + r.stderr);
    assert.ok(r.stdout.includes(c.says), r.stdout);
  }
  const bad = spawnSync(L.BINARY, ['--charset=latin1', 'C:\\DOOR.CFG'], { cwd: node, env: { ...process.env, DOORPC_DRIVE_C: node }, encoding: 'latin1' });
  assert.strictEqual(bad.status, 1);
  assert.strictEqual(bad.stderr, 'qvbj: --charset=latin1: bad value; accepted: auto, cp437 or utf8\n');
});
