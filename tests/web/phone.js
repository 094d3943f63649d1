// The page on phones and dense screens, in Chromium's device emulation: in
// each case the start screen and Play fit the screen, Play (tapped on a touch
// screen) shows the picture inside the viewport with no scrolling either way
// and the controls on screen, the picture follows the sharp-pixel rule (a
// whole number of device pixels per show pixel where that fills the room
// well, else the largest fit, scaled smoothly down from the next whole scale
// up), a rotation refits it, and Stop (tapped) ends it.
// Usage: node phone.js SITE WORK
'use strict';
const fs = require('fs');
const path = require('path');
const { launch, serve, sleep } = require('./engines');

const [site, work] = process.argv.slice(2);
const CASES = [
  // name, viewport, the rule's outcome, turned: the viewport after a rotation
  { name: 'phone portrait', viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: false }, fit: 'smooth',
    turned: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: true } },
  { name: 'phone landscape', viewport: { width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: true }, fit: 'whole 2' },
  { name: 'laptop at 1.25', viewport: { width: 1229, height: 691, deviceScaleFactor: 1.25 }, fit: 'smooth' },
  { name: 'small window', viewport: { width: 560, height: 420, deviceScaleFactor: 1 }, fit: 'smooth' },
];
let browser = null;
let server = null;

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exitCode = 1;
  throw new Error(message);
}


// Where the page's parts lie, in CSS pixels, and how far it scrolls.
const layout = (page) => page.evaluate(() => {
  const box = (id) => {
    const e = document.getElementById(id);
    if (!e || e.hidden || e.offsetParent === null) return null;
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const doc = document.documentElement;
  return {
    state: window.strikkPage.state, fit: window.strikkPage.fit, ratio: window.devicePixelRatio, viewWidth: document.getElementById('view').width,
    width: window.innerWidth, height: window.innerHeight, scrollWidth: doc.scrollWidth, scrollHeight: doc.scrollHeight,
    scrollX: window.scrollX, scrollY: window.scrollY,
    parts: { start: box('start'), play: box('play'), screen: box('screen'), view: box('view'), stop: box('stop'), repeat: box('repeat'), fullscreen: box('fullscreen') },
  };
});

// Every part shown lies inside the viewport, and the page does not scroll.
function whole(what, l, names) {
  if (l.scrollWidth > l.width || l.scrollHeight > l.height || l.scrollX || l.scrollY)
    fail(`${what}: the page scrolls (${l.scrollWidth}x${l.scrollHeight} in ${l.width}x${l.height}, at ${l.scrollX},${l.scrollY})`);
  for (const name of names) {
    const r = l.parts[name];
    if (!r) fail(`${what}: ${name} is not shown`);
    if (r.left < -0.5 || r.top < -0.5 || r.right > l.width + 0.5 || r.bottom > l.height + 0.5)
      fail(`${what}: ${name} lies outside the ${l.width}x${l.height} viewport: ${JSON.stringify(r)}`);
  }
}

// The picture as the rule wants it: whole device pixels, or the smooth view.
function sharp(what, l, expected) {
  if (l.fit !== expected) fail(`${what}: fit ${l.fit}, expected ${expected}`);
  const shown = l.parts[expected === 'smooth' ? 'view' : 'screen'];
  if (!shown || l.parts[expected === 'smooth' ? 'screen' : 'view']) fail(`${what}: not the right canvas on screen`);
  const device = shown.width * l.ratio;
  if (expected !== 'smooth') {
    const n = Number(expected.split(' ')[1]);
    if (Math.abs(device - 640 * n) > 1) fail(`${what}: the picture is ${device} device pixels wide, not ${640 * n}`);
  } else {
    // smooth only where no whole scale fills the room well, and from the next whole scale up
    const below = Math.floor(device / 640 + 1e-6);
    if (below >= 1 && below * 640 >= 0.9 * device) fail(`${what}: smooth at ${device} device pixels, where ${below}x fills it well`);
    if (l.viewWidth !== 640 * (below + 1)) fail(`${what}: scaled down from ${l.viewWidth} pixels, not ${640 * (below + 1)}`);
  }
  return `${expected}, ${Math.round(shown.width)}x${Math.round(shown.height)} CSS px at ${l.ratio}`;
}

async function waitState(page, test, what, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const s = await page.evaluate(() => ({ state: window.strikkPage.state, book: window.strikkPage.last }));
    if (test(s)) return s;
    if (Date.now() > until) fail(`${what}: not within ${ms / 1000} s (${s.state})`);
    await sleep(100);
  }
}

async function main() {
  fs.mkdirSync(work, { recursive: true });
  server = await serve(site);
  const { address } = server;
  browser = await launch('chromium');
  for (const c of CASES) {
    const page = await browser.newPage(c.viewport);
    const press = (selector) => (c.viewport.hasTouch ? page.tap(selector) : page.click(selector));
    const file = c.name.replace(/\W+/g, '-');
    await page.goto(address);
    await waitState(page, (s) => s.state === 'ready', `${c.name}: the start screen`, 60000);
    whole(`${c.name}, start screen`, await layout(page), ['start', 'play', 'repeat', 'fullscreen']);
    await page.screenshot(path.join(work, `${file}-start.png`));

    await press('#play');
    await waitState(page, (s) => s.state === 'playing' && s.book.firstPresentAt !== null, `${c.name}: the first picture`, 10000);
    await sleep(300);
    const playing = await layout(page);
    whole(`${c.name}, playing`, playing, [c.fit === 'smooth' ? 'view' : 'screen', 'stop', 'repeat', 'fullscreen']);
    let said = sharp(`${c.name}, playing`, playing, c.fit);
    await page.screenshot(path.join(work, `${file}-show.png`));

    if (c.turned) {
      await page.puppeteer.setViewport(c.turned);
      await sleep(300);
      const turned = await layout(page);
      whole(`${c.name}, turned`, turned, ['screen', 'stop', 'repeat', 'fullscreen']);
      said += `; turned: ${sharp(`${c.name}, turned`, turned, 'whole 2')}`;
      await page.screenshot(path.join(work, `${file}-turned.png`));
    }
    await press('#stop');
    await waitState(page, (s) => s.state === 'stopped', `${c.name}: Stop`, 3000);
    console.log(`${c.name}: fits, ${said}`);
    await page.close();
  }
}

main().catch((e) => {
  if (!process.exitCode) { console.error(`FAIL: ${e.stack || e}`); process.exitCode = 1; }
}).finally(async () => {
  if (browser) await browser.close().catch(() => {});
  if (server) server.kill();
});
