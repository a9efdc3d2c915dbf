// The manual pages against the programs: every option and variable a page names is one the
// program takes, every BBS type and file the door's page names is one the door reads, every
// command of qvbj-bank's page is one the tool has (and the other way round), and every
// example runs as written on a node laid out under a scratch /bbs.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const L = require('./lib.js');

const BANK_TOOL = process.env.QVBJ_BANK_BINARY || path.join(path.dirname(L.BINARY), 'qvbj-bank');

// A page as lines of plain text, each with the macro it came from and its section:
// comments dropped, font changes and roff's escapes for - and \ undone, quotes around
// macro arguments removed.
function readPage(name) {
  const lines = [];
  let section = '';
  for (const raw of fs.readFileSync(path.join(L.TOP, 'docs', name), 'utf8').split('\n')) {
    if (raw.startsWith('.\\"')) continue;
    // \\ and \e are a backslash; \- a minus; \& nothing; \fX a change of font.
    let t = raw.replace(/\\\\|\\e/g, '\x00').replace(/\\f[BIRP]/g, '').replace(/\\-/g, '-').replace(/\\&/g, '')
      .replace(/\x00/g, '\\');
    let macro = null;
    const m = /^\.(\S+)\s*(.*)$/.exec(t);
    if (m) {
      macro = m[1];
      // Font macros: .B/.I join their arguments with blanks, .BR and the like alternate
      // fonts with none between.
      const args = [...m[2].matchAll(/"([^"]*)"|(\S+)/g)].map((a) => a[1] ?? a[2]);
      if (/^[BIR]{1,2}$/.test(macro)) t = args.join(macro.length === 2 ? '' : ' ');
      else t = m[2];
      if (macro === 'SH') section = m[2].replace(/"/g, '');
    }
    lines.push({ macro, text: t, section });
  }
  return lines;
}
const pageText = (page) => page.map((l) => l.text).join('\n');
// The tag lines of .TP entries in a section.
const tags = (page, section) => page.filter((l, i) => i > 0 && page[i - 1].macro === 'TP' && l.section === section).map((l) => l.text);
// The lines of the example blocks (.EX/.EE or .nf/.fi) in a section.
function examples(page, section) {
  const out = [];
  let inside = false;
  for (const l of page) {
    if (l.macro === 'EX' || l.macro === 'nf') inside = true;
    else if (l.macro === 'EE' || l.macro === 'fi') inside = false;
    else if (inside && l.section === section && !l.macro) out.push(l.text);
  }
  return out;
}
const words = (text, re) => [...new Set(text.match(re) || [])];

function run(file, args, opts = {}) {
  const r = spawnSync(file, args, { encoding: 'latin1', ...opts, env: { ...process.env, LC_ALL: 'C', ...(opts.env || {}) } });
  return { code: r.status, out: r.stdout + r.stderr };
}

// /bbs as the examples use it: the door's folder doors/qvbj (a copy of the demo; its
// qvbjcfg.dat names the bank as C:\DOORS\QVBJ\BANK\), with John Smith's DOOR.SYS, and the
// door configuration files QVBJ.CFG and node1.cfg that name that folder.
const trees = [];
test.after(() => { for (const t of trees) fs.rmSync(t, { recursive: true, force: true }); });
function bbsTree() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qvbj-pages-'));
  trees.push(root);
  const door = path.join(root, 'doors', 'qvbj');
  fs.mkdirSync(door, { recursive: true });
  fs.cpSync(path.join(L.TOP, 'demo'), door, { recursive: true });
  fs.rmSync(path.join(door, 'DOOR.CFG'));
  const crlf = (lines) => lines.map((x) => x + '\r\n').join('');
  fs.writeFileSync(path.join(door, 'qvbjcfg.dat'), crlf(['C:\\DOORS\\QVBJ\\BANK\\', 'C:\\DOORS\\QVBJ\\BANK\\', '25', '1']));
  fs.writeFileSync(path.join(door, 'DOOR.SYS'), crlf(L.doorSys()));
  for (const cfg of ['QVBJ.CFG', 'node1.cfg'])
    fs.writeFileSync(path.join(door, cfg), crlf(['GAP', 'C:\\DOORS\\QVBJ', 'Lantern Cove BBS', 'Ada Marlowe', '0']));
  return { root, door };
}
function check(door, cfg = 'node1.cfg') { return run(L.BINARY, ['--drive-c=' + path.dirname(path.dirname(door)), '--check', cfg], { cwd: door }); }

