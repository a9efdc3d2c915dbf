// Where the cards come from, as callers see them: doors started in the same second deal
// different cards, and with --seed=S (or DOORPC_SEED) every door deals the one game the
// game's own generator deals from S, whatever the clock says.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const L = require('./lib.js');

// The deck the game's own generator deals for a start at minute x 60 + second = s: the
// state seeded with s, one draw stirred in, then the shuffle of the fresh pack (positions
// (suit - 1) x 13 + rank - 1) in the order random positions are first drawn.
function generatorDeck(s) {
  let state = 0;
  const srand = (seed) => { state = seed & 0xffff; };
  const rand = () => { state = (Math.imul(state, 22695477) + 1) >>> 0; return (state >>> 16) & 0x7fff; };
  srand(s);
  const r = rand() % 10000;
  srand(s * r);
  const picked = new Set();
  const deck = [];
  while (deck.length < 52) {
    const k = rand() % 52 + 1;
    if (!picked.has(k)) { picked.add(k); deck.push(k); }
  }
  return deck.map((p) => ({ rank: (p - 1) % 13 + 2, suit: Math.floor((p - 1) / 13) + 1 }));
}

// A card's corner as the table draws it: rank, then the suit's glyph.
function label(card) {
  const rank = { 11: 'J', 12: 'Q', 13: 'K', 14: 'A' }[card.rank] || String(card.rank);
  return rank + L.CP437[card.suit + 2];
}

// The three cards a caller sees after the deal: hand 1's two (deck cards 1 and 3) and the
// dealer's up card (deck card 4; card 2 lies face down).
function visibleOf(deck) { return [label(deck[0]), label(deck[2]), label(deck[3])].join(' '); }

// One call up to the end of the deal: the door on a fresh node, the caller through the
// title and the warning to a stake of 5. Resolves with the three visible cards and the
// screen, then hangs up.
async function firstCards(args, env) {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const port = await L.freePort();
  const door = L.startHeadless([...args, 'C:\\DOOR.CFG'], {
    cwd: node, env: { DOORPC_DRIVE_C: node, DOORPC_COM1: `listen:127.0.0.1:${port}`, ...env },
  });
  const caller = new L.Caller();
  await caller.connect(port);
  await caller.expect('\x1b[23;79H');
  await caller.type(' ');
  await caller.expect('now...');
  await caller.type('y');
  await caller.expect('(0 to end)');
  await caller.type('5\r');
  await caller.expect(/split your hand|\)tand \?|BLACKJACK|Press SPACE to continue/);
  await caller.pending;
  // Hand 1's cards overlap: the second starts at column 5, after the first's edge strip.
  const cards = [caller.row(12).slice(0, 3), caller.row(12).slice(4, 7), caller.row(3).slice(10, 13)]
    .map((c) => c.trim()).join(' ');
  const screen = caller.text();
  caller.hangUp();
  const { code } = await door.done;
  assert.strictEqual(code, 0, door.stderrText);
  return { cards, screen };
}

test('doors started in the same second deal different cards', async () => {
  // Both doors read the same time of day: a deal seeded from the clock would be the same
  // on both, and the one the generator deals for 10:00:00.
  const clock = { DOORPC_CLOCK_START: '10:00:00' };
  const fromClock = visibleOf(generatorDeck(0));
  const PAIRS = 8;
  const pairs = await Promise.all(Array.from({ length: PAIRS },
    () => Promise.all([firstCards([], clock), firstCards([], clock)])));
  let alike = 0, asClock = 0;
  const seen = [];
  for (const [a, b] of pairs) {
    for (const c of [a.cards, b.cards]) assert.match(c, /^(\S{2,3} ){2}\S{2,3}$/, `three cards: ${c}`);
    seen.push(`${a.cards} | ${b.cards}`);
    alike += a.cards === b.cards;
    asClock += (a.cards === fromClock) + (b.cards === fromClock);
  }
  // Two independent deals show the same three cards once in 132,600 pairs; one such pair
  // among eight is allowed so that chance alone never fails the test.
  assert.ok(alike <= 1, `${alike} of ${PAIRS} pairs dealt alike:\n${seen.join('\n')}`);
  assert.ok(asClock <= 1, `${asClock} deals were the clock's (${fromClock}):\n${seen.join('\n')}`);
});

test('--seed=S and DOORPC_SEED deal the generator\'s game for S, whatever the clock', async () => {
  const seeds = [0, 2096, 3599];
  const runs = await Promise.all(seeds.map((s) => Promise.all([
    firstCards([`--seed=${s}`], { DOORPC_CLOCK_START: '10:00:00' }),
    firstCards([], { DOORPC_SEED: String(s), DOORPC_CLOCK_START: '23:59:59' }),
  ])));
  for (const [i, s] of seeds.entries()) {
    const want = visibleOf(generatorDeck(s));
    const [a, b] = runs[i];
    assert.strictEqual(a.cards, want, `--seed=${s}`);
    assert.strictEqual(b.cards, want, `DOORPC_SEED=${s}`);
    assert.strictEqual(a.screen, b.screen, `seed ${s}: the same first screen`);
  }
});

test('--check names where the cards would come from; a bad seed stops the door', () => {
  const node = L.makeNode({ dropLines: L.doorSys({ baud: 38400 }), balance: 100 });
  const run = (args, env = {}) => spawnSync(L.BINARY, args, {
    cwd: node, env: { ...process.env, DOORPC_DRIVE_C: node, ...env }, encoding: 'latin1',
  });
  const cases = [
    { args: ['--check', 'C:\\DOOR.CFG'], says: 'cards                the host\'s random numbers' },
    { args: ['--seed=59', '--check', 'C:\\DOOR.CFG'], says: 'cards                reproducible from seed 59' },
    { args: ['--check', 'C:\\DOOR.CFG'], env: { DOORPC_SEED: '3599' }, says: 'reproducible from seed 3599' },
  ];
  for (const c of cases) {
    const r = run(c.args, c.env);
    assert.strictEqual(r.status, 0, r.stdout + r.stderr);
    assert.ok(r.stdout.includes(c.says), r.stdout);
  }
  for (const [args, env, named] of [
    [['--seed=3600', 'C:\\DOOR.CFG'], {}, '--seed=3600'],
    [['C:\\DOOR.CFG'], { DOORPC_SEED: 'noon' }, 'DOORPC_SEED=noon'],
  ]) {
    const r = run(args, env);
    assert.strictEqual(r.status, 1, r.stderr);
    assert.strictEqual(r.stderr, `qvbj: ${named}: bad value; accepted: a whole number from 0 to 3599\n`);
    assert.strictEqual(r.stdout, '');
  }
});
