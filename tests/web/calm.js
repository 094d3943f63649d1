// The page's photosensitivity warning and calm presentation in one browser
// engine: with reduced motion asked for (Chromium's emulation, Firefox's
// preference; WebKit's driver offers neither, so there the link's ?calm), the
// warning and the calm switch (on) stand beside Play on the start screen
// before anything plays; one click on Play plays the calm show, whose title
// and credits are the render's exactly and whose shake shows about as many
// new pictures as the calm render's, far fewer than the normal show's. In
// Chromium then the switch: remembered between visits, off by default
// without reduced motion, and ?calm and ?calm=0 in the address.
// Usage: node calm.js ENGINE SITE WORK TITLE_HASH END_HASH CALM_CHANGES NORMAL_CHANGES
'use strict';
const path = require('path');
const { launch, serve, sleep, poll, canvasHash } = require('./engines');

const [engine, site, work, titleHash, endHash, calmText, normalText] = process.argv.slice(2);
const calmChanges = Number(calmText);
const normalChanges = Number(normalText);
// the shake's heart, in ms of the cycle, as calm.sh counts the renders' new pictures
const SHAKE_MS = [15000, 24000];
// the page takes its pictures at its own instants, not the render's: its count
// of new pictures in the shake is held to the calm render's within this factor
const CHANGES_FACTOR = 2;
const REDUCED = [{ name: 'prefers-reduced-motion', value: 'reduce' }];
const children = [];
let browser = null;

