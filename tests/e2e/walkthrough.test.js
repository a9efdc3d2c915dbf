// README's walk-through, followed step by step as a new sysop follows it: the package
// (QVBJ_DEB, made by tools/package) installed with dpkg into a scratch root, README's own
// commands run in order under a scratch /bbs (the door's folder, the bank laid out with
// qvbj-bank init, the node's configuration, qvbj --check saying ready), then a first call
// through a launcher started as README's door entry says (the caller's socket handed over
// with DOOR32.SYS, SIGHUP at the hang-up) and README's last commands showing the balance.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const net = require('node:net');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const L = require('./lib.js');

const DEB = process.env.QVBJ_DEB;

// The walk-through's code blocks, in order, as { lang, lines }.
function walkThrough() {
  const readme = fs.readFileSync(path.join(L.TOP, 'README.md'), 'utf8');
  const start = readme.indexOf('\n## Setting up a node, step by step');
  assert.ok(start >= 0, 'README has no walk-through');
  const end = readme.indexOf('\n## ', start + 1);
  const blocks = [];
  for (const m of readme.slice(start, end).matchAll(/```(\w*)\n([\s\S]*?)```/g))
    blocks.push({ lang: m[1], lines: m[2].split('\n').filter((l) => l.trim()) });
  return blocks;
}

// README's paths on this machine: /bbs is the scratch board, /usr the scratch root's.
function localise(line, { bbs, root }) {
  return line.replace(/(^|[\s='"])\/bbs(?=[/\s'"]|$)/g, `$1${bbs}`).replace(/(^|[\s='"])\/usr\//g, `$1${root}/usr/`);
}

function bash(script, { cwd, root }) {
  const r = spawnSync('/bin/bash', ['-c', `set -e\n${script}`], {
    cwd, encoding: 'latin1', env: { PATH: `${root}/usr/bin:/usr/bin:/bin`, LC_ALL: 'C' }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  return { code: r.status, out: r.stdout + r.stderr };
}

test('README\'s walk-through, from the package to a first call', { timeout: 120000 }, async (t) => {
  if (!DEB) return t.skip('QVBJ_DEB names no package (tools/test makes one with tools/package)');
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qvbj-walk-'));
  t.after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  const root = path.join(scratch, 'root'), bbs = path.join(scratch, 'bbs');
  fs.mkdirSync(bbs);
  for (const d of ['info', 'updates', 'triggers']) fs.mkdirSync(path.join(root, 'var/lib/dpkg', d), { recursive: true });
  for (const f of ['status', 'available']) fs.writeFileSync(path.join(root, 'var/lib/dpkg', f), '');
  const where = { bbs, root };

  // 1. Install: the package, into the scratch root rather than with apt into this machine.
  const blocks = walkThrough();
  const sh = blocks.filter((b) => b.lang === 'sh');
  assert.ok(sh[0].lines.some((l) => /^sudo apt install \.\/build\/package\/qvbj_\*\.deb$/.test(l)), 'step 1 is no apt install');
  const dpkg = spawnSync('dpkg', ['--root=' + root, '--force-not-root', '--force-depends', '--log=/dev/null', '-i', DEB], { encoding: 'utf8' });
  assert.strictEqual(dpkg.status, 0, dpkg.stdout + dpkg.stderr);
  const usage = spawnSync(path.join(root, 'usr/bin/qvbj-bank'), ['--help'], { encoding: 'utf8' });
  if (!/^ {2}init\b/m.test(usage.stdout + usage.stderr)) return t.skip('the packaged qvbj-bank has no init command yet');

  // 2-5. The door's folder, the bank, the node's configuration, the check: README's commands
  // in one shell, as the sysop types them one after the other.
  const steps = sh.slice(1, -1).map((b) => b.lines.map((l) => localise(l, where)).join('\n')).join('\n');
  const setup = bash(steps, { cwd: scratch, root });
  assert.strictEqual(setup.code, 0, `${steps}\n${setup.out}`);
  assert.match(setup.out, /^ready$/m, setup.out);
  const door = path.join(bbs, 'doors', 'qvbj');
  assert.ok(fs.existsSync(path.join(door, 'qvbjcfg.dat')), 'no qvbjcfg.dat in the door\'s folder');

  // 6. The BBS's door entry, started as a launcher does: the working folder, the command
  // with the node filled in, nothing in the environment, the caller's socket handed over as
  // the descriptor DOOR32.SYS names, written where the entry says.
  const entry = Object.fromEntries(blocks.find((b) => b.lang === 'text').lines.map((l) => l.split(/:\s+/, 2).map((x) => x.trim())));
  const cwd = localise(entry['working folder'], where);
  const [cmd, ...args] = localise(entry.command, where).replace(/\{node\}/g, '1').split(/\s+/);
  assert.match(entry['drop file'], /^DOOR32\.SYS, in \/bbs\/node\{node\}$/);
  const server = net.createServer({ pauseOnConnect: true });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const accepted = new Promise((r) => server.once('connection', r));
  const ours = net.connect(server.address().port, '127.0.0.1');
  const theirs = await accepted;
  server.close();
  const HANDLE = 7;
  fs.writeFileSync(path.join(bbs, 'node1', 'DOOR32.SYS'),
    ['2', String(HANDLE), '38400', 'Lantern Cove BBS', '17', 'John Smith', 'Johnny', '20', '60', '1', '1', ''].join('\r\n'));
  const stdio = ['ignore', 'ignore', 'pipe', 'ignore', 'ignore', 'ignore', 'ignore', theirs];
  const proc = spawn(cmd, args, { cwd, env: {}, stdio });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d.toString('latin1'); });
  const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
  theirs.destroy();  // the door holds the call now

  // 7. A first call: the title, Y at the warning, a round of 5 standing, then the hang-up.
  const caller = new L.Caller();
  ours.setNoDelay(true);
  ours.on('error', () => {});
  const write = (b) => { if (!ours.destroyed) ours.write(b); };
  const shim = new L.TelnetShim(write, (b) => caller.feed(b));
  ours.on('data', (d) => shim.raw(d));
  caller.sink = write;
  const balance = await L.oneRound(caller);
  proc.kill('SIGHUP');  // the launcher's word that the caller has gone
  ours.destroy();
  const e = await exited;
  assert.strictEqual(e.code, 0, stderr);
  assert.doesNotMatch(stderr, /qvbj:/);

  // Afterwards: README's last commands show the balance the table showed, and the log the call.
  const after = bash(sh[sh.length - 1].lines.map((l) => localise(l, where)).join('\n'), { cwd: door, root });
  assert.strictEqual(after.code, 0, after.out);
  assert.match(after.out, new RegExp(`\\b${balance}\\b`), `balance ${balance} not shown:\n${after.out}`);
  assert.match(after.out, /John Smith: .*balance of \d+ minutes written/, after.out);
});
