// The site from `make web` in one browser engine, headless, its sound going
// to the null sink of a private PulseAudio (PULSE_SERVER, STRIKK_PULSE_SINK):
// in every engine a whole cycle, with the exact title and credits pictures,
// the pictures that reached the screen against the render's distinct ones,
// sound at the sink, no chunk of sound after the first half second left out
// though it came by its instant (the late ones counted), the cycle's length,
// the end and the start screen, and no errors. Chromium also checks the
// transfer of a visit, a hidden tab's pause, Esc, ?loop, a held-up page
// thread, the sound without an audio worklet, the messages for a browser
// without WebAssembly or Web Audio, for data missing, damaged or damaged in
// transfer and for the program's glue missing; Firefox also plays with no
// audio output at all.
// Usage: node browser.js ENGINE SITE WORK TITLE_HASH END_HASH DISTINCT
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');
const { launch, serve, sleep, poll, canvasHash } = require('./engines');

const [engine, site, work, titleHash, endHash, distinctText] = process.argv.slice(2);
const distinct = Number(distinctText);
// sanity margins that hold on a loaded machine and still catch the faults:
// pictures that never reached the screen (one engine showed 122 of 734),
// a clock running off
const LEAST_SHOWN = 0.4;           // of the render's distinct pictures
const LEAST_PAINTED = 0.5;         // of the pictures put on the canvas
const LEAST_CYCLE_S = 34;          // the program's work only ever lengthens it
// the cycle less the program's own work and the time its thread spent with
// the engine's events: the rests, which the clock times. Those two are the
// machine's (WebKit's work took 12-45 s from quiet to a load of 9, its yields
// up to 3.4 s, the cycle 36-66 s); the rests stayed at 20.7-23.5 s throughout
const RESTED_S = [19, 26];
const MOST_BYTES = 3.0e6;          // a visit from a server that compresses nothing
const HOLD_MS = 600;               // the page's thread held up this long: three times the sound's lead
const CHUNK_MS = 10;               // one chunk of the program's sound
// a chunk that reaches the sound's thread this soon after its instant must be
// played: half the page's lead of 200 ms, the rest the output's own latency
const IN_TIME_MS = 100;
let browser = null;
const children = [];         // servers and recorders, ended with the test

function fail(message) {
  console.error(`FAIL (${engine}): ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}

// A static server on a free port for `dir`, ended with the test; its address.
async function served(dir) {
  const server = await serve(dir);
  children.push(server);
  return server.address;
}

// A copy of the site for case `name` (links to its files) without the files
// whose names begin with `left`; its directory.
function siteWithout(name, left) {
  const dir = path.join(work, name.replace(/[ .]/g, '-'));
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir);
  for (const file of fs.readdirSync(site)) if (!file.startsWith(left)) fs.symlinkSync(path.join(site, file), path.join(dir, file));
  return dir;
}

// A server for the site that sends the first 64 KB of data.wee.gz and then
// nothing, keeping the connection open; its address.
function stalling() {
  return new Promise((resolve) => {
    const server = http.createServer((req, res) => {
      const name = path.basename(new URL(req.url, 'http://localhost').pathname) || 'index.html';
      const file = path.join(site, name);
      if (!fs.existsSync(file)) { res.writeHead(404).end(); return; }
      const bytes = fs.readFileSync(file);
      res.writeHead(200, { 'Content-Length': bytes.length, 'Cache-Control': 'no-cache' });
      if (name === 'data.wee.gz') res.write(bytes.subarray(0, 65536)); else res.end(bytes);
    });
    children.push({ kill: () => { server.closeAllConnections(); server.close(); } });
    server.listen(0, '127.0.0.1', () => resolve(`http://localhost:${server.address().port}/`));
  });
}

