// The time bank's files between real processes: one account on two nodes at once, a door
// killed while it holds the account, a balance write that fails on a full disk, and what the
// sysop is told about broken bank files.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const L = require('./lib.js');

const { FAST } = L;

// A door for John Smith on node folder `node`, listening on a free port, and its caller
// connected; the caller has pressed a key at the title.
async function callIn(node, env = {}) {
  const port = await L.freePort();
  const door = L.startHeadless(['C:\\DOOR.CFG'], {
    cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, ...env },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  return { door, caller };
}

async function toTheTable(caller) {
  await caller.expect('now...');
  await caller.type('Y');
  await caller.expect('(0 to end)');
}

test('one account on two nodes: the second is told it is in use and the first one\'s balance stands', { timeout: 60000 }, async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const a = await callIn(node);
  await toTheTable(a.caller);
  const b = await callIn(node);
  await b.caller.expect('TIME BANK account is in use on another node!');
  await b.caller.expect('You cannot PLAY until that call has ended...');
  await b.caller.expect('Returning to');
  assert.deepStrictEqual(await b.door.done, { code: 0, signal: null });
  assert.match(b.door.stderrText, /17\.DAT is held by another node or program: JOHN SMITH is told the account is in use/i);
  assert.ok(!b.caller.wireText().includes('Time Bank balance'), 'the second door writes nothing back');
  // The first call plays on and its result is what the account keeps.
  a.caller.send('5\r');
  await L.standThrough(a.caller);
  await a.caller.expect('(0 to end)');
  a.caller.send('0\r');
  const m = await a.caller.expect(/balance is \x1b\[[0-9;]*m(\d+)/);
  await a.door.done;
  assert.strictEqual(L.readBalance(node), `${m[1]}\r\n`);
  // Once the first call has ended, the account is free again.
  const c = await callIn(node);
  await toTheTable(c.caller);
  c.caller.send('0\r');
  await c.door.done;
  a.caller.hangUp(); b.caller.hangUp(); c.caller.hangUp();
});

test('a door killed while it holds the account leaves it free', { timeout: 30000 }, async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const a = await callIn(node);
  await toTheTable(a.caller);
  a.door.kill('SIGKILL');
  await a.door.done;
  const b = await callIn(node);
  await toTheTable(b.caller);
  b.caller.send('0\r');
  assert.strictEqual((await b.door.done).code, 0);
  assert.strictEqual(L.readBalance(node), '100\r\n');
  a.caller.hangUp(); b.caller.hangUp();
});

test('bank files a sysop got wrong are named on stderr with their host paths; the caller\'s texts stay', { timeout: 60000 }, async (t) => {
  const cases = [
    { name: 'no qvbjcfg.dat', edit: (n) => fs.unlinkSync(path.join(n, 'qvbjcfg.dat')), says: (n) => `${n}/qvbjcfg.dat cannot be opened` },
    { name: 'empty qvbjcfg.dat', edit: (n) => fs.writeFileSync(path.join(n, 'qvbjcfg.dat'), ''), says: () => 'qvbjcfg.dat holds 0 lines' },
    { name: 'folder without backslash', edit: (n) => fs.writeFileSync(path.join(n, 'qvbjcfg.dat'), 'C:\\BANK\r\nC:\\BANK\\\r\n25\r\n1\r\n'),
      says: () => 'qvbjcfg.dat line 1: folder `C:\\BANK` has no trailing backslash' },
    { name: 'caller not in the index', edit: (n) => fs.writeFileSync(path.join(n, 'BANK', 'USERFILE.NDX'), ''),
      says: (n) => `JOHN SMITH is not in ${n}/BANK/USERFILE.NDX`, text: 'TIME BANK account is EMPTY!' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
      c.edit(node);
      const { door, caller } = await callIn(node);
      assert.strictEqual((await door.closed).code, 0);
      assert.ok(door.stderrText.includes(c.says(node)), door.stderrText);
      if (c.text) assert.ok(caller.wireText().includes(c.text));
      assert.ok(!caller.wireText().includes(node), 'no host path reaches the caller');
      caller.hangUp();
    });
  }
});

