// The sysop's side of a remote call: the status bar, the key legend, time adjustments,
// chat and the quit key, with the caller connected over loopback.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const L = require('./lib.js');

async function remoteWithConsole(env = {}) {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const port = await L.freePort();
  const con = new L.Console(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty', ...env },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');
  await con.waitFor('QV Zuzuv Ezuz Ver 1.0');  // the bar after the door has named itself
  return { node, con, caller };
}

test('status bar, legend, time keys, chat and quit on a remote call', async () => {
  const { node, con, caller } = await remoteWithConsole({ DOORPC_FOSSIL: '1' });
  assert.match(con.row(24), /^ John Smith/);
  assert.match(con.row(24), /QV Zuzuv Ezuz Ver 1\.0/);
  assert.strictEqual(con.row(25).indexOf('(38400F)'), 50);  // column 55 - 8 / 2
  assert.match(con.row(25), /Time Left:  60/);
  con.key('Home');
  await con.waitFor('[F6] Take 5 Minutes');
  assert.match(con.row(24), /\[ALT\]\+\[D\] Drop To DOS/);
  con.key('Home');
  await con.waitFor('Security Level: 20');
  con.key('F6');
  await con.waitFor('Time Left:  55');
  con.key('F7');
  con.key('F7');
  await con.waitFor('Time Left:  65');
  // Chat: the banner on both sides, the caller's text in the lower half.
  const before = caller.text().split('\n').slice(0, 22).join('\n');
  con.key('F10');
  await con.waitFor(' Chat Mode ');
  await caller.waitFor(' Chat Mode ');
  con.type('Hello caller');
  await caller.waitFor('Hello caller');
  await caller.type('Hi sysop');
  await con.waitFor('Hi sysop');
  assert.ok(con.text().split('\n').slice(11, 21).join('\n').includes('Hi sysop'));
  // Both sides type past the end of a line and past the bottom of their halves.
  const words = (who, n) => Array.from({ length: n }, (_, i) => `${who}${i}`).join(' ');
  con.type(' ' + words('sys', 140) + '\r');
  await con.waitFor('sys139');
  await caller.type(' ' + words('cal', 140) + '\r', 2);
  await con.waitFor('cal139');
  await caller.waitFor('cal139');
  const conRows = con.text().split('\n');
  assert.ok(conRows.slice(0, 10).join('').includes('sys139'), 'the sysop\'s text stays in the upper half');
  assert.ok(conRows.slice(11, 21).join('').includes('cal139'), 'the caller\'s text stays in the lower half');
  assert.match(conRows[10], /\[ Chat Mode \]/);
  con.key('Esc');
  // The screen from before the chat comes back on the caller's side.
  for (let i = 0; i < 200 && caller.text().split('\n').slice(0, 22).join('\n') !== before; i++) await L.sleep(20);
  assert.strictEqual(caller.text().split('\n').slice(0, 22).join('\n'), before);
  assert.strictEqual(con.text().split('\n').slice(0, 22).join('\n'), before, 'the console shows the old screen too');
  con.key('F9');
  const e = await con.exited;
  assert.strictEqual(e.exitCode, 0);
  assert.strictEqual(L.readBalance(node), '100\r\n');
  assert.ok(!caller.wireText().includes('[HOME] For Help'), 'the status bar reached the caller');
});
