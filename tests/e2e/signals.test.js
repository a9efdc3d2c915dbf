// The BBS's signals end the door at every wait it can be in: the title, the warning, the
// bet, hit or stand, the SPACE pause, the sysop's chat, a transmit held by the caller's
// XOFF and the wait for a call on a listening port, with SIGHUP and SIGTERM, in a remote
// call (the caller on a socket) and a local one (the sysop's console). The door ends within
// two seconds (what BBS packages give a door before SIGKILL, with room to spare) with the
// balance on file that the call had at that moment. Then the calls a drop file says are
// local while a caller is on the line: the caller is served, and each signal ends them.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const L = require('./lib.js');

const BANK = /(-?\d+) minutes/;
const LIMIT_MS = 2000;

// The bank figure the table shows on row 23 (the console's copy of the caller's screen).
const tableBank = (con) => Number(BANK.exec(con.row(23).slice(7))[1]);

// Starts a call with the sysop's console on a pseudo-terminal: remote over listen: (the
// caller connects), or local (the LOCAL argument and the sysop's logon). Brings it to
// `stage`; returns {node, con, caller, expected} or null when the deal made the stage
// impossible (a natural settles the round before hit or stand is asked). The deal follows
// the time of day the machine starts at: each `attempt` starts at another minute.
async function callTo(mode, stage, attempt = 0) {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const port = await L.freePort();
  const remote = mode === 'remote';
  const env = {
    DOORPC_DRIVE_C: node, DOORPC_CONSOLE: 'tty', DOORPC_COM1: remote ? `listen:127.0.0.1:${port}` : 'none',
    DOORPC_CLOCK_START: `10:${String(10 + attempt).padStart(2, '0')}:00`,
  };
  const con = new L.Console(remote ? ['C:\\DOOR.CFG'] : ['C:\\DOOR.CFG', 'LOCAL'], { cwd: node, env });
  const c = { node, con, caller: null, expected: 100 };
  if (stage === 'listen') {
    await con.waitFor('waiting for a call');
    return c;
  }
  // Keys come from the caller in a remote call and from the sysop's keyboard in a local one.
  let type;
  if (remote) {
    c.caller = new L.Caller();
    await c.caller.connect(port);
    type = (s) => c.caller.type(s);
  } else {
    await con.waitFor('Please enter your name');
    con.type('John Smith\r');
    type = async (s) => { for (const ch of s) { con.type(ch); await L.sleep(15); } };
  }
  await con.waitFor('take a seat at the table');
  await con.waitFor('QV Zuzuv Ezuz Ver 1.0');
  if (stage === 'title') return c;
  await type(' ');
  await con.waitFor('now...');
  if (stage === 'warning') return c;
  await type('Y');
  await con.waitFor('(0 to end)');
  if (stage === 'bet') return c;
  if (stage === 'chat') {
    con.key('F10');
    await con.waitFor(' Chat Mode ');
    return c;
  }
  if (stage === 'xoff') {
    await c.caller.type('\x13');  // output held from here on
    await c.caller.type('7');     // its echo waits for XON
    await L.sleep(300);
    return c;
  }
  await type('7\r');
  const prompt = /split your hand|\)tand \?|Press SPACE to continue/;
  let t = await con.waitFor(prompt);
  if (/split your hand/.test(t)) {
    await type('N');
    t = await con.waitFor(/\)tand \?|Press SPACE to continue/);
  }
  if (stage === 'hitstand') {
    if (!/\)tand \?/.test(t)) {
      con.proc.kill('SIGKILL');
      await con.exited;
      return null;
    }
    c.expected = 93;  // the stake left the balance when it was placed
    return c;
  }
  if (/\)tand \?/.test(t)) {
    await type('S');
    await con.waitFor('Press SPACE to continue');
  }
  await L.sleep(100);
  c.expected = tableBank(con);
  return c;
}

