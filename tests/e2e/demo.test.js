// tools/demo as a newcomer runs it in a terminal: the hint stays readable until Enter, the
// closing line names the account of whoever played, and no scratch copy is left behind.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const L = require('./lib.js');

const cases = [
  { name: 'Mary Jones', number: 23, minutes: 45 },
  { name: 'john smith', number: 17, minutes: 120, shown: 'john smith' },  // typed in lower case
  { name: 'Nobody Here', none: true },
];

for (const c of cases) {
  test(`tools/demo played by ${c.name}`, { timeout: 180000 }, async (t) => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'qvbj-demo-test-'));
    t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
    const con = new L.Console([], { command: [path.join(L.TOP, 'tools', 'demo'), []], env: { TMPDIR: tmp } });
    await con.waitFor('Press Enter to start the door', 150000);
    assert.match(con.text(), /type the name of one of the demo bank's holders/);
    await L.sleep(300);
    assert.doesNotMatch(con.text(), /Local Logon/, 'the door started before Enter');
    con.type('\r');
    await con.waitFor('Please enter your name');
    con.type(`${c.name}\r`);
    if (c.none) {
      await con.waitFor('Press any key');
      con.type(' ');  // the title; then the door turns the stranger away
    } else {
      await con.quitFromTitle();
    }
    const e = await con.exited;
    // The closing line, after the console has given the terminal back.
    const last = con.raw.slice(con.raw.lastIndexOf('The door ended')).split(/\r?\n/)[0].trim();
    assert.strictEqual(e.exitCode, 0, last);
    if (c.none) assert.strictEqual(last, `The door ended with exit code 0. ${c.name} has no account in the demo bank.`);
    else assert.strictEqual(last, `The door ended with exit code 0. ${c.shown || c.name}'s account (${c.number}) now holds ${c.minutes} minutes.`);
    assert.deepStrictEqual(fs.readdirSync(tmp), [], 'a scratch copy was left behind');
  });
}
