// The calm presentation's cost in the page, per engine: one normal and one
// calm cycle each (RUNS of each), measured by the page's own bookkeeping.
// Prints "key value" lines: the cycle, the share of the wall time the
// program held the main thread, and for the calm play the filter's time per
// picture taken (mean, 99th percentile, longest; for pictures whose screen
// differed from what was shown and for the rest), pictures held back and new
// pictures shown between 15 and 24 s.
// Usage: node web-calm.js SITE RUNS ENGINE...
'use strict';
const path = require('path');
const { launch, serve, sleep } = require('../tests/web/engines');

const site = path.resolve(process.argv[2]);
const runs = Number(process.argv[3] || 1);
const engines = process.argv.slice(4);
const SHAKE_MS = [15000, 24000];
const out = (key, value) => console.log(`${key} ${value}`);

async function waitFor(page, test, ms) {
  const until = Date.now() + ms;
  while (!(await page.evaluate(test))) {
    if (Date.now() > until) throw new Error(`not within ${ms / 1000} s: ${test}`);
    await sleep(250);
  }
}

// mean, 99th percentile and longest of `ms`
function spread(ms) {
  if (!ms.length) return '-';
  const sorted = [...ms].sort((a, b) => a - b);
  const mean = sorted.reduce((a, v) => a + v, 0) / sorted.length;
  return `${sorted.length} ${mean.toFixed(2)} ${sorted[Math.floor(sorted.length * 0.99)].toFixed(2)} ${sorted[sorted.length - 1].toFixed(2)}`;
}

// One cycle in `engine`, calm or not, reported under `key`.
async function cycle(engine, address, calm, key) {
  const browser = await launch(engine);
  try {
    const page = await browser.newPage();
    await page.goto(`${address}?calm=${calm ? 1 : 0}`);
    await waitFor(page, () => window.strikkPage.state === 'ready', 60000);
    await page.click('#play');
    await waitFor(page, () => window.strikkPage.state === 'playing', 10000);
    await waitFor(page, () => window.strikkPage.state !== 'playing', 120000);
    const b = await page.evaluate(() => window.strikkPage.last);
    const shown = b.shownAt.map((at) => at - b.startedAt).filter((t) => t >= SHAKE_MS[0] && t < SHAKE_MS[1]).length;
    out(`${key}.cycle_s`, (b.cycleMs / 1000).toFixed(3));
    out(`${key}.busy_share_page`, (b.busyMs / (b.endedAt - b.clickAt)).toFixed(3));
    out(`${key}.busy_share_program_worker`, (b.programMs / (b.endedAt - b.clickAt)).toFixed(3));
    out(`${key}.shake_pictures_shown`, shown);
    if (calm) {
      out(`${key}.filter_ms_differed(calls,mean,p99,max)`, spread(b.calmMs.differed));
      out(`${key}.filter_ms_same(calls,mean,p99,max)`, spread(b.calmMs.same));
      out(`${key}.held`, b.calmHeld);
    }
  } finally {
    await browser.close();
  }
}

async function main() {
  const server = await serve(site);
  try {
    for (const engine of engines) {
      for (let run = 1; run <= runs; ++run) {
        await cycle(engine, server.address, false, `${engine}.normal.${run}`);
        await cycle(engine, server.address, true, `${engine}.calm.${run}`);
      }
    }
  } finally {
    server.kill();
  }
}

main().catch((e) => { console.error(`bench/web-calm.js: ${e.stack || e}`); process.exitCode = 1; });