// Ends the call with `sig` and returns how long the door took to end, in milliseconds.
async function signalEnds(c, sig) {
  const t0 = Date.now();
  c.con.proc.kill(sig);
  const e = await c.con.exited;
  const ms = Date.now() - t0;
  if (c.caller) c.caller.hangUp();
  return { ms, e };
}

const WAITS = {
  remote: ['title', 'warning', 'bet', 'hitstand', 'space', 'chat', 'xoff', 'listen'],
  local: ['title', 'warning', 'bet', 'hitstand', 'space', 'chat'],
};

for (const mode of Object.keys(WAITS)) {
  for (const stage of WAITS[mode]) {
    for (const sig of ['SIGHUP', 'SIGTERM']) {
      test(`${mode}, the ${stage} wait: ${sig} ends the door within 2 s, the balance on file`, { timeout: 60000 }, async (t) => {
        let c = null;
        for (let tries = 0; !c && tries < 6; tries++) c = await callTo(mode, stage, tries);
        if (!c) return t.skip('every deal was a natural');
        t.after(() => fs.rmSync(c.node, { recursive: true, force: true }));
        const { ms, e } = await signalEnds(c, sig);
        t.diagnostic(`${mode} ${stage} ${sig}: ended after ${ms} ms`);
        assert.strictEqual(e.signal, 0, `killed by signal ${e.signal}`);
        // No call was taken while the port waited: the program ends as it does when it
        // cannot start. Every call that ran ends as a call does.
        assert.strictEqual(e.exitCode, stage === 'listen' ? 1 : 0);
        assert.ok(ms < LIMIT_MS, `ended after ${ms} ms`);
        assert.strictEqual(L.readBalance(c.node), `${c.expected}\r\n`);
      });
    }
  }
}

// A pty launcher whose DOOR.SYS says local (COM0:, or a rate of 0) while the caller is on
// the door's stdio: the caller plays, and each signal of the BBS ends the call.
const LOCAL_SAYING = [['COM0:', 38400], ['COM0:', 0], ['COM1:', 0]];
for (const [com, baud] of LOCAL_SAYING) {
  for (const sig of ['SIGHUP', 'SIGTERM', 'SIGINT', 'SIGPIPE']) {
    test(`DOOR.SYS with ${com} at ${baud} and the caller on a pty: served, and ${sig} ends it`, { timeout: 30000 }, async (t) => {
      const node = L.makeNode({ dropLines: L.doorSys({ com, baud }), balance: 100 });
      t.after(() => fs.rmSync(node, { recursive: true, force: true }));
      const door = L.startOnPty(['C:\\DOOR.CFG'], { cwd: node, env: { DOORPC_DRIVE_C: node } });
      const caller = new L.Caller();
      door.onData((d) => caller.feed(Buffer.from(d)));
      caller.sink = (b) => door.write(Buffer.from(b));
      await caller.expect('\x1b[23;79H');
      await caller.type(' ');
      await caller.expect('now...');
      await caller.type('Y');
      await caller.expect('(0 to end)');
      await caller.type('4\r');
      await caller.expect(/split your hand|\)tand \?|Press SPACE to continue/);
      // The stake of 4 left the balance when it was placed; a natural settled the round at once.
      const expected = L.tableBalance(caller);
      const t0 = Date.now();
      door.kill(sig);
      const e = await door.exited;
      const ms = Date.now() - t0;
      t.diagnostic(`${com} ${baud} ${sig}: ended after ${ms} ms`);
      assert.strictEqual(e.exitCode, 0);
      assert.ok(ms < LIMIT_MS, `ended after ${ms} ms`);
      assert.strictEqual(L.readBalance(node), `${expected}\r\n`);
      assert.ok(expected !== 100, 'no stake was taken');
      // The status bar is the sysop's: the caller's screen shows the game, not the bar.
      assert.ok(!caller.wireText().includes('[HOME] For Help'));
    });
  }
}
