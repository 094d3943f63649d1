// The site from `make web` in Debian's Chromium, headless, driven by
// puppeteer-core: it loads without console errors, Play starts the show, the
// canvas holds the exact title picture, the sound graph is not silent, a
// hidden tab pauses the show and it resumes where it stopped, the show
// reaches the credits and returns to the start screen, Esc stops a show, and
// data missing or damaged on the server gives the program's own message on
// the start screen (the next show starts up while the page waits for Play).
// Usage: node browser.js SITE WORK TITLE_HASH END_HASH
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require(path.join(__dirname, '../../node_modules/puppeteer-core'));

const [site, work, titleHash, endHash] = process.argv.slice(2);
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let browser = null;
const servers = [];

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

// A static server on a free port for `dir`; its address.
function serve(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, '../../scripts/serve.js'), dir, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    servers.push(child);
    child.stdout.once('data', (text) => {
      const match = /http:\/\/localhost:\d+\//.exec(String(text));
      if (match) resolve(match[0]); else reject(new Error(`server said: ${text}`));
    });
    child.once('exit', (code) => reject(new Error(`server ended with ${code}`)));
  });
}

// FNV-1a (64 bits) of the canvas packed back to 5-6-5, as strikk-render hashes its screen.
function canvasHash(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const mask = (1n << 64n) - 1n;
    let h = 0xcbf29ce484222325n;
    for (let i = 0; i < rgba.length; i += 16) {
      let word = 0n;
      for (let p = 3; p >= 0; --p) {
        const j = i + 4 * p;
        const v = ((rgba[j] >> 3) << 11) | ((rgba[j + 1] >> 2) << 5) | (rgba[j + 2] >> 3);
        word = (word << 16n) | BigInt(v);
      }
      h = ((h ^ word) * 0x100000001b3n) & mask;
    }
    return h.toString(16).padStart(16, '0');
  });
}

const state = (page) => page.evaluate(() => ({
  state: window.strikkPage.state, message: window.strikkPage.message, book: window.strikkPage.last,
  showTime: window.strikkPage.showTime(), startHidden: document.getElementById('start').hidden,
}));

async function waitFor(page, what, test, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const s = await state(page);
    if (test(s)) return s;
    if (Date.now() > until) fail(`${what}: not within ${ms / 1000} s (state ${JSON.stringify({ ...s, book: undefined })})`);
    await sleep(100);
  }
}

async function newPage(errors) {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  return page;
}

