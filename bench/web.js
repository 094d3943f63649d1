// The show in each browser engine, one cycle per run, measured by the page's
// own bookkeeping (window.strikkPage) and, in Chromium, its task time; then
// Chromium beside two busy processes; then a visit over a slow link
// (Chromium's network emulation). Prints "key value" lines.
// Usage: node web.js SITE RUNS ENGINE...
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { launch, sleep } = require('../tests/web/engines');

const site = path.resolve(process.argv[2]);
const runs = Number(process.argv[3] || 1);
const engines = process.argv.slice(4);
const out = (key, value) => console.log(`${key} ${value}`);
const SLOW_LINK = { download: 1.5e6 / 8, upload: 1.5e6 / 8, latency: 150 };  // bytes/s, ms

// the files a visit fetches, raw and gzipped
function sizes() {
  let raw = 0, gz = 0;
  for (const file of fs.readdirSync(site).sort()) {
    const bytes = fs.readFileSync(path.join(site, file));
    const packed = zlib.gzipSync(bytes, { level: 9 }).length;
    out(`size.${file}`, `${bytes.length} ${packed}`);
    raw += bytes.length;
    gz += packed;
  }
  out('size.total', `${raw} ${gz}`);
}

function serve() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, '../scripts/serve.js'), site, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.once('data', (text) => {
      const match = /http:\/\/localhost:\d+\//.exec(String(text));
      if (match) resolve({ child, address: match[0] }); else reject(new Error(String(text)));
    });
  });
}

const transferred = (page) => page.evaluate(() => performance.getEntriesByType('navigation')
  .concat(performance.getEntriesByType('resource')).reduce((a, e) => a + e.transferSize, 0));

async function waitFor(page, test, ms) {
  const until = Date.now() + ms;
  while (!(await page.evaluate(test))) {
    if (Date.now() > until) throw new Error(`not within ${ms / 1000} s: ${test}`);
    await sleep(250);
  }
}

// One cycle in `engine`, reported under `key`.
async function cycle(engine, address, key) {
  const browser = await launch(engine);
  try {
    const page = await browser.newPage();
    await page.goto(address);
    await waitFor(page, () => window.strikkPage.state === 'ready', 60000);
    const metrics = page.puppeteer && engine === 'chromium' ? () => page.puppeteer.metrics() : async () => null;
    const before = await metrics();
    await page.click('#play');
    await waitFor(page, () => window.strikkPage.state === 'playing', 10000);
    await waitFor(page, () => window.strikkPage.state !== 'playing', 120000);
    const after = await metrics();
    const result = await page.evaluate(() => ({ state: window.strikkPage.state, book: window.strikkPage.last }));
    const b = result.book;
    if (result.state !== 'ended') throw new Error(`the show ended as ${result.state}`);
    const wallMs = b.endedAt - b.clickAt;
    const late = b.underruns.filter((u) => u.atMs - b.startedAt > 500);
    out(`${key}.cycle_s`, (b.cycleMs / 1000).toFixed(3));
    out(`${key}.pictures_shown`, b.painted);
    out(`${key}.pictures_put_on_canvas`, b.presents);
    out(`${key}.display_frames`, b.frames);
    out(`${key}.underruns_after_0.5s`, late.length);
    out(`${key}.underrun_times_s`, late.map((u) => ((u.atMs - b.startedAt) / 1000).toFixed(2)).join(',') || '-');
    out(`${key}.sound_clock`, b.silent ? 'silent' : [...new Set(b.anchors.map((a) => a.how.replace(' ', '_')))].join(','));
    out(`${key}.sound_running_ms`, b.soundStartMs.toFixed(1));
    out(`${key}.first_picture_ms`, (b.firstPresentAt - b.clickAt).toFixed(1));
    out(`${key}.title_sound_minus_picture_ms`, b.firstSoundOutputAt === null ? '-' : (b.firstSoundOutputAt - b.firstPresentAt).toFixed(1));
    out(`${key}.busy_share_page`, (b.busyMs / wallMs).toFixed(3));
    out(`${key}.busy_share_program_worker`, (b.programMs / wallMs).toFixed(3));
    if (after) out(`${key}.busy_share_chromium_tasks`, ((after.TaskDuration - before.TaskDuration) * 1000 / wallMs).toFixed(3));
    out(`${key}.transfer_bytes`, await transferred(page));
  } finally {
    await browser.close();
  }
}

// Two processes that keep both cores busy, until stop().
function load() {
  const children = [0, 1].map(() => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return { stop: () => children.forEach((c) => c.kill()) };
}

// A first visit over a slow link: Play ready after how long, and what came over the wire.
async function slowVisit(address) {
  const browser = await launch('chromium');
  try {
    const page = await browser.newPage();
    await page.puppeteer.emulateNetworkConditions(SLOW_LINK);
    const t = Date.now();
    await page.goto(address);
    await waitFor(page, () => window.strikkPage.state === 'ready', 120000);
    out('visit.play_ready_s_at_1.5Mbit_150ms', ((Date.now() - t) / 1000).toFixed(1));
    out('visit.transfer_bytes', await transferred(page));
  } finally {
    await browser.close();
  }
}

async function main() {
  sizes();
  const { child, address } = await serve();
  try {
    for (const engine of engines) {
      for (let run = 1; run <= runs; ++run) await cycle(engine, address, `${engine}.${run}`);
    }
    const busy = load();
    try {
      for (let run = 1; run <= runs; ++run) await cycle('chromium', address, `chromium_loaded.${run}`);
    } finally {
      busy.stop();
    }
    await slowVisit(address);
  } finally {
    child.kill();
  }
}

main().catch((e) => { console.error(`bench/web.js: ${e.stack || e}`); process.exitCode = 1; });
