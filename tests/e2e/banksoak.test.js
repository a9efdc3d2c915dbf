// The bank under load: qvbj-bank commands of every kind at once on one bank (open, close,
// set, add, add --all, list, show, check, and ten inits at once on new folders) while doors
// play on it and are SIGKILLed mid-game. Every balance must be the chain of the changes the
// doors and the tools reported, the index must hold exactly the holders opened and not
// closed, each with an account file of its own, and nothing may be torn or left over.
// QVBJ_SOAK_SECONDS sets how long it runs (the figures of README's reliability section come
// from a longer run of it).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const L = require('./lib.js');

const BANK_TOOL = path.join(path.dirname(L.BINARY), 'qvbj-bank');
const SECONDS = Number(process.env.QVBJ_SOAK_SECONDS || 20);
const NODES = 6, PLAYERS = 5, TOOLS = 4;
const SEP = '\xb3';
const { FAST } = L;

test('qvbj-bank commands of every kind at once while doors play and are killed: nothing lost, misplaced or torn', { timeout: (SECONDS + 120) * 1000 }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qvbj-e2e-soak-'));
  fs.cpSync(path.join(L.TOP, 'demo'), root, { recursive: true });
  fs.rmSync(path.join(root, 'BANK'), { recursive: true });
  fs.mkdirSync(path.join(root, 'BANK'));
  fs.writeFileSync(path.join(root, 'qvbjcfg.dat'), 'C:\\BANK\\\r\nC:\\BANK\\\r\n25\r\n1\r\n');
  fs.writeFileSync(path.join(root, 'BANK', 'MAXLIMIT.DAT'), '30000\r\n');
  const players = Array.from({ length: PLAYERS }, (_, i) => `Player Number${i}`);
  const initial = {};
  let ndx = '';
  players.forEach((p, i) => {
    ndx += `${p}${SEP}-${SEP}-${SEP}${100 + i}${SEP}x${SEP}\r\n`;
    fs.writeFileSync(path.join(root, 'BANK', `${100 + i}.dat`), '5000\r\n');
    initial[p] = 5000;
  });
  fs.writeFileSync(path.join(root, 'BANK', 'USERFILE.NDX'), Buffer.from(ndx, 'latin1'));
  for (let n = 1; n <= NODES; n++) {
    fs.mkdirSync(path.join(root, `node${n}`), { recursive: true });
    fs.writeFileSync(path.join(root, `DOOR${n}.CFG`), `GAP\r\nC:\\NODE${n}\r\nTest BBS\r\nTest Sysop\r\n0\r\n`);
  }

  const trans = Object.fromEntries(players.map((p) => [p, []]));  // [from, to, who]
  const stats = { calls: 0, played: 0, killed: 0, inUse: 0, doorOther: 0, doorStops: [], tool: {}, toolFail: {}, failures: [] };
  const end = Date.now() + SECONDS * 1000;

  function tool(args) {
    const p = spawn(BANK_TOOL, args, { cwd: root, env: { ...process.env, DOORPC_DRIVE_C: root } });
    let out = '', err = '';
    p.stdout.on('data', (d) => { out += d.toString('latin1'); });
    p.stderr.on('data', (d) => { err += d.toString('latin1'); });
    return new Promise((r) => p.on('close', (code) => r({ code, out, err })));
  }
  function count(map, k) { map[k] = (map[k] || 0) + 1; }
  const pick = (a) => a[Math.floor(Math.random() * a.length)];

  async function nodeLoop(n) {
    while (Date.now() < end) {
      const who = pick(players);
      fs.writeFileSync(path.join(root, `node${n}`, 'DOOR.SYS'), L.doorSys({ baud: 38400, name: who }).map((l) => l + '\r\n').join(''));
      const port = await L.freePort();
      const door = L.startHeadless([`C:\\DOOR${n}.CFG`], { cwd: root, env: { ...FAST, DOORPC_DRIVE_C: root, DOORPC_COM1: `listen:127.0.0.1:${port}` } });
      const caller = new L.Caller();
      stats.calls++;
      const kill = Math.random() < 0.3;
      let start = null;
      try {
        await caller.connect(port);
        await caller.expect('\x1b[23;79H');
        await caller.type(' ');
        const m = await caller.expect(/You have \x1b\[[0-9;]*m(\d+)|in use on another node/);
        if (!m[1]) { stats.inUse++; await door.closed; caller.hangUp(); continue; }
        start = Number(m[1]);
        await caller.expect('now...');
        await caller.type('Y');
        await caller.expect('(0 to end)');
        const rounds = Math.floor(Math.random() * 3);
        for (let r = 0; r < rounds; r++) {
          caller.send('3\r');
          await L.standThrough(caller);
          await caller.expect('(0 to end)');
        }
        if (kill) {
          door.kill('SIGKILL');
          await door.done;
          stats.killed++;
        } else {
          caller.send('0\r');
          const e = await caller.expect(/balance is \x1b\[[0-9;]*m(\d+)/);
          const r = await door.closed;
          if (r.code !== 0) stats.failures.push(`door exit ${r.code} ${door.stderrText}`);
          trans[who].push([start, Number(e[1]), 'door']);
          stats.played++;
        }
      } catch (e) {
        // A call that did not go as played (under this load the door may take a late
        // terminal reply for the caller's key) is the bank's failure only when the bank's
        // files are what the door could not use.
        door.kill('SIGKILL');
        await door.done;
        stats.doorOther++;
        // Whatever the door wrote back before it ended is one of the account's changes.
        const told = /balance is \x1b\[[0-9;]*m(\d+)/.exec(caller.wireText());
        if (start !== null && told) trans[who].push([start, Number(told[1]), 'door']);
        const why = `door on node ${n} for ${who}: ${e.message.slice(0, 200)} / ${door.stderrText.slice(0, 300)}`;
        if (/cannot be (opened|read|held)|is not in |is missing|could not be written|Cannot find USERFILE/.test(door.stderrText + caller.wireText()))
          stats.failures.push(why);
        else
          stats.doorStops.push(why);
      }
      caller.hangUp();
    }
  }

  let churn = 0;
  const opened = new Set();
  async function toolLoop(k) {
    while (Date.now() < end) {
      const kind = pick(['add', 'add', 'add', 'set', 'open', 'close', 'list', 'check', 'show', 'addall', 'init']);
      count(stats.tool, kind);
      let r;
      if (kind === 'add' || kind === 'set') {
        const who = pick(players);
        const args = kind === 'add' ? ['--wait', String(pick([0, 1, 5, 20])), 'add', who, `${pick(['+', '-'])}${1 + Math.floor(Math.random() * 50)}`]
          : ['--wait', '20', 'set', who, String(4000 + Math.floor(Math.random() * 2000))];
        r = await tool(args);
        const m = /: (\d+) -> (\d+) minutes/.exec(r.out);
        if (r.code === 0 && m) trans[who].push([Number(m[1]), Number(m[2]), kind]);
        else if (r.code === 0) stats.failures.push(`${kind} rc 0 without a change: ${r.out}`);
        else if (!/is in use/.test(r.err)) stats.failures.push(`${args.join(' ')}: ${r.code} ${r.err}`);
        else count(stats.toolFail, `${kind} in use`);
        if (r.code !== 0 && m) stats.failures.push(`${kind} said a change and failed`);
      } else if (kind === 'addall') {
        r = await tool(['--wait', '30', 'add', '--all', '1']);
        for (const line of r.out.split('\n')) {
          const m = /^(.*): (\d+) -> (\d+) minutes/.exec(line);
          if (m && trans[m[1]]) trans[m[1]].push([Number(m[2]), Number(m[3]), 'addall']);
        }
        if (r.code !== 0) { count(stats.toolFail, 'addall'); if (!/is in use/.test(r.err)) stats.failures.push(`add --all: ${r.err}`); }
      } else if (kind === 'open') {
        const name = `Churn ${k}-${churn++}`;
        r = await tool(['--wait', '20', 'open', name, '7']);
        if (r.code === 0) opened.add(name); else { count(stats.toolFail, 'open'); stats.failures.push(`open ${name}: ${r.err}`); }
      } else if (kind === 'close') {
        const name = pick([...opened]);
        if (!name) continue;
        opened.delete(name);
        r = await tool(['--wait', '20', 'close', name]);
        if (r.code !== 0) { count(stats.toolFail, 'close'); stats.failures.push(`close ${name}: ${r.err}`); opened.add(name); }
      } else if (kind === 'list' || kind === 'check' || kind === 'show') {
        r = await tool(kind === 'show' ? ['show', pick(players)] : [kind]);
        if (r.code !== 0) { count(stats.toolFail, kind); stats.failures.push(`${kind}: ${r.code} ${r.out} ${r.err}`); }
      } else if (kind === 'init') {
        // Ten inits at once on a new folder: one lays it out, the others refuse.
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qvbj-init-'));
        const rs = await Promise.all(Array.from({ length: 10 }, (_, i) => new Promise((res) => {
          const p = spawn(BANK_TOOL, ['init', '--bank-dir', 'C:\\B\\', '--limit', String(100 + i)], { cwd: dir, env: { ...process.env, DOORPC_DRIVE_C: dir } });
          let err = '';
          p.stderr.on('data', (d) => { err += d; });
          p.on('close', (code) => res({ code, err, i }));
        })));
        const ok = rs.filter((x) => x.code === 0);
        if (ok.length !== 1) stats.failures.push(`init: ${ok.length} succeeded: ${rs.map((x) => x.err).join('|')}`);
        else {
          const lim = fs.readFileSync(path.join(dir, 'B', 'MAXLIMIT.DAT'), 'latin1');
          if (lim !== `${100 + ok[0].i}\r\n`) stats.failures.push(`init: limit ${lim} from run ${ok[0].i}`);
          if (fs.readFileSync(path.join(dir, 'B', 'USERFILE.NDX')).length !== 0) stats.failures.push('init: index not empty');
        }
        for (const x of rs) if (x.code !== 0 && !/exists/.test(x.err)) stats.failures.push(`init refusal: ${x.err}`);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    }
  }

    const t0 = Date.now();
    await Promise.all([...Array.from({ length: NODES }, (_, i) => nodeLoop(i + 1)), ...Array.from({ length: TOOLS }, (_, i) => toolLoop(i))]);
    // Verify.
    const bad = [];
    for (const p of players) {
      const acct = 100 + players.indexOf(p);
      const final = Number(fs.readFileSync(path.join(root, 'BANK', `${acct}.dat`), 'latin1'));
      const sum = trans[p].reduce((s, [a, b]) => s + (b - a), 0);
      // The changes form one chain from the start to the end: every balance is left as often
      // as it is reached, but the start (left once more) and the end (reached once more).
      const deg = new Map();
      const bump = (k, d) => deg.set(k, (deg.get(k) || 0) + d);
      for (const [a, b] of trans[p]) { bump(a, 1); bump(b, -1); }
      bump(initial[p], -1); bump(final, 1);
      const left = [...deg].filter(([, d]) => d !== 0);
        if (initial[p] + sum !== final || left.length)
        bad.push(`${p}: initial ${initial[p]} + ${sum} != final ${final}; unbalanced ${JSON.stringify(left.slice(0, 5))}`);
    }
    const list = JSON.parse(spawnSync(BANK_TOOL, ['list', '--json'], { cwd: root, env: { ...process.env, DOORPC_DRIVE_C: root }, encoding: 'latin1' }).stdout);
    const names = list.holders.map((h) => h.name).sort();
    const want = [...players, ...opened].sort();
    if (JSON.stringify(names) !== JSON.stringify(want)) bad.push(`index holds ${names.length} holders, want ${want.length}: extra ${names.filter((x) => !want.includes(x))} missing ${want.filter((x) => !names.includes(x))}`);
    if (new Set(list.holders.map((h) => h.account)).size !== list.holders.length) bad.push('an account shared');
    const chk = spawnSync(BANK_TOOL, ['check'], { cwd: root, env: { ...process.env, DOORPC_DRIVE_C: root }, encoding: 'latin1' });
    if (chk.status !== 0) bad.push(`check: ${chk.stdout}`);
    const files = fs.readdirSync(path.join(root, 'BANK'));
    const tmp = files.filter((f) => f.endsWith('.tmp'));
    const orphans = files.filter((f) => /^\d+\.dat$/i.test(f) && !list.holders.some((h) => `${h.account}.dat` === f));
    const transitions = Object.values(trans).reduce((n, c) => n + c.length, 0);
    t.diagnostic(`${Math.round((Date.now() - t0) / 1000)} s: ${stats.calls} calls (${stats.played} played to the end, ` +
      `${stats.killed} SIGKILLed mid-game, ${stats.inUse} told the account is in use, ${stats.doorOther} that did not go as played), ` +
      `${Object.values(stats.tool).reduce((a, b) => a + b, 0)} qvbj-bank commands ${JSON.stringify(stats.tool)}, ` +
      `${transitions} balance changes; refused as in use: ${JSON.stringify(stats.toolFail)}` +
      (stats.doorStops.length ? `; calls that did not go as played: ${stats.doorStops.join(' | ')}` : ''));
    assert.deepStrictEqual(bad, []);
    assert.deepStrictEqual(stats.failures, []);
    assert.deepStrictEqual(tmp, [], 'no temporary file left over');
    assert.deepStrictEqual(orphans, [], 'no account file without its holder');
    assert.ok(stats.played > 0 && stats.killed > 0, 'doors played and were killed');
    fs.rmSync(root, { recursive: true, force: true });
});