// A full file system for the bank: a small tmpfs, when this machine lets us mount one.
function fullTmpfs(t) {
  const dir = fs.mkdtempSync('/tmp/qvbj-full-');
  const r = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', dir]);
  if (r.status !== 0) { t.skip('cannot mount a tmpfs here'); return null; }
  t.after(() => spawnSync('umount', [dir]));
  return dir;
}

test('a balance write on a full disk keeps the old balance and tells the sysop', { timeout: 30000 }, async (t) => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const bank = fullTmpfs(t);
  if (!bank) return;
  for (const f of fs.readdirSync(path.join(node, 'BANK'))) fs.copyFileSync(path.join(node, 'BANK', f), path.join(bank, f));
  fs.writeFileSync(path.join(node, 'qvbjcfg.dat'), 'D:\\\r\nD:\\\r\n25\r\n1\r\n');
  // Fill the rest of it.
  try { fs.writeFileSync(path.join(bank, 'filler'), Buffer.alloc(1 << 20)); } catch { /* full */ }
  const { door, caller } = await callIn(node, { DOORPC_DRIVE_D: bank });
  await toTheTable(caller);
  caller.send('5\r');
  await L.standThrough(caller);
  await caller.expect('(0 to end)');
  caller.send('0\r');
  await caller.expect('Your Time Bank balance is');
  await door.closed;
  assert.strictEqual(fs.readFileSync(path.join(bank, '17.DAT'), 'latin1'), '100\r\n');
  assert.match(door.stderrText, /the balance \d+ of JOHN SMITH could not be written: No space left on device; the file keeps its old balance \(.*17\.DAT\)/i);
  caller.hangUp();
});

// qvbj --check on a node folder: what it prints and its exit code.
function check(node) {
  const r = spawnSync(L.BINARY, ['--check', 'C:\\DOOR.CFG'], { cwd: node, env: { ...process.env, DOORPC_DRIVE_C: node }, encoding: 'latin1' });
  return { code: r.status, out: r.stdout };
}

test('qvbj --check says ready for a sound node and names each broken file with its host path', async (t) => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const before = fs.readdirSync(path.join(node, 'BANK')).map((f) => [f, fs.statSync(path.join(node, 'BANK', f)).mtimeMs]);
  const good = check(node);
  assert.strictEqual(good.code, 0, good.out);
  assert.match(good.out, /^ready$/m);
  assert.match(good.out, /caller +John Smith, 60 minutes left, node 1, COM1 at 38400 bps/);
  assert.match(good.out, new RegExp(`balance +100 minutes`));
  assert.ok(good.out.includes(`account file         ${L.accountPath(node)}`), good.out);
  const after = fs.readdirSync(path.join(node, 'BANK')).map((f) => [f, fs.statSync(path.join(node, 'BANK', f)).mtimeMs]);
  assert.deepStrictEqual(after, before, 'no file touched');
  // Between calls a node has no drop file: that is no problem, and the rest is checked.
  fs.unlinkSync(path.join(node, 'node1', 'DOOR.SYS'));
  const between = check(node);
  assert.strictEqual(between.code, 0, between.out);
  assert.ok(between.out.includes(`C:\\NODE1\\DOOR.SYS ${node}/node1/DOOR.SYS: not there now; written by the BBS at each call`), between.out);
  assert.match(between.out, /^index +/m);
  const cases = [
    { name: 'no door configuration', edit: (n) => fs.unlinkSync(path.join(n, 'DOOR.CFG')),
      says: (n) => `problem: the door would stop at start-up: C:\\DOOR.CFG cannot be opened: No such file or directory (${n}/DOOR.CFG)\n` },
    { name: 'a drop file of 20 lines', edit: (n) => fs.writeFileSync(path.join(n, 'node1', 'DOOR.SYS'), L.doorSys().slice(0, 20).map((l) => l + '\r\n').join('')),
      says: (n) => `the door would stop at start-up: C:\\NODE1\\DOOR.SYS holds 20 lines: the door reads 31 (${n}/node1/DOOR.SYS)` },
    { name: 'folder without backslash', edit: (n) => fs.writeFileSync(path.join(n, 'qvbjcfg.dat'), 'C:\\BANK\r\nC:\\BANK\\\r\n25\r\n1\r\n'),
      says: () => 'qvbjcfg.dat line 1: folder `C:\\BANK` has no trailing backslash' },
    { name: 'not in the index', edit: (n) => fs.writeFileSync(path.join(n, 'BANK', 'USERFILE.NDX'), 'Mary Jones\xb3a\xb3b\xb323\xb3c\xb3\r\n', 'latin1'),
      says: (n) => `JOHN SMITH is not in ${n}/BANK/USERFILE.NDX` },
    { name: 'empty account', edit: (n) => fs.writeFileSync(L.accountPath(n), '0\r\n'), says: () => 'the account is EMPTY' },
    { name: 'balance beyond 16 bits', edit: (n) => fs.writeFileSync(L.accountPath(n), '70000\r\n'), says: () => 'holds 70000 minutes, out of range' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const n = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
      c.edit(n);
      const r = check(n);
      assert.strictEqual(r.code, 1, r.out);
      assert.ok(r.out.includes(c.says(n)), r.out);
      assert.match(r.out, /^not ready$/m);
    });
  }
});

