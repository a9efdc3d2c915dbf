// A second door on the door kit (tests/second/main.cpp): it starts, logs, checks and
// helps under its own name, with nothing of the blackjack door's in its texts.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const L = require('./lib.js');

const HELLO = process.env.QVBJ_HELLO_BINARY || path.join(path.dirname(L.BINARY), 'hello-door');

test('a second door runs a call over stdio with its own name in the log, --help, --version and --check', async () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }) });
  fs.appendFileSync(path.join(node, 'DOOR.CFG'), 'C:\\HELLO.LOG\r\n');
  const door = spawn(HELLO, [`--drive-c=${node}`, '--console=none', 'C:\\DOOR.CFG'], { cwd: node, stdio: 'pipe' });
  let out = '';
  door.stdout.on('data', (d) => {
    out += d.toString('latin1');
    if (out.includes('press a key.')) door.stdin.write(' ');
  });
  const code = await new Promise((r) => door.on('close', (c) => r(c)));
  assert.strictEqual(code, 0);
  assert.ok(out.includes('Hello John, press a key.'), out);
  const log = fs.readFileSync(path.join(node, 'HELLO.LOG'), 'latin1');
  assert.match(log, /^\+ \d\d \w\w\w \d\d:\d\d:\d\d HELLO-DOOR  node 1 John Smith: call started\n/);
  assert.match(log, /HELLO-DOOR  node 1 John Smith: call ended\n$/);

  const help = spawnSync(HELLO, ['--help'], { encoding: 'latin1' });
  assert.strictEqual(help.status, 0);
  assert.match(help.stdout, /^Usage: hello-door \[OPTION\]\.\.\. DOORCFG \[LOCAL \| IRQ\]\n/);
  assert.ok(help.stdout.includes('Greets the caller of one call.'), help.stdout);
  assert.ok(!/qvbj|blackjack/i.test(help.stdout), 'nothing of the other door');
  assert.strictEqual(spawnSync(HELLO, ['--version'], { encoding: 'latin1' }).stdout, 'hello-door 0.1\n');
  const bad = spawnSync(HELLO, ['--nope'], { encoding: 'latin1' });
  assert.strictEqual(bad.status, 1);
  assert.strictEqual(bad.stderr, 'hello-door: --nope: no such option; hello-door --help lists them\n');

  const check = spawnSync(HELLO, [`--drive-c=${node}`, '--check', 'C:\\DOOR.CFG'], { cwd: node, encoding: 'latin1' });
  assert.strictEqual(check.status, 0, check.stdout);
  assert.match(check.stdout, /caller +John Smith, 60 minutes left, node 1, COM1 at 38400 bps\n/);
  assert.match(check.stdout, /\nready\n$/);
  const junk = spawnSync(HELLO, [`--drive-c=${node}`, 'C:\\DOOR.CFG', 'junk'], { cwd: node, encoding: 'latin1' });
  assert.strictEqual(junk.status, 1);
  assert.strictEqual(junk.stderr, 'hello-door: junk: after DOORCFG only LOCAL or an IRQ number 0-15 may follow\n');
});
