// Where the browser's threads spend their time in each engine while the shake writes
// the screen flat out: one cycle per engine, condition and run, engines
// taking turns so that each sees the same load; the conditions are the
// machine as it is ("quiet") and beside two processes that keep both cores
// busy ("busy"). Over the shake (15 to 23 s of the show's clock) it
// reads the page's own accounts (the page's work on pictures and sound, the
// program's time on its worker, its zero-delay yields and how long they took
// to come back, display frames, presents) and the CPU and run-queue
// time of every thread of the browser's processes (/proc/*/task/*/schedstat).
// Prints "key value" lines.
// Usage: node web-profile.js SITE RUNS CONDITIONS ENGINE...
//   CONDITIONS: quiet, busy or quiet,busy
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launch, sleep } = require('../tests/web/engines');

const [siteArg, runsArg, conditionsArg, ...engines] = process.argv.slice(2);
const site = path.resolve(siteArg);
const runs = Number(runsArg || 1);
const out = (key, value) => console.log(`${key} ${value}`);
const conditions = (conditionsArg || 'quiet,busy').split(',');
const TOP_THREADS = 8;
const notBrowser = new Set();   // the server and the busy neighbour, left out of the threads

function serve() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, '../scripts/serve.js'), site, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.once('data', (text) => {
      const match = /http:\/\/localhost:\d+\//.exec(String(text));
      if (match) resolve({ child, address: match[0] }); else reject(new Error(String(text)));
    });
  });
}

// Every process below `root`, as pids.
function descendants(root) {
  const parent = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* gone */ }
  }
  const found = [];
  const walk = (p) => { for (const [c, pp] of parent) if (pp === p) { found.push(c); walk(c); } };
  walk(root);
  return found;
}

// The browser's processes: every one below this process but the server and the neighbour.
const browserPids = () => descendants(process.pid).filter((pid) => !notBrowser.has(pid));