function fail(message) {
  console.error(`FAIL (${engine}): ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

const state = (page) => page.evaluate(() => ({
  state: window.strikkPage.state, book: window.strikkPage.last, showTime: window.strikkPage.showTime(),
  errors: window.strikkPage.errors, calm: document.getElementById('calm').checked,
}));

// Polls the page's state until `test` holds.
const waitFor = (page, what, test, ms) =>
  poll(what, () => state(page), test, ms, (s) => fail(`${what}: not within ${ms / 1000} s (state ${s.state})`));

// A page at `address` on its start screen, reduced motion asked for or not
// (Chromium's emulation).
async function open(address, reduced) {
  const page = await browser.newPage();
  if (page.puppeteer && engine === 'chromium') await page.puppeteer.emulateMediaFeatures(reduced ? REDUCED : []);
  await page.goto(address);
  await waitFor(page, `the start screen at ${address}`, (s) => s.state === 'ready', 60000);
  return page;
}

// The warning and the switch beside Play, visible on the start screen.
async function startScreen(page) {
  const seen = await page.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    return {
      warning: document.getElementById('warning').textContent.replace(/\s+/g, ' '),
      boxes: { warning: box('warning'), play: box('play'), calm: box('calm-choice') },
      label: document.getElementById('calm-choice').textContent.trim(),
      inView: ['warning', 'play', 'calm-choice'].every((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
      }),
    };
  });
  const words = 'fast, full-screen flashing towards its end that may trigger seizures in people with photosensitive epilepsy';
  if (!seen.warning.includes(words)) fail(`the start screen's warning says "${seen.warning}"`);
  if (!seen.inView) fail(`the warning, Play and the switch are not all in view: ${JSON.stringify(seen.boxes)}`);
  const { play, calm } = seen.boxes;
  if (Math.abs((play.top + play.bottom) / 2 - (calm.top + calm.bottom) / 2) > play.height)
    fail(`the calm switch is not beside Play: ${JSON.stringify(seen.boxes)}`);
  console.log(`start screen: warning "${seen.warning.trim()}", switch "${seen.label}" beside Play`);
}

// One calm cycle from a single click on Play.
async function calmCycle(page) {
  await page.click('#play');
  await waitFor(page, 'the first picture after Play', (s) => s.state === 'playing' && s.book.firstPresentAt !== null, 10000);
  await sleep(300);
  if ((await canvasHash(page)) !== titleHash) fail('the canvas after Play is not the title picture');
  await waitFor(page, 'the shake', (s) => s.showTime > 19000, 40000);
  await page.screenshot(path.join(work, 'shake.png'));
  await waitFor(page, 'the credits', (s) => s.showTime > 27000, 30000);
  // the credits hold 12.5 s from wherever the scenes end, which a busy machine puts later
  await poll('the credits', () => canvasHash(page), (h) => h === endHash, 10000, async () => {
    const now = await state(page);
    const b = now.book;
    fail(`the canvas at ${(now.showTime / 1000).toFixed(2)} s is not the credits: the last picture put on it was taken at ` +
      `${((b.shownAt[b.shownAt.length - 1] - b.startedAt) / 1000).toFixed(2)} s, ${b.calmHeld} pictures held back so far`);
  });
  const ended = await waitFor(page, 'the end of the show', (s) => s.state !== 'playing', 20000);
  if (ended.state !== 'ended') fail(`the show ended as ${ended.state}`);
  const b = ended.book;
  const shown = b.shownAt.map((at) => at - b.startedAt).filter((t) => t >= SHAKE_MS[0] && t < SHAKE_MS[1]).length;
  console.log(`calm play: ${shown} new pictures shown in the shake (calm render ${calmChanges}, normal render ` +
    `${normalChanges}), ${b.calmHeld} pictures held back, cycle ${(b.cycleMs / 1000).toFixed(2)} s`);
  if (!b.calm) fail('the play was not calm');
  if (!(b.calmHeld > 0)) fail('the calm play held nothing back');
  if (shown > calmChanges * CHANGES_FACTOR || shown * CHANGES_FACTOR < calmChanges)
    fail(`the calm page showed ${shown} new pictures in the shake, the calm render ${calmChanges}`);
  if (ended.errors.length) fail(`errors: ${ended.errors.join(' | ')}`);
}

// The switch: its default, remembered choices, and the address.
async function remembered(address) {
  const cases = [
    // [what, address, reduced motion, click the switch, expected at start, expected after a reload]
    ['no reduced motion, nothing chosen', '', false, false, false, false],
    ['switched on', '', false, true, false, true],
    ['switched off again, reduced motion asked for', '', true, true, true, false],
    ['?calm', '?calm', false, false, true, true],
    ['?calm=0', '?calm=0', true, false, false, false],
  ];
  for (const [what, query, reduced, click, before, after] of cases) {
    if (what === 'no reduced motion, nothing chosen') {
      const blank = await open(address, false);
      await blank.evaluate(() => localStorage.clear());
      await blank.close();
    }
    const page = await open(address + query, reduced);
    if ((await state(page)).calm !== before) fail(`${what}: the switch starts ${before ? 'off' : 'on'}`);
    if (click) await page.click('#calm');
    await page.puppeteer.reload();
    await waitFor(page, `${what}: the start screen again`, (s) => s.state === 'ready', 60000);
    if ((await state(page)).calm !== after) fail(`${what}: after a reload the switch is ${after ? 'off' : 'on'}`);
    console.log(`${what}: the switch starts ${before ? 'on' : 'off'}, ${after ? 'on' : 'off'} after a reload`);
    await page.close();
  }
}

async function main() {
  const server = await serve(site);
  children.push(server);
  const { address } = server;
  browser = await launch(engine, { prefs: { 'ui.prefersReducedMotion': 1 } });
  const page = await open(engine === 'webkit' ? `${address}?calm` : address, true);
  await page.screenshot(path.join(work, 'start.png'));
  if (!(await state(page)).calm) fail('with reduced motion asked for, the calm switch starts off');
  await startScreen(page);
  await calmCycle(page);
  await page.close();
  if (engine === 'chromium') await remembered(address);
}

main().catch((e) => {
  if (!process.exitCode) { console.error(`FAIL: ${e.stack || e}`); process.exitCode = 1; }
}).finally(async () => {
  if (browser) await browser.close().catch(() => {});
  for (const child of children) child.kill();
});
