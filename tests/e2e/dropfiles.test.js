// The drop file of every BBS type the door reads, written as those packages write them, with
// the door started as the BBS starts it: the caller's name and rate on the sysop's status bar
// in a remote and in a local call, the message for a missing drop file (on stderr headless, on
// the sysop's terminal after exit with a console), and a drop file in lower case found in a
// folder named in another case.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const L = require('./lib.js');

const NAME = 'John Smith';
const { dropFiles } = L;
const RATES = { GAP: 38400, PCB: 14400, SF: 19200, RBBS: 2400, WC: 9600, TRIBBS: 57600, WWIV: 28800, DOOR32: 115200 };
const TYPES = Object.keys(RATES);

function nodeFor(type, files) {
  const node = L.makeNode({ bbsType: type, balance: 100 });
  for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(node, 'node1', name), data);
  return node;
}

function assertBar(con, connection) {
  assert.match(con.row(24), new RegExp(`^ ${NAME} `), `row 24: ${con.row(24)}`);
  const col = 55 - Math.floor(connection.length / 2);
  assert.strictEqual(con.row(25).indexOf(connection), col - 1, `row 25: ${con.row(25)}`);
}

for (const type of TYPES) {
  test(`${type}: a remote caller's name and rate on the status bar`, async () => {
    const node = nodeFor(type, dropFiles(type, { port: 1, rate: RATES[type] }));
    const port = await L.freePort();
    const con = new L.Console(['C:\\DOOR.CFG'], {
      cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty', ...L.FAST },
    });
    const caller = new L.Caller();
    await caller.connect(port);
    await caller.expect('\x1b[23;79H');  // past terminal detection: the title waits for a key
    await con.waitFor(`(${RATES[type]})`);
    assertBar(con, `(${RATES[type]})`);
    assert.ok(!caller.wireText().includes('[HOME] For Help'), 'the status bar reached the caller');
    caller.hangUp();
    const e = await con.exited;
    assert.strictEqual(e.exitCode, 0);
    assert.strictEqual(L.readBalance(node), '100\r\n');
  });

  test(`${type}: a local drop file shows (LOCAL) and needs no port`, async () => {
    const node = nodeFor(type, dropFiles(type, { port: 0, rate: 0 }));
    const con = new L.Console(['C:\\DOOR.CFG'], {
      cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: 'none', DOORPC_CONSOLE: 'tty', DOORPC_CLOCK_SPEED: '10' },
    });
    await con.waitFor('(LOCAL)');
    assertBar(con, '(LOCAL)');
    const e = await con.quitFromTitle();
    assert.strictEqual(e.exitCode, 0);
  });

  const missing = Object.keys(dropFiles(type, { rate: RATES[type] }));
  for (const [i, gone] of missing.entries()) {
    test(`${type}: a missing ${gone} is reported with its full path, exit code 1`, async () => {
      const files = dropFiles(type, { rate: RATES[type] });
      delete files[gone];
      // The USERS file is only looked for once PCBOARD.SYS has been read.
      if (i === 0) for (const f of missing.slice(1)) delete files[f];
      const node = nodeFor(type, files);
      const msg = `ERROR: C:\\NODE1\\${gone} not found!`;
      // A BBS's log gets the mark 254 as the byte, or as U+25A0 in UTF-8 under a UTF-8 locale.
      for (const [locale, mark] of [['C', '\xfe'], ['C.UTF-8', '\xe2\x96\xa0']]) {
        const door = L.startHeadless(['C:\\DOOR.CFG'], { cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: 'none', LC_ALL: locale } });
        const { code, signal } = await door.closed;
        assert.strictEqual(signal, null);
        assert.strictEqual(code, 1);
        assert.strictEqual(door.stderrText, `${mark} ${msg}\x07\x07\n`, locale);
      }
      // With the sysop's console the message is still on the terminal once the door is gone.
      const con = new L.Console(['C:\\DOOR.CFG'], {
        cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: 'none', DOORPC_CONSOLE: 'tty', DOORPC_CLOCK_SPEED: '10' }, linger: true,
      });
      const e = await con.exited;
      assert.strictEqual(e.exitCode, 1);
      await con.waitFor(`\u25a0 ${msg}`, 3000);
    });
  }
}

for (const type of TYPES) {
  test(`${type}: drop files in lower case, in a folder named in another case, are found`, async () => {
    const node = L.makeNode({ bbsType: type, balance: 100 });
    fs.rmSync(path.join(node, 'node1'), { recursive: true });
    fs.mkdirSync(path.join(node, 'NoDe1'));
    const rate = type === 'WC' ? 19200 : 14400;
    for (const [f, d] of Object.entries(dropFiles(type, { rate }))) fs.writeFileSync(path.join(node, 'NoDe1', f.toLowerCase()), d);
    const port = await L.freePort();
    const con = new L.Console(['C:\\DOOR.CFG'], {
      cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, DOORPC_CONSOLE: 'tty', ...L.FAST },
    });
    const caller = new L.Caller();
    await caller.connect(port);
    await caller.expect('\x1b[23;79H');
    await con.waitFor(`(${rate})`);
    assertBar(con, `(${rate})`);
    caller.hangUp();
    assert.strictEqual((await con.exited).exitCode, 0);
  });
}
