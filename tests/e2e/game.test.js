// Whole calls as a BBS runs them: remote games over the UART and the FOSSIL, over stdio,
// a caller without ANSI, and a local game on the sysop's console.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const L = require('./lib.js');

// Plays one round at the bet prompt: stakes `bet`, stands (or answers N to a split offer),
// continues at the SPACE pause.
async function playRound(caller, bet = 5) {
  await caller.expect('(0 to end)');
  await caller.type(`${bet}\r`);
  await L.standThrough(caller);
}

async function remoteGame(t, env) {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const port = await L.freePort();
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, ...env },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');          // the title screen waits for a key
  await caller.type(' ');
  await caller.expect('now...');                // the warning
  await caller.type('y');
  await playRound(caller, 5);
  await playRound(caller, 3);
  await caller.expect('(0 to end)');
  await caller.type('0\r');
  await caller.expect('Thank you for playing!');
  const m = await caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/);
  await caller.expect('SysOp : ');
  const { code } = await door.done;
  assert.strictEqual(code, 0, door.stderrText);
  assert.strictEqual(L.readBalance(node), `${m[1]}\r\n`);
  await caller.waitFor('Thank you for playing!');
  return { node, caller };
}

test('remote game over listen: on the UART', async (t) => { await remoteGame(t, {}); });
test('remote game over listen: through the FOSSIL', async (t) => { await remoteGame(t, { DOORPC_FOSSIL: '1' }); });

test('remote game over stdio pipes', async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 19200 }), balance: 50 });
  const door = L.startHeadless(['C:\\DOOR.CFG'], { cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: 'stdio' } });
  const caller = new L.Caller();
  caller.sink = (b) => door.stdin.write(b);
  door.stdout.on('data', (d) => caller.feed(d));
  await caller.expect('\x1b[23;79H');
  await caller.type('x');
  await caller.expect('now...');
  await caller.type('Y');
  await playRound(caller, 10);
  await caller.expect('(0 to end)');
  await caller.type('0\r');
  const m = await caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/);
  const { code } = await door.done;
  assert.strictEqual(code, 0);
  assert.strictEqual(L.readBalance(node), `${m[1]}\r\n`);
});

test('a caller whose terminal does not answer ANSI is turned away, account untouched', async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 2400 }), balance: 77 });
  const before = fs.statSync(L.accountPath(node)).mtimeMs;
  const port = await L.freePort();
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}` },
  });
  const caller = new L.Caller({ answerAnsi: false });
  await caller.connect(port);
  await caller.expect('Sorry John, you must set your terminal to ANSI');
  await caller.expect('Press any key to return to Test BBS');
  await caller.type('k');
  const { code } = await door.done;
  assert.strictEqual(code, 0);
  assert.strictEqual(L.readBalance(node), '77\r\n');
  assert.strictEqual(fs.statSync(L.accountPath(node)).mtimeMs, before);
  assert.ok(!caller.wireText().includes('Time Bank balance'));
});

test('local game on the sysop console', async () => {
  const node = L.makeNode({ balance: 40 });
  fs.writeFileSync(`${node}/DOOR.CFG`, 'GAP\r\nC:\\NODE1\r\nLocal BBS\r\nThe Sysop\r\n0\r\n');
  const con = new L.Console(['C:\\DOOR.CFG', 'local'], { cwd: node, env: { DOORPC_DRIVE_C: node } });
  await con.waitFor('Please enter your name');
  con.type('John Smith\r');
  await con.waitFor('(LOCAL)');
  assert.match(con.row(25), /^.{51}\(LOCAL\)/);
  assert.match(con.row(25), /Time Left:  60/);
  const e = await con.quitFromTitle();
  assert.strictEqual(e.exitCode, 0);
  assert.match(L.readBalance(node), /^40\r\n$/);
});