test('qvbj --check on a drive that stands for no folder says so in one pair of brackets', () => {
  const r = spawnSync(L.BINARY, ['--check', 'Q:\\DOOR.CFG'], { env: { ...process.env }, encoding: 'latin1' });
  assert.strictEqual(r.status, 1);
  assert.ok(r.stdout.includes('Q:\\DOOR.CFG cannot be opened: No such file or directory (no host path for Q:\\DOOR.CFG: drive Q: has no host folder)\n'), r.stdout);
});

// qvbj-bank beside the door.
const BANK_TOOL = process.env.QVBJ_BANK_BINARY || path.join(path.dirname(L.BINARY), 'qvbj-bank');
function bankTool(node, args) {
  const r = spawnSync(BANK_TOOL, args, { cwd: node, env: { ...process.env, DOORPC_DRIVE_C: node }, encoding: 'latin1' });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

test('qvbj-bank opens an account the door plays on, shows what the door wrote, and an add during the game is kept', { timeout: 60000 }, async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }) });
  fs.writeFileSync(path.join(node, 'BANK', 'USERFILE.NDX'), '');
  const opened = bankTool(node, ['open', 'John Smith', '120']);
  assert.strictEqual(opened.code, 0, opened.err);
  assert.match(opened.out, /^John Smith: account 1, 120 minutes/);
  const { door, caller } = await callIn(node);
  await caller.expect('You have ');
  await caller.expect('120');
  await toTheTable(caller);
  // While the caller plays: an add that does not wait is refused, one that waits is applied
  // once the door has written its balance and let go of the account.
  const refused = bankTool(node, ['--wait', '0', 'add', 'John Smith', '+30']);
  assert.strictEqual(refused.code, 1);
  assert.match(refused.err, /John Smith is in use/);
  const waiting = require('node:child_process').spawn(BANK_TOOL, ['--wait', '60', 'add', 'John Smith', '+30'],
    { cwd: node, env: { ...process.env, DOORPC_DRIVE_C: node } });
  let waitOut = '';
  waiting.stdout.on('data', (d) => { waitOut += d; });
  const waited = new Promise((r) => waiting.on('exit', (code) => r(code)));
  caller.send('5\r');
  await L.standThrough(caller);
  await caller.expect('(0 to end)');
  assert.strictEqual(waitOut, '', 'the add waits while the caller plays');
  caller.send('0\r');
  const m = await caller.expect(/balance is \x1b\[[0-9;]*m(\d+)/);
  await door.done;
  assert.strictEqual(await waited, 0);
  const played = Number(m[1]);
  assert.strictEqual(waitOut.trim(), `John Smith: ${played} -> ${played + 30} minutes`);
  const shown = bankTool(node, ['show', 'John Smith']);
  assert.match(shown.out, new RegExp(`balance: ${played + 30} minutes\\n`));
  const list = JSON.parse(bankTool(node, ['list', '--json']).out);
  assert.deepStrictEqual(list.holders, [{ name: 'John Smith', account: 1, balance: played + 30 }]);
  caller.hangUp();
});

