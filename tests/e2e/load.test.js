// Many nodes on one machine: 50 doors at once, each with its own caller over loopback and
// its own account, all playing whole games; then 50 idle doors wait instead of polling.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const L = require('./lib.js');

const N = Number(process.env.QVBJ_LOAD_DOORS || 50);

function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}

async function startCall(i) {
  const balance = 100 + i;
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400, name: `Caller Number${i}` }), balance });
  // Each node's own account holder.
  const bank = `${node}/BANK`;
  const ndx = fs.readdirSync(bank).find((f) => f.toUpperCase() === 'USERFILE.NDX');
  const sep = Buffer.from([179]).toString('latin1');
  fs.writeFileSync(`${bank}/${ndx}`, Buffer.from(`CALLER NUMBER${i}${sep}x${sep}x${sep}17${sep}x${sep}\r\n`, 'latin1'));
  const port = await L.freePort();
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}` },
  });
  const caller = new L.Caller();
  await caller.connect(port, 20000);
  await caller.expect('\x1b[23;79H', 30000);
  await caller.type(' ');
  await caller.expect(`Welcome Caller!`, 30000);
  await caller.expect(`${balance}`, 30000);
  await caller.expect('now...', 30000);
  await caller.type('Y');
  await caller.expect('(0 to end)', 30000);
  return { i, node, door, caller, balance };
}

test(`${N} doors play whole games at once without cross-talk`, { timeout: 240000 }, async () => {
  const calls = await Promise.all(Array.from({ length: N }, (_, i) => startCall(i)));
  await Promise.all(calls.map(async (c) => {
    for (let r = 0; r < 2; r++) {
      await c.caller.type('2\r');
      await L.standThrough(c.caller, 30000);
      await c.caller.expect('(0 to end)', 30000);
    }
    await c.caller.type('0\r');
    const m = await c.caller.expect(/Your Time Bank balance is \x1b\[[0-9;]*m(-?\d+)/, 30000);
    const { code } = await c.door.done;
    assert.strictEqual(code, 0);
    assert.strictEqual(L.readBalance(c.node), `${m[1]}\r\n`);
    assert.ok(Math.abs(Number(m[1]) - c.balance) <= 10, `balance ${m[1]} from ${c.balance}`);
    assert.ok(!c.caller.wireText().includes(`Number${(c.i + 1) % N}!`));
  }));
});

// A door waiting for a key blocks in the host's wait instead of polling: a polling door
// uses a whole core, so N of them would use N cores. The figure itself is a benchmark's
// (tools/bench: 100 idle doors); this bound only tells waiting from polling.
test(`${N} idle doors together use under half a core (a polling door uses a whole one)`, { timeout: 240000 }, async () => {
  const calls = await Promise.all(Array.from({ length: N }, (_, i) => startCall(i)));
  await L.sleep(500);
  const hz = 100;  // USER_HZ on Linux
  const t0 = Date.now();
  const c0 = calls.reduce((s, c) => s + cpuTicks(c.door.pid), 0);
  await L.sleep(5000);
  const c1 = calls.reduce((s, c) => s + cpuTicks(c.door.pid), 0);
  const pct = (100 * (c1 - c0) / hz) / ((Date.now() - t0) / 1000);
  for (const c of calls) c.caller.hangUp();
  await Promise.all(calls.map((c) => c.door.done));
  assert.ok(pct < 50, `${N} idle doors used ${pct.toFixed(2)}% of one core`);
});
