// The three browser engines behind one small interface for the web tests and
// benchmarks: Chromium and Firefox ESR through puppeteer-core (Firefox over
// WebDriver BiDi), WebKit through Debian's WebKitWebDriver and
// selenium-webdriver (it needs DISPLAY). Each page offers goto, evaluate
// (a function and one argument, its promise awaited), click, tap,
// screenshot and close; `puppeteer` is the underlying page where there is one.
// canvasHash fingerprints the page's canvas as strikk-render does its screen;
// serve starts the project's static server for the site.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');

const modules = path.join(__dirname, '../../node_modules');
const puppeteer = require(path.join(modules, 'puppeteer-core'));

const BINARIES = {
  chromium: process.env.CHROMIUM || '/usr/bin/chromium',
  firefox: process.env.FIREFOX || '/usr/lib/firefox-esr/firefox-esr',
  webkit: process.env.WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver',
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// an evaluation that has not answered by then is given up (Firefox over BiDi
// once left one unanswered for minutes); the caller may try again
const EVALUATE_MS = 15000;
// the short question after one went unanswered: its own limit, and how long to keep asking
const PROBE_MS = 5000;
const PROBE_WAIT_MS = 60000;

// `promise`, or a rejection naming `what` after `ms`.
function limited(promise, ms, what) {
  let timer = null;
  const late = new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms / 1000} s`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// `run(f, arg)` limited to EVALUATE_MS. When it goes unanswered, the page is
// asked a short question until it answers or PROBE_WAIT_MS pass, so that the
// error says whether the page's thread was stuck (and for how long, with the
// display frames the page counted meanwhile) or only the answer was lost.
async function evaluateOf(run, f, arg) {
  const what = `evaluate of ${String(f).replace(/\s+/g, ' ').slice(0, 70)}`;
  try {
    return await limited(run(f, arg), EVALUATE_MS, what);
  } catch (e) {
    if (!/no answer/.test(e.message)) throw e;
    const asked = Date.now();
    const probe = () => ({
      ready: document.readyState, pageMs: Math.round(performance.now()),
      frames: window.strikkPage && window.strikkPage.last ? window.strikkPage.last.frames : null,
      showMs: window.strikkPage && window.strikkPage.showTime ? Math.round(window.strikkPage.showTime()) : null,
    });
    let answer = null;
    while (!answer && Date.now() - asked < PROBE_WAIT_MS) {
      answer = await limited(run(probe), PROBE_MS, 'probe').catch(() => null);
    }
    throw new Error(`${e.message}; ${answer
      ? `the page then answered a short question ${Date.now() - asked} ms later: ${JSON.stringify(answer)}`
      : `the page then answered nothing for ${PROBE_WAIT_MS / 1000} s`}`);
  }
}

// A free TCP port on localhost.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// scripts/serve.js for `dir` on a free port (it compresses nothing, as a
// plain static host); resolves to {address, kill()}.
function serve(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, '../../scripts/serve.js'), dir, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.once('data', (text) => {
      const match = /http:\/\/localhost:\d+\//.exec(String(text));
      if (match) resolve({ address: match[0], kill: () => child.kill() });
      else { child.kill(); reject(new Error(`server said: ${text}`)); }
    });
    child.once('exit', (code) => reject(new Error(`server ended with ${code}`)));
  });
}

// A page of puppeteer's, in the shared interface.
function puppeteerPage(page) {
  return {
    puppeteer: page,
    goto: (url) => page.goto(url),
    evaluate: (f, arg) => evaluateOf((g, a) => page.evaluate(g, a), f, arg),
    click: (selector) => page.click(selector),
    tap: (selector) => page.tap(selector),
    screenshot: (file) => page.screenshot({ path: file }),
    close: () => page.close(),
  };
}

// Starts `engine` ('chromium', 'firefox', 'webkit'); `env` is the browser's
// environment, `prefs` Firefox's preferences. Resolves to {newPage(), close()}.
async function launch(engine, { env = process.env, prefs = {} } = {}) {
  if (engine === 'chromium' || engine === 'firefox') {
    const browser = await puppeteer.launch(engine === 'chromium'
      ? { executablePath: BINARIES.chromium, headless: true, env, protocolTimeout: 60000, ignoreDefaultArgs: ['--mute-audio'], args: ['--no-sandbox', '--disable-background-timer-throttling'] }
      : { browser: 'firefox', executablePath: BINARIES.firefox, headless: true, env, protocolTimeout: 60000, extraPrefsFirefox: prefs });
    return {
      puppeteer: browser,
      async newPage(viewport = { width: 800, height: 600 }) {
        const page = await browser.newPage();
        await page.setViewport(viewport);
        return puppeteerPage(page);
      },
      close: () => browser.close(),
    };
  }
  if (engine !== 'webkit') throw new Error(`no engine ${engine}`);
  const { Builder, Capabilities, By } = require(path.join(modules, 'selenium-webdriver'));
  const port = await freePort();
  const driverProcess = spawn(BINARIES.webkit, [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((resolve) => driverProcess.once('exit', resolve));
  let driver = null;
  for (let i = 0; i < 50 && !driver; ++i) {
    await sleep(200);
    try {
      driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(new Capabilities({
        browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { args: ['--automation'] },
      })).build();
    } catch (e) {
      if (i === 49) { driverProcess.kill(); throw e; }
    }
  }
  const page = {
    goto: (url) => driver.get(url),
    evaluate: (f, arg) => evaluateOf((g, a) => driver.executeScript(`return (${g})(arguments[0]);`, a === undefined ? null : a), f, arg),
    click: async (selector) => (await driver.findElement(By.css(selector))).click(),
    tap: (selector) => page.click(selector),
    screenshot: async (file) => fs.writeFileSync(file, await driver.takeScreenshot(), 'base64'),
    close: async () => {},
  };
  return {
    async newPage({ width = 800, height = 600 } = {}) {
      await driver.manage().window().setRect({ width, height });
      return page;
    },
    async close() {
      try { await driver.quit(); } finally {
        driverProcess.kill();
        await exited;
      }
    },
  };
}

// FNV-1a (64 bits) of the canvas packed back to 5-6-5, as strikk-render hashes
// its screen: four pixels a 64-bit word, the hash kept in 16-bit limbs (BigInt
// arithmetic held one engine's page thread long enough to make its sound late).
function canvasHash(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const pixel = (j) => ((rgba[j] >> 3) << 11) | ((rgba[j + 1] >> 2) << 5) | (rgba[j + 2] >> 3);
    let a0 = 0x2325, a1 = 0x8422, a2 = 0x9ce4, a3 = 0xcbf2;
    for (let i = 0; i < rgba.length; i += 16) {
      a0 ^= pixel(i); a1 ^= pixel(i + 4); a2 ^= pixel(i + 8); a3 ^= pixel(i + 12);
      // h * 0x100000001b3 = h * 0x1b3 + (h << 40), modulo 2^64
      let c = a0 * 0x1b3;
      const m0 = c & 0xffff;
      c = (c >>> 16) + a1 * 0x1b3;
      const m1 = c & 0xffff;
      c = (c >>> 16) + a2 * 0x1b3 + ((a0 << 8) & 0xffff);
      const m2 = c & 0xffff;
      c = (c >>> 16) + a3 * 0x1b3 + (((a0 >>> 8) | (a1 << 8)) & 0xffff);
      a0 = m0; a1 = m1; a2 = m2; a3 = c & 0xffff;
    }
    return [a3, a2, a1, a0].map((a) => a.toString(16).padStart(4, '0')).join('');
  });
}

// Reads with `read` until `test` holds of what it gives, and returns that; a
// read the page left unanswered is tried again. Past `ms`, returns
// `late(last read)`, which is expected to fail the test.
async function poll(what, read, test, ms, late) {
  const until = Date.now() + ms;
  for (;;) {
    let s = null;
    try {
      s = await read();
    } catch (e) {
      if (!/no answer/.test(e.message) || Date.now() > until) throw e;
      console.log(`${what}: ${e.message}, asking again`);
      continue;
    }
    if (test(s)) return s;
    if (Date.now() > until) return late(s);
    await sleep(100);
  }
}

module.exports = { launch, serve, sleep, poll, canvasHash };