test('qvbj-bank check says the demo bank is sound and names the broken files', () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  // From another folder, the door's qvbjcfg.dat named: its DOS paths are read from its folder.
  const elsewhere = spawnSync(BANK_TOOL, ['--config', path.join(node, 'qvbjcfg.dat'), 'show', 'john smith'],
    { cwd: '/', env: { ...process.env, DOORPC_DRIVE_C: node }, encoding: 'latin1' });
  assert.strictEqual(elsewhere.status, 0, elsewhere.stderr);
  assert.match(elsewhere.stdout, /^name: +John Smith\naccount: 17 \(the number in the index that names the account file\)\n/);
  // The drive as an option, as a BBS's argument placeholders give it: it wins over the variable.
  const byOption = spawnSync(BANK_TOOL, [`--drive-c=${node}`, '--config', path.join(node, 'qvbjcfg.dat'), 'show', 'john smith'],
    { cwd: '/', env: { ...process.env, DOORPC_DRIVE_C: '/nonexistent' }, encoding: 'latin1' });
  assert.strictEqual(byOption.status, 0, byOption.stderr);
  assert.strictEqual(byOption.stdout, elsewhere.stdout);
  const sound = bankTool(node, ['check']);
  assert.strictEqual(sound.code, 0, sound.out);
  assert.strictEqual(sound.out, 'the bank is sound\n');
  fs.writeFileSync(L.accountPath(node), '70000\r\n');
  fs.appendFileSync(path.join(node, 'BANK', 'USERFILE.NDX'), 'JOHN SMITH\xb3x\r\n', 'latin1');
  const broken = bankTool(node, ['check']);
  assert.strictEqual(broken.code, 1);
  assert.ok(broken.out.includes(`the account file of John Smith holds 70000, out of range (-32768 to 32767) (${L.accountPath(node)})`), broken.out);
  assert.match(broken.out, /USERFILE\.NDX line \d+: the line has fewer than five fields: it matches no caller/);
});

test('on the sysop\'s console a problem with the bank files stays readable after the door ends', { timeout: 30000 }, async () => {
  const node = L.makeNode({ balance: 40 });
  fs.writeFileSync(path.join(node, 'qvbjcfg.dat'), 'C:\\BANK\r\nC:\\BANK\\\r\n25\r\n1\r\n');
  const con = new L.Console(['C:\\DOOR.CFG', 'local'], { cwd: node, env: { DOORPC_DRIVE_C: node }, linger: true });
  await con.waitFor('Please enter your name');
  con.type('John Smith\r');
  await con.waitFor('(LOCAL)');
  con.type(' ');
  const e = await con.exited;
  assert.strictEqual(e.exitCode, 0);
  // The screen was given back; what was wrong is on the terminal, once, with the host path.
  await con.waitFor('has no trailing backslash');
  // Rows joined again where the terminal wrapped the long lines.
  const text = con.text().split('\n').map((r) => r.padEnd(80, ' ')).join('').replace(/ {2,}/g, ' ');
  assert.ok(text.includes(`qvbjcfg.dat line 1: folder \`C:\\BANK\` has no trailing backslash (${node}/qvbjcfg.dat)`), text);
  assert.ok(text.includes(`USERFILE.NDX cannot be opened: No such file or directory (${node}/BANKUSERFILE.NDX)`), text);
  assert.strictEqual(text.split('has no trailing backslash').length, 2, 'said once');
});