// What reaches the null sink, from now until stop(): resolves to its peak, 0..1.
function listen() {
  const sink = process.env.STRIKK_PULSE_SINK;
  const child = spawn('parec', ['--raw', '--format=s16le', '--rate=44100', '--channels=2', `--device=${sink}.monitor`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  let peak = 0;
  child.stdout.on('data', (chunk) => {
    for (let i = 0; i + 1 < chunk.length; i += 2) peak = Math.max(peak, Math.abs(chunk.readInt16LE(i)));
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  return { stop: async () => { child.kill(); await ended; return peak / 32768; } };
}

const state = (page) => page.evaluate(() => ({
  state: window.strikkPage.state, message: window.strikkPage.message, note: window.strikkPage.note,
  book: window.strikkPage.last, showTime: window.strikkPage.showTime(), errors: window.strikkPage.errors,
  startHidden: document.getElementById('start').hidden, soundWorklet: window.strikkPage.soundWorklet,
}));

// Polls the page's state until `test` holds.
const waitFor = (page, what, test, ms) =>
  poll(what, () => state(page), test, ms, (s) => fail(`${what}: not within ${ms / 1000} s (state ${JSON.stringify({ ...s, book: undefined })})`));

// A page that reports console errors into `errors` where the engine tells them.
async function newPage(errors, viewport) {
  const page = await browser.newPage(viewport);
  if (page.puppeteer) {
    page.puppeteer.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.puppeteer.on('pageerror', (e) => errors.push(e.message));
  }
  return page;
}

// Play, the title picture exactly with sound at the sink, and back on the start screen.
async function playTitle(page) {
  await page.click('#play');
  await waitFor(page, 'the first picture after Play', (s) => s.state === 'playing' && s.book.firstPresentAt !== null, 10000);
  await sleep(300);
  const title = await canvasHash(page);
  if (title !== titleHash) fail(`the canvas after Play is not the title picture: hash ${title}, native ${titleHash}`);
}

// The transfer of the visit, as the browser counted it.
async function transfer(page) {
  const sent = await page.evaluate(() => performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))
    .map((e) => ({ name: e.name.replace(/^.*\//, '') || 'index.html', bytes: e.transferSize })));
  const total = sent.reduce((a, e) => a + e.bytes, 0);
  const wire = ['strikk.wasm.gz', 'data.wee.gz', 'patches.dat.gz'].reduce((a, f) => a + fs.statSync(path.join(site, f)).size, 0);
  const counted = await page.evaluate(() => window.strikkPage.bytes);
  console.log(`transfer of a visit: ${total} bytes (${sent.map((e) => `${e.name} ${e.bytes}`).join(', ')}); progress counted ${counted}`);
  if (!(total > wire && total <= MOST_BYTES)) fail(`a visit transferred ${total} bytes, more than ${MOST_BYTES} or less than the data`);
  if (sent.some((e) => /^(data\.wee|patches\.dat|strikk\.wasm)$/.test(e.name))) fail('a file was fetched unpacked');
  if (counted !== wire) fail(`the progress counted ${counted} bytes, the wire carried ${wire}`);
}

// A hidden tab stops the page's clock and the sound; visible, both go on from there.
async function hiddenPause(page) {
  const other = await browser.puppeteer.newPage();
  await other.bringToFront();
  if (await page.evaluate(() => document.visibilityState) !== 'hidden') fail('the tab did not become hidden');
  const hidden = await state(page);
  await sleep(1500);
  const still = await state(page);
  if (still.showTime !== hidden.showTime || still.book.chunks !== hidden.book.chunks)
    fail(`the show went on while hidden: ${hidden.showTime} -> ${still.showTime} ms, chunks ${hidden.book.chunks} -> ${still.book.chunks}`);
  await page.puppeteer.bringToFront();
  await other.close();
  // the sound's clock is running again first, which takes one engine most of a second
  const resumed = await waitFor(page, 'the show after the pause', (s) => s.showTime > still.showTime, 5000);
  if (!(resumed.showTime < still.showTime + 1500))
    fail(`the show did not resume where it stopped: ${still.showTime} ms before, ${resumed.showTime} ms after`);
  if ((await canvasHash(page)) !== titleHash) fail('the title picture is gone after the pause');
  console.log(`hidden for 1.5 s: paused at ${Math.round(still.showTime)} ms, resumed at ${Math.round(resumed.showTime)} ms`);
}

// How long after its instant chunk `u` reached the sound's thread.
const taken = (u) => u.atMs - u.chunk * CHUNK_MS;
// How long after its instant a late chunk `u` could have come and still be
// played: how long after it it came, less how far its beginning had passed
// then. The sound's schedule, not the machine's load: a held-up program or
// engine makes a chunk come later and be later by as much.
const slack = (u) => taken(u) - u.lateMs;

// The late chunks of bookkeeping `b` as runs of consecutive chunks: when each
// run's chunks were due, and how long after their instants the program sent
// them and the sound's thread took them (a slow program is late at both, a
// held-up engine only at the second), and the least slack of the run.
function lateRuns(b) {
  const runs = [];
  for (const u of b.underruns) {
    if (u.atMs - b.startedAt <= 500) continue;
    const last = runs[runs.length - 1];
    const sent = u.sentMs - u.chunk * CHUNK_MS;
    if (last && u.chunk === last.to + 1) {
      Object.assign(last, { to: u.chunk, sent: Math.max(last.sent, sent), taken: Math.max(last.taken, taken(u)), slack: Math.min(last.slack, slack(u)) });
    } else runs.push({ from: u.chunk, to: u.chunk, sent, taken: taken(u), slack: slack(u) });
  }
  return runs.map((r) => `${((r.from * CHUNK_MS - b.startedAt) / 1000).toFixed(2)} s x${r.to - r.from + 1} ` +
    `(sent +${Math.round(r.sent)}, taken +${Math.round(r.taken)} ms, slack ${Math.round(r.slack)} ms)`).join(', ');
}

// The seconds of bookkeeping `b`'s cycle that were neither the program's
// work nor its thread's turns at the engine's events.
const rested = (b) => (b.cycleMs - b.programMs - b.yieldMs) / 1000;

// One whole cycle from the start screen: what every engine must do.
async function cycle(page, errors) {
  const sink = listen();
  await playTitle(page);
  let loudest = 0;
  for (let i = 0; i < 30 && loudest < 0.01; ++i) {
    loudest = Math.max(loudest, await page.evaluate(() => window.strikkPage.level()));
    await sleep(100);
  }
  if (loudest < 0.01) fail(`the sound graph is silent under the title (peak ${loudest}; note "${(await state(page)).note}")`);
  console.log(`title picture exact, sound graph peak ${loudest.toFixed(3)}`);
  if (engine === 'chromium') await hiddenPause(page);

  await waitFor(page, 'the walk', (s) => s.showTime > 8500, 20000);
  await page.screenshot(path.join(work, `${engine}-show.png`));
  await waitFor(page, 'the credits', (s) => s.showTime > 27000, 40000);
  // the credits hold 12.5 s from wherever the scenes end, which a busy
  // machine puts later: the canvas is read until it shows them or the show
  // is over (the state read first: a show over by then has put its last picture)
  const credits = await poll('the credits', async () => {
    const s = await state(page);
    return { s, hash: await canvasHash(page) };
  }, (x) => x.hash === endHash || x.s.state !== 'playing', 60000,
  (x) => fail(`the canvas is not the credits 60 s after 27 s of the show: last hash ${x.hash}, native ${endHash}`));
  if (credits.hash !== endHash) fail(`the show ended (${credits.s.state}) without the credits on the canvas: last hash ${credits.hash}, native ${endHash}`);
  console.log(`the credits on the canvas at ${(credits.s.showTime / 1000).toFixed(2)} s of the show`);
  await page.screenshot(path.join(work, `${engine}-credits.png`));
  const ended = await waitFor(page, 'the end of the show', (s) => s.state !== 'playing', 20000);
  const peak = await sink.stop();
  if (ended.state !== 'ended') fail(`the show ended as ${ended.state}: ${ended.message}`);
  if (ended.startHidden) fail('the start screen is not back after the show');

  const b = ended.book;
  const lateChunks = b.underruns.filter((u) => u.atMs - b.startedAt > 500);
  const late = lateChunks.length;
  const cycleS = b.cycleMs / 1000;
  console.log(`${engine}: ${b.painted} of the render's ${distinct} pictures reached the screen (${b.presents} put on the canvas, ` +
    `${b.frames} display frames), ${late} underruns after 0.5 s, cycle ${cycleS.toFixed(2)} s (${rested(b).toFixed(2)} s of it resting), sink peak ${peak.toFixed(3)}, ` +
    `sound running ${Math.round(b.soundStartMs)} ms after Play${b.anchors.length && b.anchors[0].chunk > 0 ? ` (from chunk ${b.anchors[0].chunk})` : ''}, ` +
    `sound clock: ${b.anchors.map((a) => a.how).join(', ')}, sound by ${ended.soundWorklet ? 'the audio worklet' : 'the page'}; ` +
    `the program worked ${Math.round(b.programMs)} ms, its waits ended ${Math.round(b.lateMs)} ms late in all, its yields took ${Math.round(b.yieldMs)} ms`);
  if (late) console.log(`late chunks: ${lateRuns(b)}; least slack ${Math.round(Math.min(...lateChunks.map(slack)))} ms; the program's waits that ended over 20 ms late: ${b.lateWaits.length}` +
    (b.lateWaits.length ? `, worst ${Math.max(...b.lateWaits.map((w) => w[1]))} ms` : ''));
  if (b.silent) fail(`the show played silently: "${ended.note}"`);
  if (!ended.soundWorklet) fail('the sound went through the page, not the audio worklet');
  if (peak < 0.05) fail(`no sound reached the sink (peak ${peak})`);
  if (b.painted < LEAST_SHOWN * distinct || b.painted < LEAST_PAINTED * b.presents)
    fail(`only ${b.painted} pictures reached the screen, of ${distinct} in the render and ${b.presents} put on the canvas`);
  // how many chunks a busy machine makes late is measured, not judged; one
  // left out although it came in time is the sound's schedule's fault
  const unplayed = lateChunks.filter((u) => taken(u) <= IN_TIME_MS);
  if (unplayed.length) fail(`${unplayed.length} of the ${late} late chunks were left out though they came within ${IN_TIME_MS} ms of their instant: ${lateRuns({ ...b, underruns: unplayed })}`);
  const restedS = rested(b);
  if (cycleS < LEAST_CYCLE_S) fail(`the cycle lasted ${cycleS} s`);
  if (restedS < RESTED_S[0] || restedS > RESTED_S[1])
    fail(`the cycle lasted ${cycleS} s, ${restedS.toFixed(3)} s of it resting`);
  if (errors.length || ended.errors.length) fail(`errors: ${errors.concat(ended.errors).join(' | ')}`);
}

// Chromium's further cases: Esc, ?loop, old browsers, bad data.
async function chromiumCases(page, address) {
  await playTitle(page);
  await sleep(500);
  await page.puppeteer.keyboard.press('Escape');
  const stopped = await waitFor(page, 'the start screen after Esc', (s) => s.state === 'stopped' && !s.startHidden, 2000);
  await sleep(500);
  const after = await state(page);
  if (after.book.presents !== stopped.book.presents || after.book.chunks !== stopped.book.chunks) fail('the show went on after Esc');
  console.log('Esc stopped the show');

  // the page's thread held up: the sound goes on from the audio worklet, none of it late
  await playTitle(page);
  await sleep(1000);
  const heldAt = await state(page);
  const held = await page.evaluate((ms) => { const t = performance.now(); while (performance.now() - t < ms); return ms; }, HOLD_MS);
  await sleep(1500);
  const later = await state(page);
  const lateHere = later.book.underruns.length - heldAt.book.underruns.length;
  if (lateHere) fail(`with the page's thread held up for ${held} ms, ${lateHere} chunks of sound were late: ${lateRuns(later.book)}`);
  console.log(`the page's thread held up for ${held} ms: no chunk of sound late, ${later.book.chunks - heldAt.book.chunks} chunks meanwhile`);
  await page.puppeteer.keyboard.press('Escape');
  await waitFor(page, 'the start screen after Esc', (s) => s.state === 'stopped' && !s.startHidden, 2000);

  const looping = await newPage([]);
  await looping.goto(`${address}?loop`);
  await waitFor(looping, 'the start screen with ?loop', (s) => s.state === 'ready', 30000);
  if (await looping.evaluate(() => document.getElementById('repeat').getAttribute('aria-pressed')) !== 'true') fail('?loop does not turn repeat mode on');
  await looping.click('#play');
  const repeating = await waitFor(looping, 'a show in repeat mode', (s) => s.state === 'playing' && s.book.firstPresentAt !== null, 10000);
  if (!repeating.book.repeat) fail('the show with ?loop is not in repeat mode');
  await looping.close();

  for (const [name, missing] of [['WebAssembly', 'WebAssembly'], ['Web Audio', 'AudioContext']]) {
    const old = await newPage([]);
    await old.puppeteer.evaluateOnNewDocument((key) => { delete window[key]; }, missing);
    await old.goto(address);
    const s = await waitFor(old, `the message without ${name}`, (x) => x.state === 'failed', 10000);
    if (!s.message.includes(name) || !(await old.evaluate(() => document.getElementById('play').disabled))) fail(`without ${name} the page says "${s.message}"`);
    console.log(`without ${name}: "${s.message}"`);
    await old.close();
  }

  // no audio worklet (an insecure context) or none to load: the sound goes
  // through the page's thread instead, and is heard
  for (const [name, hide, left] of [['no audio worklets', true, null], ['sound-worklet.js missing', false, 'sound-worklet.js']]) {
    const other = await newPage([]);
    if (hide) await other.puppeteer.evaluateOnNewDocument(() => { Object.defineProperty(BaseAudioContext.prototype, 'audioWorklet', { get: () => undefined }); });
    await other.goto(left ? await served(siteWithout(name, left)) : address);
    await waitFor(other, `the start screen with ${name}`, (x) => x.state === 'ready', 30000);
    const sink = listen();
    await playTitle(other);
    const s = await waitFor(other, `the show with ${name}`, (x) => x.showTime > 3000, 10000);
    const peak = await sink.stop();
    if (s.soundWorklet || s.book.silent || peak < 0.05 || s.book.firstSoundChunk === null)
      fail(`${name}: sound by the ${s.soundWorklet ? 'worklet' : 'page'}, silent ${s.book.silent}, sink peak ${peak}, first sound ${s.book.firstSoundChunk}`);
    console.log(`${name}: the sound goes through the page, sink peak ${peak.toFixed(3)}, first sound in chunk ${s.book.firstSoundChunk}`);
    await other.close();
  }

  // data missing or damaged on the server: the program's own message; a
  // download damaged on the way: the page's; the program's glue missing: the
  // show worker cannot start, and the page says so rather than wait
  const data = fs.readFileSync(path.join(site, 'data.wee'));
  const damaged = zlib.gzipSync(Buffer.concat([data.subarray(0, 4096), Buffer.alloc(64, 0x55)]));
  const packed = fs.readFileSync(path.join(site, 'data.wee.gz'));
  for (const [name, left, bytes, expect] of [
    ['data.wee missing', 'data.wee', null, /^data\.wee: /],
    ['data.wee damaged', 'data.wee', damaged, /^data\.wee: /],
    ['data.wee cut short', 'data.wee', packed.subarray(0, packed.length >> 1), /data\.wee: the download is damaged/],
    ['strikk.js missing', 'strikk.js', null, /^The show could not start: .*strikk\.js/],
  ]) {
    const dir = siteWithout(name, left);
    if (bytes) fs.writeFileSync(path.join(dir, `${left}.gz`), bytes);
    const bad = await newPage([]);
    await bad.goto(await served(dir));
    const failed = await waitFor(bad, `the message for ${name}`, (s) => s.state === 'failed', 30000);
    if (!expect.test(failed.message) || (failed.book && failed.book.firstPresentAt !== null))
      fail(`${name}: the page says "${failed.message}"`);
    if (name === 'data.wee damaged') await bad.screenshot(path.join(work, 'damaged.png'));
    console.log(`${name}: "${failed.message}"`);
    await bad.close();
  }

  // a download that stops midway: the page gives up with a message
  const stalled = await newPage([]);
  await stalled.goto(await stalling());
  const given = await waitFor(stalled, 'the message for a stalled download', (s) => s.state === 'failed', 30000);
  if (!/stalled/.test(given.message)) fail(`a stalled download: the page says "${given.message}"`);
  console.log(`a stalled download: "${given.message}"`);
  await stalled.close();
}

// Firefox with no audio output at all: Play starts the show, silent, with the note.
async function withoutSound(address) {
  const env = { ...process.env, PULSE_SERVER: path.join(work, 'no-such-server') };
  const silent = await launch('firefox', { env, prefs: { 'media.cubeb.backend': 'none' } });
  try {
    browser = silent;
    const page = await newPage([]);
    await page.goto(address);
    await waitFor(page, 'the start screen without sound', (s) => s.state === 'ready', 30000);
    await playTitle(page);
    const s = await waitFor(page, 'the show without sound', (x) => x.showTime > 1000, 10000);
    if (!s.book.silent || !/sound/i.test(s.note)) fail(`without sound the page says "${s.note}"`);
    await page.screenshot(path.join(work, 'firefox-silent.png'));
    console.log(`without sound: the show plays, ${Math.round(s.book.firstPresentAt - s.book.clickAt)} ms after Play, with the note "${s.note}"`);
  } finally {
    browser = null;
    await silent.close();
  }
}

async function main() {
  fs.mkdirSync(work, { recursive: true });
  const address = await served(site);
  browser = await launch(engine);
  const errors = [];
  const page = await newPage(errors);
  await page.goto(address);
  const loaded = await waitFor(page, 'the start screen after loading', (s) => s.state === 'ready', 60000);
  console.log(`${engine}: the start screen after loading, ${loaded.errors.length} errors`);
  await page.screenshot(path.join(work, `${engine}-start.png`));
  if (engine === 'chromium') await transfer(page);
  await cycle(page, errors);
  if (engine === 'chromium') await chromiumCases(page, address);
  await browser.close();
  browser = null;
  if (engine === 'firefox') await withoutSound(address);
}

main().catch((e) => {
  if (!process.exitCode) { console.error(`FAIL (${engine}): ${e.stack || e}`); process.exitCode = 1; }
}).finally(async () => {
  if (browser) await browser.close().catch(() => {});
  for (const child of children) child.kill();
});