// CPU and run-queue ns of every thread of `pids`, by "process/thread" name.
function threads(pids) {
  const all = new Map();
  for (const pid of pids) {
    let proc;
    try {
      // Chromium's processes share one name: their role is in --type
      const role = /--type=([a-z-]+)/.exec(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
      proc = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() + (role ? `-${role[1]}` : '');
    } catch (e) { continue; }
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch (e) { continue; }
    for (const tid of tids) {
      try {
        const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        const [cpu, queued] = fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ').map(Number);
        all.set(`${pid}/${tid}`, { name: `${proc}/${name}`, cpu, queued });
      } catch (e) { /* gone */ }
    }
  }
  return all;
}

const book = (page) => page.evaluate(() => ({ t: window.strikkPage.showTime(), now: performance.now(), book: window.strikkPage.last }));

// The shake: from 15 s to 23 s of the show's clock (the render has it from
// 14.2 to 23.7 s); the page's accounts and the threads at its two ends.
async function shake(page, pids) {
  const FROM_MS = 15000, TO_MS = 23000;
  let start = null;
  for (;;) {
    const s = await book(page);
    if (s.book && s.book.endedAt !== null) break;
    if (s.book && s.t !== null && s.t >= FROM_MS) {
      const sample = { ...s, threads: threads(pids) };
      if (!start) start = sample;
      else if (s.t >= TO_MS) return [start, sample];
    }
    await sleep(50);
  }
  throw new Error('the show ended before the shake did');
}

// The load average and the time now, for the record beside each figure.
const load = () => `${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`;

async function cycle(engine, address, key) {
  const browser = await launch(engine);
  try {
    const page = await browser.newPage();
    await page.goto(address);
    for (;;) {
      if ((await page.evaluate(() => window.strikkPage.state)) === 'ready') break;
      await sleep(200);
    }
    out(`${key}.load_before`, load());
    await page.click('#play');
    const [a, b] = await shake(page, browserPids());
    const ta = a.threads, tb = b.threads;
    for (;;) {
      if ((await page.evaluate(() => window.strikkPage.state)) !== 'playing') break;
      await sleep(250);
    }
    const end = await page.evaluate(() => window.strikkPage.last);
    out(`${key}.load_after`, load());

    // the page's accounts over the window
    const wall = b.now - a.now;
    const d = (f) => f(b.book) - f(a.book);
    // the main thread: the pump's and display frames' work (busy: the
    // presents' expansion and puts within it), and the pictures and sound
    // coming in from the show worker; the program on the worker's thread
    const busy = d((x) => x.busyMs);
    const spent = Object.fromEntries(Object.keys(b.book.spentMs).map((k) => [k, d((x) => x.spentMs[k])]));
    const share = (ms) => (ms / wall).toFixed(3);
    out(`${key}.shake_s`, `${(a.t / 1000).toFixed(2)}..${(b.t / 1000).toFixed(2)} (wall ${(wall / 1000).toFixed(2)} s)`);
    for (const [k, v] of Object.entries(spent)) out(`${key}.main.page_${k}`, share(v));
    out(`${key}.main.page_other`, share(busy - spent.expand - spent.put));
    out(`${key}.main.browser_and_idle`, share(wall - busy - spent.picture - spent.sound));
    out(`${key}.worker.program`, share(d((x) => x.programMs)));
    out(`${key}.worker.taking_pictures`, share(d((x) => x.pictureMs)));
    const yields = d((x) => x.yields);
    out(`${key}.yields_per_s`, (yields * 1000 / wall).toFixed(1));
    out(`${key}.yield_wait_ms_mean`, (d((x) => x.yieldMs) / Math.max(1, yields)).toFixed(3));
    out(`${key}.frames_per_s`, (d((x) => x.frames) * 1000 / wall).toFixed(1));
    out(`${key}.presents_per_s`, (d((x) => x.presents) * 1000 / wall).toFixed(1));
    out(`${key}.painted_per_s`, (d((x) => x.painted) * 1000 / wall).toFixed(1));
    out(`${key}.underruns_in_window`, end.underruns.filter((u) => u.atMs - end.startedAt >= a.t && u.atMs - end.startedAt < b.t).length);
    // the cycle as a whole
    out(`${key}.cycle.pictures_shown`, end.painted);
    out(`${key}.cycle.underruns_after_0.5s`, end.underruns.filter((u) => u.atMs - end.startedAt > 500).length);
    out(`${key}.cycle.underrun_times_s`, end.underruns.map((u) => ((u.atMs - end.startedAt) / 1000).toFixed(2)).join(',') || '-');
    out(`${key}.cycle.cycle_s`, (end.cycleMs / 1000).toFixed(3));

    // the browser's threads over the window: CPU, and time waiting for a CPU
    const rows = [];
    for (const [id, t] of tb) {
      const before = ta.get(id) || { cpu: 0, queued: 0 };
      rows.push({ name: t.name, cpu: (t.cpu - before.cpu) / 1e6, queued: (t.queued - before.queued) / 1e6 });
    }
    const byName = new Map();
    for (const r of rows) {
      const s = byName.get(r.name) || { cpu: 0, queued: 0 };
      s.cpu += r.cpu;
      s.queued += r.queued;
      byName.set(r.name, s);
    }
    const sorted = [...byName].sort((x, y) => y[1].cpu - x[1].cpu);
    out(`${key}.threads.all_cpu`, share(sorted.reduce((x, [, s]) => x + s.cpu, 0)));
    for (const [name, s] of sorted.slice(0, TOP_THREADS))
      out(`${key}.thread.${name.replace(/\s+/g, '_')}`, `cpu ${share(s.cpu)} waiting_for_cpu ${share(s.queued)}`);
  } finally {
    await browser.close();
  }
}

// Two processes that keep both cores busy, until stop().
function busyNeighbour() {
  const children = [0, 1].map(() => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  for (const c of children) notBrowser.add(c.pid);
  const stop = () => children.forEach((c) => c.kill());
  // stopped from outside (stage.sh's TERM), the neighbour stops too
  const signalled = () => { stop(); process.exit(143); };
  process.once('SIGTERM', signalled);
  process.once('SIGINT', signalled);
  return { stop: () => { process.off('SIGTERM', signalled); process.off('SIGINT', signalled); stop(); } };
}

async function main() {
  const { child, address } = await serve();
  notBrowser.add(child.pid);
  try {
    for (let run = 1; run <= runs; ++run) {
      for (const condition of conditions) {
        const neighbour = condition === 'busy' ? busyNeighbour() : null;
        try {
          for (const engine of engines) await cycle(engine, address, `${engine}.${condition}.${run}`);
        } finally {
          if (neighbour) neighbour.stop();
        }
      }
    }
  } finally {
    child.kill();
  }
}

main().catch((e) => { console.error(`bench/web-profile.js: ${e.stack || e}`); process.exitCode = 1; });