// Runs qvbj-bank without waiting for it; resolves with its exit code and output.
function bankToolAsync(node, args) {
  const p = require('node:child_process').spawn(BANK_TOOL, args, { cwd: node, env: { ...process.env, DOORPC_DRIVE_C: node } });
  let out = '', err = '';
  p.stdout.on('data', (d) => { out += d.toString('latin1'); });
  p.stderr.on('data', (d) => { err += d.toString('latin1'); });
  return new Promise((r) => p.on('close', (code) => r({ code, out, err })));
}

test('ten qvbj-bank open at once on a bank with no index yet: every holder is in it, each with an account of its own', { timeout: 120000 }, async (t) => {
  const RUNS = 20, TOOLS = 10;
  let slowest = 0;
  for (let run = 0; run < RUNS; run++) {
    const node = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'qvbj-e2e-bank-'));
    fs.mkdirSync(path.join(node, 'BANK'));
    fs.writeFileSync(path.join(node, 'qvbjcfg.dat'), 'C:\\BANK\\\r\nC:\\BANK\\\r\n25\r\n1\r\n');
    const started = Date.now();
    const names = Array.from({ length: TOOLS }, (_, i) => `Holder ${run}-${i}`);
    const results = await Promise.all(names.map((n, i) => bankToolAsync(node, ['open', n, String(10 + i)])));
    slowest = Math.max(slowest, Date.now() - started);
    results.forEach((r, i) => assert.strictEqual(r.code, 0, `run ${run}, ${names[i]}: ${r.err}`));
    const list = JSON.parse(bankTool(node, ['list', '--json']).out);
    assert.deepStrictEqual(list.holders.map((h) => h.name).sort(), [...names].sort(), `run ${run}: every holder is in the index`);
    const accounts = list.holders.map((h) => h.account);
    assert.strictEqual(new Set(accounts).size, TOOLS, `run ${run}: accounts ${accounts}`);
    for (const h of list.holders) assert.strictEqual(h.balance, 10 + names.indexOf(h.name), `run ${run}: ${h.name}'s balance`);
    assert.strictEqual(bankTool(node, ['check']).code, 0, `run ${run}: the bank is sound`);
    fs.rmSync(node, { recursive: true, force: true });
  }
  t.diagnostic(`${RUNS} runs of ${TOOLS} opens at once: every holder kept, no account shared; slowest run ${slowest} ms`);
});

test('closing a holder who is playing waits for the account without holding the index: a caller on another account starts meanwhile', { timeout: 60000 }, async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  // A second node, where Mary Jones calls.
  fs.mkdirSync(path.join(node, 'node2'));
  fs.writeFileSync(path.join(node, 'node2', 'DOOR.SYS'), L.doorSys({ baud: 38400, name: 'Mary Jones' }).map((l) => l + '\r\n').join(''));
  fs.writeFileSync(path.join(node, 'DOOR2.CFG'), 'GAP\r\nC:\\NODE2\r\nTest BBS\r\nTest Sysop\r\n0\r\n');
  const john = await callIn(node);
  await toTheTable(john.caller);
  const closing = bankToolAsync(node, ['--wait', '20', 'close', 'John Smith']);
  await L.sleep(500);  // the close is waiting for John's account now
  const port = await L.freePort();
  const door = L.startHeadless(['C:\\DOOR2.CFG'], {
    cwd: node, env: { ...FAST, DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}` },
  });
  const mary = new L.Caller();
  await mary.connect(port);
  await mary.expect('\x1b[23;79H');
  await mary.type(' ');
  await mary.expect('now...');
  assert.ok(!door.stderrText.includes('USERFILE.NDX'), door.stderrText);
  await mary.type('Y');
  await mary.expect('(0 to end)');
  mary.send('0\r');
  assert.strictEqual((await door.done).code, 0);
  // John ends his call; only then is he closed.
  john.caller.send('0\r');
  await john.door.done;
  const closed = await closing;
  assert.strictEqual(closed.code, 0, closed.err);
  assert.match(closed.out, /^John Smith: closed, account 17 and its file removed/);
  assert.ok(!fs.readFileSync(path.join(node, 'BANK', 'USERFILE.NDX'), 'latin1').includes('John Smith'));
  john.caller.hangUp(); mary.hangUp();
});