async function main() {
  fs.mkdirSync(work, { recursive: true });
  browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true,
    args: ['--no-sandbox', '--mute-audio', '--disable-background-timer-throttling'],
  });
  const address = await serve(site);
  const errors = [];
  const page = await newPage(errors);

  // loads, shows the start screen
  await page.goto(address);
  await waitFor(page, 'the start screen after loading', (s) => s.state === 'ready', 30000);
  await page.screenshot({ path: path.join(work, 'start.png') });

  // Play: the title picture, exactly, and sound
  await page.click('#play');
  await waitFor(page, 'the first picture after Play', (s) => s.book && s.book.firstPresentAt !== null, 10000);
  await sleep(300);
  const title = await canvasHash(page);
  if (title !== titleHash) fail(`the canvas after Play is not the title picture: hash ${title}, native ${titleHash}`);
  let loudest = 0;
  for (let i = 0; i < 30 && loudest < 0.01; ++i) {
    loudest = Math.max(loudest, await page.evaluate(() => window.strikkPage.level()));
    await sleep(100);
  }
  if (loudest < 0.01) fail(`the sound graph is silent under the title (peak ${loudest})`);
  console.log(`title picture exact (${title}), sound peak ${loudest.toFixed(3)}`);

  // hidden: the page's clock and the sound stand still; visible: they go on from there
  const other = await browser.newPage();
  await other.bringToFront();
  if (await page.evaluate(() => document.visibilityState) !== 'hidden') fail('the tab did not become hidden');
  const hidden = await state(page);
  await sleep(1500);
  const still = await state(page);
  if (still.showTime !== hidden.showTime || still.book.chunks !== hidden.book.chunks)
    fail(`the show went on while hidden: ${hidden.showTime} -> ${still.showTime} ms, chunks ${hidden.book.chunks} -> ${still.book.chunks}`);
  await page.bringToFront();
  await other.close();
  await sleep(500);
  const resumed = await state(page);
  if (!(resumed.showTime > still.showTime && resumed.showTime < still.showTime + 1500))
    fail(`the show did not resume where it stopped: ${still.showTime} ms before, ${resumed.showTime} ms after`);
  if ((await canvasHash(page)) !== titleHash) fail('the title picture is gone after the pause');
  console.log(`hidden for 1.5 s: paused at ${Math.round(still.showTime)} ms, resumed at ${Math.round(resumed.showTime)} ms`);

  // the show itself, the credits, the start screen again
  await waitFor(page, 'the walk', (s) => s.showTime > 8500, 20000);
  await page.screenshot({ path: path.join(work, 'show.png') });
  await waitFor(page, 'the credits', (s) => s.showTime > 27000, 40000);
  const end = await canvasHash(page);
  if (end !== endHash) fail(`the canvas at 27 s is not the credits: hash ${end}, native ${endHash}`);
  await page.screenshot({ path: path.join(work, 'credits.png') });
  const ended = await waitFor(page, 'the end of the show', (s) => s.state !== 'playing', 20000);
  if (ended.state !== 'ended') fail(`the show ended as ${ended.state}: ${ended.message}`);
  if (ended.startHidden) fail('the start screen is not back after the show');
  console.log(`credits exact, ended after ${(ended.book.cycleMs / 1000).toFixed(2)} s of the page's clock`);

  // Esc stops a show
  await page.click('#play');
  await waitFor(page, 'the first picture of the second play', (s) => s.book && s.book.firstPresentAt !== null, 10000);
  await sleep(500);
  await page.keyboard.press('Escape');
  const stopped = await waitFor(page, 'the start screen after Esc', (s) => s.state === 'stopped' && !s.startHidden, 2000);
  await sleep(500);
  const after = await state(page);
  if (after.book.presents !== stopped.book.presents || after.book.chunks !== stopped.book.chunks)
    fail('the show went on after Esc');
  console.log('Esc stopped the show');

  if (errors.length) fail(`console errors: ${errors.join(' | ')}`);

  // ?loop: repeat mode from the address
  const looping = await newPage([]);
  await looping.goto(`${address}?loop`);
  await waitFor(looping, 'the start screen with ?loop', (s) => s.state === 'ready', 30000);
  if (await looping.$eval('#repeat', (b) => b.getAttribute('aria-pressed')) !== 'true') fail('?loop does not turn repeat mode on');
  await looping.click('#play');
  const repeating = await waitFor(looping, 'a show in repeat mode', (s) => s.book && s.book.firstPresentAt !== null, 10000);
  if (!repeating.book.repeat) fail('the show with ?loop is not in repeat mode');
  await looping.close();

  // a browser without WebAssembly or Web Audio: a clear message, no Play
  for (const [name, missing] of [['WebAssembly', 'WebAssembly'], ['Web Audio', 'AudioContext']]) {
    const old = await newPage([]);
    await old.evaluateOnNewDocument((key) => { delete window[key]; }, missing);
    await old.goto(address);
    const s = await waitFor(old, `the message without ${name}`, (x) => x.state === 'failed', 10000);
    if (!s.message.includes(name) || !(await old.$eval('#play', (b) => b.disabled))) fail(`without ${name} the page says "${s.message}"`);
    console.log(`without ${name}: "${s.message}"`);
    await old.close();
  }

  // data missing or damaged on the server: the program's own message
  const data = fs.readFileSync(path.join(site, 'data.wee'));
  for (const [name, bytes] of [['missing', null], ['damaged', Buffer.concat([data.subarray(0, 4096), Buffer.alloc(64, 0x55)])]]) {
    const dir = path.join(work, name);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir);
    for (const file of fs.readdirSync(site)) if (!file.startsWith('data.wee')) fs.symlinkSync(path.join(site, file), path.join(dir, file));
    if (bytes) fs.writeFileSync(path.join(dir, 'data.wee.gz'), zlib.gzipSync(bytes));
    const bad = await newPage([]);
    await bad.goto(await serve(dir));
    const failed = await waitFor(bad, `the message for data.wee ${name}`, (s) => s.state === 'failed', 30000);
    if (!/^data\.wee: /.test(failed.message) || (failed.book && failed.book.firstPresentAt !== null))
      fail(`data.wee ${name}: the page says "${failed.message}"`);
    if (name === 'damaged') await bad.screenshot({ path: path.join(work, 'damaged.png') });
    console.log(`data.wee ${name}: "${failed.message}"`);
    await bad.close();
  }
}

main().catch((e) => {
  if (!process.exitCode) { console.error(`FAIL: ${e.stack || e}`); process.exitCode = 1; }
}).finally(async () => {
  if (browser) await browser.close();
  for (const child of servers) child.kill();
});
