// The page's two pictures for the docs, from Chromium: its start screen as
// a first visit sees it (web-start.png) and the page during the show's still,
// a picture held for 3.5 s, so that the moment is the same in every run
// (web-show.png). Run it beside a sound sink (tests/web/stage.sh), or the
// page shows its note for a browser whose sound cannot start.
// Usage: node pictures.js SITE OUT_DIR
'use strict';
const path = require('path');
const { launch, serve, sleep, poll, canvasHash } = require('../tests/web/engines');

const [site, outDir] = process.argv.slice(2);
// where to look for the still (10.7 s to 14.2 s of the render's cycle) on the
// page's clock, and how long the canvas must stand to be it
const STILL_MS = [10000, 25000];
const SETTLE_MS = 500;

const state = (page) => page.evaluate(() => ({
  state: window.strikkPage.state, showTime: window.strikkPage.showTime(), note: window.strikkPage.note,
}));
const waitFor = (page, what, test, ms) =>
  poll(what, () => state(page), test, ms, (s) => { throw new Error(`${what}: not within ${ms / 1000} s (${JSON.stringify(s)})`); });

async function main() {
  const server = await serve(site);
  const browser = await launch('chromium');
  try {
    const page = await browser.newPage({ width: 800, height: 600 });
    await page.goto(server.address);
    await waitFor(page, 'the start screen', (s) => s.state === 'ready', 60000);
    await sleep(500);
    await page.screenshot(path.join(outDir, 'web-start.png'));

    await page.click('#play');
    await waitFor(page, 'the pan', (s) => s.state === 'playing' && s.showTime >= STILL_MS[0], 40000);
    // the still is the one picture held for seconds there: taken once the canvas stood
    // for SETTLE_MS and has not moved while it was taken
    for (;;) {
      const s = await state(page);
      if (s.state !== 'playing' || s.showTime > STILL_MS[1]) throw new Error(`no still between ${STILL_MS[0]} and ${STILL_MS[1]} ms of the show`);
      const before = await canvasHash(page);
      await sleep(SETTLE_MS);
      if (await canvasHash(page) !== before) continue;
      await page.screenshot(path.join(outDir, 'web-show.png'));
      if (await canvasHash(page) === before) break;
    }
    const { note, showTime } = await state(page);
    if (note) throw new Error(`the page shows a note: ${note}`);
    console.log(`pictures: the page's still taken at ${(showTime / 1000).toFixed(1)} s of its clock`);
  } finally {
    await browser.close();
    server.kill();
  }
}

main().catch((e) => { console.error(`pictures: ${e.stack || e}`); process.exitCode = 1; });