test('qvbj(6): every option and variable it names is one the door takes', () => {
  const page = pageText(readPage('qvbj.6'));
  const help = run(L.BINARY, ['--help']).out;
  const options = words(page, /--[a-z][a-z0-9-]*/g);
  assert.ok(options.length > 10, options.join(' '));
  for (const opt of options) {
    if (opt === '--check') continue;  // a door argument, tried by the examples
    const r = run(L.BINARY, [`${opt}=x`, '--version']);
    assert.ok(help.includes(opt) || !r.out.includes('no such option'), `${opt}: ${r.out}`);
  }
  assert.match(run(L.BINARY, ['--no-such-thing=x', '--version']).out, /no such option/);
  for (const v of words(page, /DOORPC_[A-Z0-9_]*[A-Z0-9]/g)) assert.ok(help.includes(v), `${v} is not in qvbj --help`);
});

test('qvbj(6): the BBS types it lists are the door\'s and README\'s, and each is read', () => {
  const page = readPage('qvbj.6');
  const line1 = pageText(page).replace(/\n/g, ' ').match(/Line 1, the BBS type: (.*?)\.\s*Line 2/)[1];
  const types = words(line1, /\b[A-Z][A-Z0-9]+(?= \()/g);
  const readme = fs.readFileSync(path.join(L.TOP, 'README.md'), 'utf8');
  const table = words(readme.match(/\| keyword \| drop file[^\n]*\n((?:\|[^\n]*\n)+)/)[1], /^\| `([A-Z0-9]+)`/gm).map((w) => w.slice(3, -1));
  assert.deepStrictEqual([...types].sort(), [...table].sort(), 'the page and README\'s table list different types');
  const { root, door } = bbsTree();
  // The door itself, with no caller: a type it has reads on to the drop file; any other
  // stops with its start-up message for a bad type.
  for (const type of [...types, 'NOSUCH']) {
    fs.writeFileSync(path.join(door, 'node1.cfg'), [type, 'C:\\DOORS\\QVBJ\\NONE', 'B', 'S', '0', ''].join('\r\n'));
    const r = run(L.BINARY, ['--drive-c=' + root, '--console=none', '--com1=none', 'node1.cfg'], { cwd: door });
    assert.strictEqual(r.code, 1, `${type}: ${r.out}`);
    assert.strictEqual(r.out.includes(`\xfe Invalid BBS type ${type}!`), type === 'NOSUCH', `${type}: ${r.out}`);
  }
});

test('qvbj(6): every file under FILES is one the door reads', () => {
  const files = tags(readPage('qvbj.6'), 'FILES').filter((t) => !/ /.test(t));
  assert.ok(files.length >= 5, files.join(' '));
  const { root, door } = bbsTree();
  const sound = check(door);
  assert.strictEqual(sound.code, 0, sound.out);
  for (const name of files) {
    // The file of the demo node that the name stands for.
    const bank = path.join(door, 'BANK');
    const where = name === 'DOORCFG' ? path.join(door, 'node1.cfg')
      : name === 'N.dat' ? path.join(bank, '17.DAT')
        : [door, bank].map((d) => fs.readdirSync(d).filter((f) => f.toUpperCase() === name.toUpperCase()).map((f) => path.join(d, f))).flat()[0];
    assert.ok(where, `${name} is no file of a door's node`);
    const keep = fs.readFileSync(where);
    fs.rmSync(where);
    const without = check(door);
    fs.writeFileSync(where, keep);
    assert.notStrictEqual(without.out, sound.out, `the door did not notice ${name} missing`);
  }
});

// A command line of an example, run by bash in the door's folder under the scratch /bbs.
// qvbj runs as `qvbj OPTIONS --check DOORCFG` (LOCAL or an IRQ after it dropped), so that it
// reads everything a call would and starts none.
// A crontab line runs its command with cron's bare environment; any other line in the
// sysop's shell, where DOORPC_DRIVE_C is the BBS's folder.
function runExample(line, { root, door }) {
  const cron = /^([0-9*,/-]+\s+){5}(?=\S)/.exec(line);  // minute, hour, day, month, weekday
  const cmd = line.slice(cron ? cron[0].length : 0).replace(/\/bbs\b/g, root);
  const prelude = `qvbj() { local o=(); while [[ $# -gt 0 && $1 == --* ]]; do o+=("$1"); shift; done; "${L.BINARY}" "\${o[@]}" --check "$1"; }
    qvbj-bank() { "${BANK_TOOL}" "$@"; }`;
  const env = cron ? { PATH: '/usr/bin:/bin' } : { PATH: process.env.PATH, LC_ALL: 'C', DOORPC_DRIVE_C: root };
  // stdin from /dev/null: bash on a socket for stdin (node's pipes) would read ~/.bashrc
  const r = spawnSync('/bin/bash', ['-c', `${prelude}\n${cmd}`], { cwd: door, env, encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'] });
  return { code: r.status, out: r.stdout + r.stderr };
}

test('qvbj(6): every example runs as written (with --check) on a node under /bbs', () => {
  const lines = examples(readPage('qvbj.6'), 'EXAMPLES').filter((l) => /^qvbj /.test(l));
  assert.ok(lines.length >= 3, lines.join('\n'));
  const tree = bbsTree();
  for (const line of lines) {
    const r = runExample(line, tree);
    assert.strictEqual(r.code, 0, `${line}\n${r.out}`);
    assert.match(r.out, /^ready$/m, line);
  }
});

test('qvbj-bank(1): its commands and options are the tool\'s, and its examples run in order', () => {
  const page = readPage('qvbj-bank.1');
  const usage = run(BANK_TOOL, ['--help']).out;
  const pageCommands = words(tags(page, 'COMMANDS').map((t) => t.split(' ')[0]).join(' '), /[a-z]+/g);
  const toolCommands = words(usage, /^ {2}([a-z]+)\b/gm).map((w) => w.trim());
  assert.ok(toolCommands.length >= 5, usage);
  assert.deepStrictEqual([...pageCommands].sort(), [...toolCommands].sort(), 'the page and the tool list different commands');
  const doorHelp = run(L.BINARY, ['--help']).out;
  for (const opt of words(pageText(page), /--[a-z][a-z0-9-]*/g)) {
    const known = usage.includes(opt) || doorHelp.includes(opt) || !run(L.BINARY, [`${opt}=x`, '--version']).out.includes('no such option');
    assert.ok(known, `${opt} is neither the tool's nor a machine setting`);
  }
  // The examples, in order, in the door's folder: a new bank when they lay one out (init),
  // else a bank that starts from qvbjcfg.dat alone, as the page says.
  const lines = examples(page, 'EXAMPLES');
  assert.ok(lines.length >= 3, lines.join('\n'));
  const tree = bbsTree();
  fs.rmSync(path.join(tree.door, 'BANK'), { recursive: true });
  if (lines.some((l) => /qvbj-bank( --\S+)* init\b/.test(l))) fs.rmSync(path.join(tree.door, 'qvbjcfg.dat'));
  else fs.mkdirSync(path.join(tree.door, 'BANK'));
  for (const line of lines) {
    const r = runExample(line, tree);
    assert.strictEqual(r.code, 0, `${line}\n${r.out}`);
  }
});
