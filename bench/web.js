// The show in headless Chromium: one cycle per run, measured by the page's own
// bookkeeping (window.strikkPage) and Chromium's task time; prints
// "key value" lines. Usage: node web.js SITE [RUNS]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require(path.join(__dirname, '../node_modules/puppeteer-core'));

const site = path.resolve(process.argv[2]);
const runs = Number(process.argv[3] || 1);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const out = (key, value) => console.log(`${key} ${value}`);

// the files the page fetches, raw and gzipped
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

async function main() {
  sizes();
  const { child, address } = await serve();
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--mute-audio'],
  });
  try {
    for (let run = 1; run <= runs; ++run) {
      const page = await browser.newPage();
      let transferred = 0;
      page.on('response', async (response) => {
        const length = Number(response.headers()['content-length'] || 0);
        transferred += length;
      });
      await page.goto(address);
      await page.waitForFunction(() => window.strikkPage.state === 'ready', { timeout: 60000 });
      const before = await page.metrics();
      await page.click('#play');
      await page.waitForFunction(() => window.strikkPage.state !== 'playing' && window.strikkPage.last, { timeout: 120000, polling: 500 });
      const after = await page.metrics();
      const result = await page.evaluate(() => ({ state: window.strikkPage.state, book: window.strikkPage.last }));
      const b = result.book;
      if (result.state !== 'ended') throw new Error(`the show ended as ${result.state}`);
      const wallMs = b.endedAt - b.clickAt;
      const late = b.underruns.filter((u) => u.atMs - b.startedAt > 500);
      out(`run.${run}.cycle_s`, (b.cycleMs / 1000).toFixed(3));
      out(`run.${run}.click_to_end_s`, (wallMs / 1000).toFixed(3));
      out(`run.${run}.first_picture_ms`, (b.firstPresentAt - b.clickAt).toFixed(1));
      out(`run.${run}.title_sound_minus_picture_ms`, (b.firstSoundOutputAt - b.firstPresentAt).toFixed(1));
      out(`run.${run}.underruns_total`, b.underruns.length);
      out(`run.${run}.underruns_after_0.5s`, late.length);
      out(`run.${run}.underrun_times_s`, late.map((u) => ((u.atMs - b.startedAt) / 1000).toFixed(2)).join(',') || '-');
      out(`run.${run}.presents`, b.presents);
      out(`run.${run}.rest_wakeups`, `${b.waits} late by ${(b.lateMs / 1000).toFixed(3)} s in all`);
      out(`run.${run}.yields`, `${b.yields} taking ${(b.yieldMs / 1000).toFixed(3)} s in all`);
      out(`run.${run}.busy_share_page`, (b.busyMs / wallMs).toFixed(3));
      out(`run.${run}.busy_share_chromium_tasks`, ((after.TaskDuration - before.TaskDuration) * 1000 / wallMs).toFixed(3));
      out(`run.${run}.transfer_bytes`, transferred);
      await page.close();
      await sleep(500);
    }
  } finally {
    await browser.close();
    child.kill();
  }
}

main().catch((e) => { console.error(`bench/web.js: ${e.stack || e}`); process.exitCode = 1; });
