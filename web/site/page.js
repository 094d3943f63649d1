// The page around the show: loading with progress, the start screen, one
// show at a time on the page's clock (the program itself runs in
// show-worker.js, off this thread), its picture on the canvas and its sound
// on Web Audio (sent by the program straight to sound-worklet.js on the
// audio thread where the browser has audio worklets), pause while hidden,
// stop, and the page's own bookkeeping (window.strikkPage) for the tests and
// benchmarks.
'use strict';

(() => {
  const WIDTH = 640;
  const HEIGHT = 480;
  const CHUNK_MS = 10;             // one chunk of the mixer's sound
  const CHUNK_FRAMES = 441;
  const SAMPLE_RATE = 44100;
  const AUDIO_LEAD_MS = 200;       // a chunk is heard this long after its instant on the page's clock
  const SOUND_START_MS = 1500;     // sound not running by then: the show starts without it
  const SOUND_LATE_MS = 10000;     // ... and takes it up if it runs by then (a device can be slow to start)
  const NO_SOUND = 'No sound: this browser could not start its audio, so the show plays silently.';
  const TRUSTED_STAMP_MS = 250;    // an output timestamp further than this from now is not believed
  const STAMP_SPAN_MS = 150;       // the sound's clock is watched this long as it starts
  const STAMP_AGREE_MS = 5;        // ... and its output timestamp's two times must move alike within this
  const AUDIO_MARGIN_S = 0.002;    // a chunk due sooner than this is late: an underrun
  const RESYNC_AFTER = 50;         // late chunks in a row after which the sound is anchored anew
  const WORKLET_MS = 5000;         // an audio worklet not loaded by then: the sound goes through this thread
  const PUMP_MS = 5;               // the pump's period: presents and the calm worker's asks
  const STALL_MS = 10000;          // a download that brings nothing for this long has stalled
  const CALM_KEY = 'strikk.calm';  // the viewer's last choice of the calm presentation, '1' or '0'
  const PICTURE_MS = 15;           // the program's least time between pictures: a held change is asked again as often
  const FILES = ['strikk.wasm', 'data.wee', 'patches.dat'];
  // the files go gzipped whatever the server does, where the browser can unpack them
  const PACKED = typeof DecompressionStream === 'function' ? '.gz' : '';

  const $ = (id) => document.getElementById(id);
  const ui = {
    stage: $('stage'), frame: $('frame'), canvas: $('screen'), start: $('start'), loading: $('loading'),
    progress: $('progress'), progressText: $('progress-text'), play: $('play'), message: $('message'),
    stop: $('stop'), repeat: $('repeat'), fullscreen: $('fullscreen'), view: $('view'), controls: $('controls'),
    note: $('note'), calm: $('calm'),
  };

  // what the tests and benchmarks read
  const page = {
    state: 'loading',        // loading, ready, playing, ended, stopped, failed
    message: '',
    note: '',                // the one-line note under the picture
    shows: 0,
    bytes: 0,                // transferred by the loader, as sent over the wire
    last: null,              // the bookkeeping of the latest show
    level: () => 0,          // peak of the sound graph's output just now, 0..1
    calm: false,             // the calm presentation chosen on the start screen
    soundWorklet: false,     // the sound goes to the audio thread by a worklet
    showTime: () => (current && current.book.startedAt !== null ? current.now() - current.book.startedAt : null),
  };
  window.strikkPage = page;
  // errors of the page's scripts, for the tests of engines that report none
  page.errors = [];
  window.addEventListener('error', (e) => page.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => page.errors.push(String(e.reason)));

  // Shows `text` on the start screen and in the bookkeeping.
  function showMessage(text) {
    page.message = text;
    ui.message.textContent = text;
    ui.message.hidden = !text;
  }

  // The one-line note under the picture ('' hides it).
  function showNote(text) {
    page.note = text;
    ui.note.textContent = text;
    if (ui.note.hidden !== !text) {
      ui.note.hidden = !text;
      fit();
    }
  }

  // The start screen, ready for a play unless something is missing.
  function showStart(state) {
    page.state = state;
    ui.start.hidden = false;
    showCanvas();
    ui.stop.hidden = true;
    ui.play.disabled = !loaded;
    ui.play.textContent = 'Play';
    if (document.activeElement === ui.stop) ui.play.focus({ preventScroll: true });
  }

  // ---------------------------------------------------------------------------
  // the canvas: sharp, even pixels at every device scale

  // Sizes the picture to the room the window leaves it, in device pixels, by
  // the desktop program's rule: a whole number of device pixels per show
  // pixel (the show's canvas itself, nearest neighbour) where that fills at
  // least FILLS_WELL of the largest fit; otherwise the largest fit, drawn from
  // the view canvas, which holds the picture scaled up by the next whole
  // number, so the browser's smooth scaling down blends only along the edges
  // of even pixels.
  function fit() {
    const full = document.fullscreenElement === ui.stage;
    const ratio = window.devicePixelRatio || 1;
    const below = full ? 0 : ui.controls.offsetHeight + 12;
    const room = [window.innerWidth - (full ? 0 : 16), window.innerHeight - below - (full ? 0 : 16)];
    const largest = Math.min(room[0] * ratio / WIDTH, room[1] * ratio / HEIGHT);
    const whole = Math.floor(largest);
    smooth = !(whole >= 1 && whole >= FILLS_WELL * largest);
    const scale = (smooth ? largest : whole) / ratio;
    ui.frame.style.minWidth = `${WIDTH * scale}px`;
    ui.frame.style.minHeight = `${HEIGHT * scale}px`;
    for (const canvas of [ui.canvas, ui.view]) {
      canvas.style.width = `${WIDTH * scale}px`;
      canvas.style.height = `${HEIGHT * scale}px`;
    }
    page.scale = scale;
    page.fit = smooth ? 'smooth' : `whole ${whole}`;
    if (smooth) {
      const up = whole + 1;
      if (ui.view.width !== WIDTH * up) {
        ui.view.width = WIDTH * up;
        ui.view.height = HEIGHT * up;
        viewContext.imageSmoothingEnabled = false;
      }
      page.up = up;
      drawView();
    }
    showCanvas();
  }
  const FILLS_WELL = 0.9;
  let smooth = false;
  const viewContext = ui.view.getContext('2d', { alpha: false });
  viewContext.imageSmoothingEnabled = false;
  // The view canvas, in the smooth case: the picture scaled up by whole pixels.
  function drawView() {
    viewContext.drawImage(ui.canvas, 0, 0, ui.view.width, ui.view.height);
  }
  // Shows the canvas the fit needs while a show is on screen.
  function showCanvas() {
    const on = page.state === 'playing' && ui.start.hidden;
    ui.canvas.hidden = !on || smooth;
    ui.view.hidden = !on || !smooth;
  }
  window.addEventListener('resize', fit);
  window.addEventListener('orientationchange', fit);
  document.addEventListener('fullscreenchange', fit);

  // 5-6-5 pixels to the canvas's RGBA, each channel expanded exactly
  const expand = new Uint32Array(65536);
  for (let v = 0; v < 65536; ++v) {
    const r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    expand[v] = 0xff000000 | (((b << 3) | (b >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((r << 3) | (r >> 2));
  }
  // a canvas in memory: WebKit's accelerated one uploaded every put (6-34 ms a
  // picture, and its compositor's threads busy), as cheap as memory elsewhere
  const context2d = ui.canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  const image = context2d.createImageData(WIDTH, HEIGHT);
  const imageWords = new Uint32Array(image.data.buffer);
  // the show's program runs in this worker (show-worker.js), one for the
  // page, each show by its number; its pictures come in buffers of its own,
  // which go back to it once shown
  let showWorker = null;
  let showWorkerReady = false;      // its script has loaded
  let showWorkerFault = null;       // why it cannot run shows: an error before it was ready
  let showCount = 0;
  const shows = new Map();
  const giveBack = (show, pixels) => showWorker.postMessage({ show, free: pixels }, [pixels.buffer]);

  // Starts the show worker, once; its messages go to the show they are about.
  function showWorkerStart() {
    showWorker = new Worker('show-worker.js');
    showWorker.postMessage({ origin: performance.timeOrigin });
    showWorker.onmessage = (e) => {
      const m = e.data;
      if (m.ready) { showWorkerReady = true; return; }
      const show = shows.get(m.show);
      if (show) show.receive(m);
      else if (m.picture) giveBack(m.show, m.picture);
    };
    // the program's own faults surface here: the show they belong to fails
    showWorker.onerror = (e) => {
      const text = e.message || 'the show stopped with an error';
      page.errors.push(`show worker: ${text}`);
      if (!showWorkerReady) showWorkerFault = text;
      for (const show of [...shows.values()]) show.fail(text);
    };
  }
  // the calm presentation's worker (calm-worker.js), started once the
  // viewer chooses it, and the buffers that go to it and come back
  let calmWorker = null;
  let calmShows = 0;
  const calmBuffers = [];

  // Starts the calm worker, once; its answers go to the show they are about.
  function calmStart() {
    if (calmWorker) return;
    calmWorker = new Worker('calm-worker.js');
    calmWorker.onmessage = (e) => {
      const answer = e.data;
      if (current && current.calm === answer.show) current.calmAnswer(answer);
      else for (const pixels of [answer.free, answer.shown]) if (pixels) calmBuffers.push(pixels);
    };
    calmWorker.onerror = (e) => page.errors.push(`calm worker: ${e.message}`);
  }

  // ---------------------------------------------------------------------------
  // the sound's clock against the page's

  // An engine's output timestamp is believed only if its two times moved
  // alike while the sound started and it lies near the present (one engine
  // reports times off the page's time line); otherwise the context's own
  // clock is used: currentTime moves in steps, so the highest currentTime -
  // performance.now() seen since the sound started is the closest, less the
  // output's latency.
  const clockMap = { how: null, best: -Infinity, stampOk: false };
  page.clock = clockMap;
  function sampleClock(ctx) {
    clockMap.best = Math.max(clockMap.best, ctx.currentTime - performance.now() / 1000);
  }
  function trustedStamp(ctx) {
    const stamp = ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
    const fresh = clockMap.stampOk && stamp && stamp.contextTime > 0 &&
      Math.abs(performance.now() - stamp.performanceTime) < TRUSTED_STAMP_MS;
    return fresh ? stamp : null;
  }
  const latency = (ctx) => ctx.outputLatency || ctx.baseLatency || 0;
  // The context time whose sound is heard at performance time `ms`.
  function contextTimeAt(ctx, ms) {
    const stamp = trustedStamp(ctx);
    if (stamp) {
      clockMap.how = 'output timestamp';
      return stamp.contextTime + (ms - stamp.performanceTime) / 1000;
    }
    sampleClock(ctx);
    clockMap.how = 'current time';
    return clockMap.best + ms / 1000 - latency(ctx);
  }
  // The performance time at which the sound of context time `t` is heard.
  function performanceTimeAt(ctx, t) {
    const stamp = trustedStamp(ctx);
    if (stamp) return stamp.performanceTime + (t - stamp.contextTime) * 1000;
    sampleClock(ctx);
    return (t + latency(ctx) - clockMap.best) * 1000;
  }

  // A promise resolved after `ms` (none or less: at once).
  const tick = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));

  // Resolves true once `resumed` has settled and the context's clock runs
  // at its pace (one engine's stands a while after resuming), false when
  // that has not happened by performance time `deadline`: a context can wait
  // for a device that never comes.
  async function soundStarts(ctx, resumed, deadline) {
    const settled = await Promise.race([resumed.then(() => true, () => false), tick(deadline - performance.now()).then(() => false)]);
    if (!settled || ctx.state !== 'running') return false;
    const stamp = () => (ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null);
    let since = null;       // {at, time} where the clock was seen to move
    let time = ctx.currentTime;
    while (performance.now() < deadline) {
      const now = performance.now();
      if (ctx.currentTime !== time) {
        time = ctx.currentTime;
        if (since && now - since.at >= STAMP_SPAN_MS) {
          const pace = (time - since.time) * 1000 / (now - since.at);
          if (pace > 0.5 && pace < 1.5) {
            // the clock runs: its output timestamp must move with it
            const first = stamp();
            await tick(STAMP_SPAN_MS / 2);
            const last = stamp();
            const span = first && last ? last.performanceTime - first.performanceTime : 0;
            clockMap.stampOk = span >= STAMP_SPAN_MS / 4 &&
              Math.abs((last.contextTime - first.contextTime) * 1000 - span) < STAMP_AGREE_MS;
            sampleClock(ctx);
            return true;
          }
          since = null;
        }
        if (!since) {
          since = { at: now, time };
          clockMap.best = -Infinity;
        }
      }
      if (since) sampleClock(ctx);
      await tick(since ? 2 : 10);
    }
    return false;
  }

  // ---------------------------------------------------------------------------
  // one show: an instance of the program on the page's clock

  class Show {
    constructor(files, compiled, repeat, audio) {
      this.id = ++showCount;
      shows.set(this.id, this);
      this.files = files;
      this.compiled = compiled;
      this.repeat = repeat;
      this.audio = audio;
      this.over = false;           // ended or stopped: nothing of it runs again
      this.running = false;        // from the instant the cycle begins
      this.startup = null;         // {resolve, reject} of start() until start-up is done
      this.pump = null;            // the pump's interval, from Play on
      this.frameRequest = 0;
      this.holds = new Set(['play']);  // why the clock stands: 'play' until Play, 'hidden'
      this.pausedAt = null;        // performance time the clock stopped
      this.pausedTotal = 0;
      this.output = [];            // what the program printed
      this.held = [];              // pictures taken, waiting for their time
      this.calm = 0;               // in the calm presentation: its number with the calm worker
      this.paintedPresents = 0;
      // a picture is shown as late as its sound is heard
      this.pictureDelay = AUDIO_LEAD_MS;
      // the sound's anchor: the sound mixed for performance time t is heard at
      // context time base + t / 1000; null: none goes out (silent, or not yet)
      this.base = null;
      this.lateRun = 0;            // chunks late in a row, where this thread plays them
      this.book = {
        clickAt: null, repeat, startedAt: null, firstPresentAt: null, presents: 0,
        chunks: 0, underruns: [], firstSoundChunk: null, firstSoundOutputAt: null,
        frames: 0, painted: 0, shownAt: [], calm: false, calmHeld: 0, calmMs: { differed: [], same: [] }, silent: false, soundStartMs: null, anchors: [],
        busyMs: 0, pauses: 0, pausedMs: 0, endedAt: null, status: null, cycleMs: null,
        // the page's work on pictures and sound by part, for the profile (the
        // presents' expand and put are within busyMs)
        spentMs: { expand: 0, put: 0, picture: 0, sound: 0 },
        // the program's own accounts, from its worker: its time, and the part
        // of it spent taking pictures; its timed waits, how late they ended in
        // all and the latest ones ([deadline, ms late]); its returns to the
        // worker's events by zero-delay yields and how long they took
        programMs: 0, pictureMs: 0, waits: 0, lateMs: 0, lateWaits: [], yields: 0, yieldMs: 0,
      };
      this.output_gain = audio.createGain();
      this.output_gain.connect(tap);
      // with an audio worklet the program's chunks go to it by a channel of their own
      this.node = null;
      this.soundPort = null;
      if (soundWorklet) {
        this.node = new AudioWorkletNode(audio, 'strikk-sound', { numberOfInputs: 0, outputChannelCount: [2] });
        this.node.connect(this.output_gain);
        this.node.port.onmessage = (e) => this.heard(e.data);
        const channel = new MessageChannel();
        this.node.port.postMessage({ program: channel.port1 }, [channel.port1]);
        this.soundPort = channel.port2;
      }
    }

    // The page's clock in ms: its own monotonic time since the show began,
    // standing still while the page is hidden.
    now() {
      const at = this.pausedAt === null ? performance.now() : this.pausedAt;
      return at - this.pausedTotal - this.origin;
    }

    // Runs `f`, the page's work at a pump or a display frame, and counts its time as busy.
    busy(f) {
      const t = performance.now();
      try { f(); } finally { this.book.busyMs += performance.now() - t; }
    }

    // Runs `f`, a part of the page's own work, and counts its time under `what`.
    spend(what, f) {
      const t = performance.now();
      try { f(); } finally { this.book.spentMs[what] += performance.now() - t; }
    }

    // Starts the program up in the show worker, the clock standing at 0 until
    // Play; resolves when start-up is done (or the program has ended).
    start() {
      this.origin = performance.now();
      this.pausedAt = this.origin;
      const files = {};
      for (const name of ['data.wee', 'patches.dat']) if (this.files[name]) files[name] = this.files[name];
      if (showWorkerFault) return Promise.reject(new Error(showWorkerFault));
      return new Promise((resolve, reject) => {
        this.startup = { resolve, reject };
        const sound = this.soundPort;
        this.soundPort = null;
        showWorker.postMessage({ show: this.id, start: { compiled: this.compiled, files, repeat: this.repeat, origin: this.origin, sound } },
          sound ? [sound] : []);
      });
    }

    // The show worker's messages about this show.
    receive(m) {
      if (m.sound) this.sound(m.sound, m.chunk, m.when, m.starting, m.sentMs);
      else if (m.picture) this.picture(m.picture, m.at);
      else if (m.book) Object.assign(this.book, m.book);
      else if (m.started !== undefined) { this.running = true; this.book.startedAt = m.started; }
      else if (m.print !== undefined) { this.output.push(m.print); if (m.warn) console.warn(m.print); }
      else if (m.finish !== undefined) this.finish(m.finish);
      else if (m.prepared) this.settle(null);
      else if (m.failed) this.fail(m.failed);
    }

    // Start-up is over: done (error null) or failed.
    settle(error) {
      const startup = this.startup;
      this.startup = null;
      if (startup) { if (error) startup.reject(new Error(error)); else startup.resolve(); }
    }

    // The program failed with an error of its own, not an exit status.
    fail(error) {
      if (this.startup) { this.settle(error); return; }
      if (this.over) return;
      this.output.push(error);
      this.finish(1);
    }

    // The page's clock and the sound's anchor, to the show worker after
    // either changes.
    sendClock() {
      showWorker.postMessage({ show: this.id, clock: { pausedAt: this.pausedAt, pausedTotal: this.pausedTotal, base: this.base } });
    }

    // Anchors the sound on the sound's clock as it now maps onto the page's:
    // the chunk for instant t of the page's clock is heard AUDIO_LEAD_MS later.
    anchor() {
      const ms = performance.now();
      this.base = contextTimeAt(this.audio, ms) + (AUDIO_LEAD_MS - ms) / 1000;
      this.book.anchors.push({ chunk: this.book.chunks, how: clockMap.how });
    }

    // The sound worklet's reports: a chunk left out as late, a run of them
    // (anchored anew), the first sound heard.
    heard(m) {
      if (this.over) return;
      if (m.late !== undefined) this.book.underruns.push({ chunk: m.late, atMs: m.sentMs + m.wayMs, lateMs: m.lateMs, sentMs: m.sentMs });
      if (m.behind && !this.silent) { this.anchor(); this.sendClock(); }
      if (m.loud !== undefined && this.book.firstSoundChunk === null) {
        this.book.firstSoundChunk = m.loud;
        this.book.firstSoundOutputAt = performanceTimeAt(this.audio, m.when);
      }
    }

    // From Play on, in the calm presentation: the worker judges each picture
    // taken, and only what it shows goes to the canvas.
    beCalm() {
      calmStart();
      this.calm = ++calmShows;
      this.lastAsked = -Infinity;
      this.book.calm = true;
      calmWorker.postMessage({ reset: true, show: this.calm });
    }

    // Sends a picture the show took to the calm worker, in a buffer of its own.
    judge(picture) {
      const pixels = calmBuffers.pop() || new Uint16Array(WIDTH * HEIGHT);
      pixels.set(picture.pixels);
      this.lastAsked = picture.at;
      calmWorker.postMessage({ show: this.calm, at: picture.at, pixels }, [pixels.buffer]);
    }

    // While the show waits, the calm worker asks again about a change it
    // holds back, as often as the program hands over pictures.
    tick() {
      const now = this.now();
      if (!this.calm || now < this.lastAsked + PICTURE_MS) return;
      this.lastAsked = now;
      calmWorker.postMessage({ show: this.calm, at: now });
    }

    // The calm worker's answer: a picture to show from its instant on, a
    // buffer back, and after a judgement the pictures held back and the time
    // the filter took.
    calmAnswer(answer) {
      if (answer.free) calmBuffers.push(answer.free);
      if (this.over) { if (answer.shown) calmBuffers.push(answer.shown); return; }
      if (answer.shown) this.held.push({ at: answer.at, pixels: answer.shown, calm: true });
      if (answer.ms === undefined) return;
      this.book.calmHeld = answer.held;
      this.book.calmMs[answer.differed ? 'differed' : 'same'].push(answer.ms);
    }

    // Chunk k of the program's sound, where there is no sound worklet.
    sound(pcm, k, when, starting, sentMs) {
      this.spend('sound', () => this.schedule(pcm, k, when, starting, sentMs));
    }

    // Schedules chunk k, due at context time `when` and sent by the program at
    // `sentMs` of the page's clock, on Web Audio, or leaves it out if it is
    // too late; `starting`: mixed before the cycle began.
    schedule(pcm, k, when, starting, sentMs) {
      if (this.over || this.silent || this.base === null) return;
      const ctx = this.audio;
      const buffer = ctx.createBuffer(2, CHUNK_FRAMES, SAMPLE_RATE);
      const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
      let loud = false;
      for (let i = 0; i < CHUNK_FRAMES; ++i) {
        left[i] = pcm[2 * i] / 32768;
        right[i] = pcm[2 * i + 1] / 32768;
        loud = loud || pcm[2 * i] !== 0 || pcm[2 * i + 1] !== 0;
      }
      // the silence of start-up, mixed late in one go: past, so left out
      if (when < ctx.currentTime + AUDIO_MARGIN_S && starting) return;
      // a chunk too late to play is left out, so the rest stay with their
      // pictures; only a long run of them (a clock that drifted) moves the anchor
      if (when < ctx.currentTime + AUDIO_MARGIN_S) {
        this.book.underruns.push({ chunk: k, atMs: this.now(), lateMs: (ctx.currentTime + AUDIO_MARGIN_S - when) * 1000, sentMs });
        if (++this.lateRun < RESYNC_AFTER) return;
        this.anchor();
        this.sendClock();
        when = this.base + (this.origin + this.pausedTotal + k * CHUNK_MS) / 1000;
      }
      this.lateRun = 0;
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(this.output_gain);
      source.start(when);
      if (loud && this.book.firstSoundChunk === null && !starting) {
        this.book.firstSoundChunk = k;
        this.book.firstSoundOutputAt = performanceTimeAt(ctx, when);
      }
    }

    // A new picture from the program, its instant `at` on the page's clock,
    // to be shown pictureDelay ms of the page's clock later (in the calm
    // presentation, once the calm worker lets it through).
    picture(pixels, at) {
      this.spend('picture', () => {
        if (this.over) { giveBack(this.id, pixels); return; }
        const picture = { at, pixels };
        if (this.calm) { this.judge(picture); giveBack(this.id, pixels); }
        else this.held.push(picture);
      });
    }

    // A picture's buffer back to where it came from.
    returnPixels(picture) {
      if (picture.calm) calmBuffers.push(picture.pixels);
      else giveBack(this.id, picture.pixels);
    }

    // Puts on the canvas the latest picture whose time has come, so that
    // picture and sound leave the page together. Runs from the pump and at
    // each display frame: the pictures do not depend on how often the
    // browser runs animation frames.
    present() {
      if (this.over || this.pausedAt !== null || !this.held.length || this.holds.has('play')) return;
      const now = this.now();
      let due = null;
      while (this.held.length && this.held[0].at + this.pictureDelay <= now) {
        if (due) this.returnPixels(due);
        due = this.held.shift();
      }
      if (!due) return;
      const pixels = due.pixels;
      this.spend('expand', () => { for (let i = 0; i < WIDTH * HEIGHT; ++i) imageWords[i] = expand[pixels[i]]; });
      this.returnPixels(due);
      this.spend('put', () => {
        context2d.putImageData(image, 0, 0);
        if (smooth) drawView();
      });
      ++this.book.presents;
      this.book.shownAt.push(due.at);
      if (this.book.firstPresentAt === null) {
        this.book.firstPresentAt = performance.now();
        ui.start.hidden = true;
        showCanvas();
      }
    }

    // Each display frame: presents what is due and counts the pictures that
    // were on the canvas when the browser drew a frame.
    frame() {
      if (this.over) return;
      this.frameRequest = requestAnimationFrame(() => this.frame());
      if (this.pausedAt !== null) return;
      this.busy(() => this.present());
      ++this.book.frames;
      if (this.book.presents !== this.paintedPresents) {
        this.paintedPresents = this.book.presents;
        ++this.book.painted;
      }
    }

    // Stops the page's clock for `reason`; presents and sound stop with it.
    hold(reason) {
      if (this.over || this.holds.has(reason)) return;
      this.holds.add(reason);
      if (reason === 'hidden') ++this.book.pauses;
      if (this.holds.size === 1) {
        this.pausedAt = performance.now();
        this.sendClock();
      }
    }

    // Lifts the hold for `reason`; with none left the show goes on from the
    // instant it stopped, and its sound is anchored anew.
    release(reason) {
      if (this.over || !this.holds.delete(reason) || this.holds.size || this.pausedAt === null) return;
      const paused = performance.now() - this.pausedAt;
      this.pausedTotal += paused;
      if (reason === 'hidden') this.book.pausedMs += paused;
      this.pausedAt = null;
      this.base = null;
      if (!this.silent) this.anchor();
      this.sendClock();
      // the pump and the presents run from Play on: a page that waits costs nothing
      if (!this.pump) {
        this.pump = setInterval(() => {
          if (!this.over && this.pausedAt === null && this.running) this.busy(() => { this.tick(); this.present(); });
        }, PUMP_MS);
        this.frameRequest = requestAnimationFrame(() => this.frame());
      }
    }

    // Ends this show; nothing of it runs again.
    halt() {
      if (this.over) return;
      this.over = true;
      clearInterval(this.pump);
      cancelAnimationFrame(this.frameRequest);
      this.output_gain.disconnect();
      if (this.node) {
        this.node.port.postMessage({ end: true });
        this.node.disconnect();
      }
      showWorker.postMessage({ show: this.id, halt: true });
      shows.delete(this.id);
      for (const picture of this.held.splice(0)) this.returnPixels(picture);
      this.settle(null);
      this.book.endedAt = performance.now();
      if (this.book.startedAt !== null) this.book.cycleMs = this.now() - this.book.startedAt;
    }

    // The program has ended with `status`.
    finish(status) {
      if (this.over) return;
      this.halt();
      this.book.status = status;
      const wasCurrent = current === this;
      if (wasCurrent) current = null;
      if (prepared === this) prepared = null;
      if (status === 0) {
        showMessage('');
        showStart('ended');
        if (wasCurrent) prepare();
      } else {
        const text = this.output.filter((line) => line.trim()).slice(-4).join('\n');
        showMessage(text || `The show ended with status ${status}.`);
        showStart('failed');
      }
    }
  }

  // ---------------------------------------------------------------------------
  // the page

  let loaded = false;
  let files = {};
  let compiled = null;
  let current = null;               // the show playing
  let prepared = null;              // the show started up and waiting for Play
  let preparing = null;             // ... resolving when it waits or has failed
  let audio = null;
  let tap = null;                  // every show's sound passes here, watched by an analyser
  let soundWorklet = false;        // the sound worklet is loaded: shows' sound goes there

  // Fetches every file gzipped (where the browser can unpack it) with
  // progress in the bytes that come over the wire, and unpacks it; a file the
  // server lacks is left out (the program then says what is missing).
  async function load() {
    const sizes = {};
    const got = {};
    // a download that brings nothing for STALL_MS is given up, with a message
    const abort = new AbortController();
    let heard = performance.now();
    const watchdog = setInterval(() => {
      if (performance.now() - heard > STALL_MS) abort.abort(new Error(`the download stalled (nothing for ${STALL_MS / 1000} s); reload the page`));
    }, 1000);
    const update = () => {
      heard = performance.now();
      const total = Object.values(sizes).reduce((a, b) => a + (b || 0), 0);
      const done = Object.values(got).reduce((a, b) => a + b, 0);
      ui.progress.value = total ? done / total : 0;
      ui.progressText.textContent = `loading ${(done / 1048576).toFixed(1)} MB` +
        (total ? ` of ${(total / 1048576).toFixed(1)} MB` : '');
      page.bytes = done;
    };
    const fetchOne = async (name) => {
      const response = await fetch(name + PACKED, { signal: abort.signal });
      if (!response.ok) return null;
      // a server that compressed the body itself has the browser unpack it,
      // and then the length it announced is not that of the body
      const encoded = response.headers.get('Content-Encoding');
      sizes[name] = encoded ? 0 : Number(response.headers.get('Content-Length')) || 0;
      got[name] = 0;
      const reader = response.body.getReader();
      const parts = [];
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        got[name] += value.length;
        update();
      }
      const bytes = new Uint8Array(got[name]);
      let at = 0;
      for (const part of parts) { bytes.set(part, at); at += part.length; }
      // still gzip unless a host unpacked it on the way
      if (!PACKED || bytes[0] !== 0x1f || bytes[1] !== 0x8b) return bytes.buffer;
      try {
        return await new Response(new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'))).arrayBuffer();
      } catch (e) {
        throw new Error(`${name}: the download is damaged (${e.message || e}); reload the page`);
      }
    };
    let results = null;
    try {
      results = await Promise.all(FILES.map(fetchOne));
    } catch (e) {
      throw abort.signal.aborted ? abort.signal.reason : e;
    } finally {
      clearInterval(watchdog);
    }
    FILES.forEach((name, i) => { files[name] = results[i]; });
    if (!files['strikk.wasm']) throw new Error('strikk.wasm is missing on the server.');
    compiled = await WebAssembly.compile(files['strikk.wasm']);
    delete files['strikk.wasm'];
    update();
  }

  const repeatOn = () => ui.repeat.getAttribute('aria-pressed') === 'true';

  // The next show, started up ahead of Play and held at the instant its
  // cycle begins: the data are read and checked as on the desktop, and a
  // problem shows at once. Resolves when it waits for Play or has failed.
  function prepare() {
    const show = new Show(files, compiled, repeatOn(), audio);
    prepared = show;
    if (document.hidden) show.hold('hidden');
    preparing = show.start().then(() => show, (e) => {
      show.halt();
      if (prepared === show) prepared = null;
      showMessage(`The show could not start: ${e.message || e}`);
      showStart('failed');
      return show;
    });
    return preparing;
  }

  // A show that started silent takes up its sound if the context's clock
  // runs by performance time `deadline`, from its next chunk on.
  async function soundLater(show, resumed, deadline) {
    if (!await soundStarts(audio, resumed, deadline) || show.over || !show.silent) return;
    show.silent = false;
    show.book.silent = false;
    show.book.soundStartMs = performance.now() - show.book.clickAt;
    if (show.pausedAt === null) {
      show.anchor();
      show.sendClock();
    }
    if (current === show) showNote('');
  }

  // Play: the prepared show goes on (one is prepared now if there is none).
  async function play() {
    if (current || !loaded || page.state === 'starting') return;
    const clickAt = performance.now();
    page.state = 'starting';
    showMessage('');
    ui.play.disabled = true;
    ui.play.textContent = 'Starting…';
    const running = audio.resume();
    let show = prepared ? await preparing : null;
    if (!show || show.over || show.repeat !== repeatOn()) {
      if (show) show.halt();
      show = await prepare();
    }
    if (show.over) return;
    // the sound's clock must be running before the show's clock does; sound
    // that cannot start soon leaves the show silent, with a note
    const sounding = await soundStarts(audio, running, clickAt + SOUND_START_MS);
    if (show.over || current) return;
    show.silent = !sounding;
    show.book.silent = !sounding;
    if (sounding) show.book.soundStartMs = performance.now() - clickAt;
    showNote(sounding ? '' : NO_SOUND);
    if (!sounding) soundLater(show, running, clickAt + SOUND_LATE_MS);
    prepared = null;
    current = show;
    page.state = 'playing';
    page.last = show.book;
    ++page.shows;
    ui.stop.hidden = false;
    ui.stop.focus({ preventScroll: true });
    show.book.clickAt = clickAt;
    show.book.busyMs = 0;
    if (ui.calm.checked) show.beCalm();
    show.release('play');
  }

  // Esc or Stop: back to the start screen, with the next show prepared.
  function stop() {
    if (!current) return;
    current.halt();
    current = null;
    showStart('stopped');
    prepare();
  }

  ui.play.addEventListener('click', play);
  ui.stop.addEventListener('click', stop);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape') stop(); });
  ui.repeat.addEventListener('click', () => {
    ui.repeat.setAttribute('aria-pressed', String(ui.repeat.getAttribute('aria-pressed') !== 'true'));
  });
  if (new URLSearchParams(location.search).has('loop')) ui.repeat.setAttribute('aria-pressed', 'true');

  // the calm presentation: ?calm in the address (?calm=0: off), else the viewer's last
  // choice, else on where the browser asks for reduced motion
  function storedCalm() {
    try { return localStorage.getItem(CALM_KEY); } catch (e) { return null; }
  }
  const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const stored = storedCalm();
  const asked = new URLSearchParams(location.search).get('calm');
  ui.calm.checked = asked !== null ? asked !== '0' : stored !== null ? stored === '1' : reduced;
  page.calm = ui.calm.checked;
  if (page.calm) calmStart();
  ui.calm.addEventListener('change', () => {
    page.calm = ui.calm.checked;
    if (page.calm) calmStart();
    try { localStorage.setItem(CALM_KEY, ui.calm.checked ? '1' : '0'); } catch (e) { /* not remembered */ }
  });
  ui.fullscreen.addEventListener('click', () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (ui.stage.requestFullscreen) ui.stage.requestFullscreen();
  });
  // hidden: the clock and the sound stop; visible: both go on once the sound runs again
  document.addEventListener('visibilitychange', async () => {
    const shows = [current, prepared].filter(Boolean);
    if (document.hidden) {
      for (const show of shows) show.hold('hidden');
      if (audio) audio.suspend();
      return;
    }
    const show = current;
    if (audio && show && !show.silent && !await soundStarts(audio, audio.resume(), performance.now() + SOUND_START_MS)) {
      show.silent = true;
      show.book.silent = true;
      showNote(NO_SOUND);
    }
    if (document.hidden) return;
    for (const show of [current, prepared].filter(Boolean)) show.release('hidden');
  });

  fit();

  // what the browser must offer
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    ui.loading.hidden = true;
    showMessage('This browser cannot run WebAssembly, which the show needs. Try a current Firefox, Chrome or Safari.');
    page.state = 'failed';
    return;
  }
  if (typeof AudioContext !== 'function') {
    ui.loading.hidden = true;
    showMessage('This browser has no Web Audio, which the show needs for its sound. Try a current Firefox, Chrome or Safari.');
    page.state = 'failed';
    return;
  }

  // one sound graph for every show: an analyser watches what goes out;
  // it runs from the first Play (browsers allow sound only after a click)
  audio = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'interactive' });
  const analyser = audio.createAnalyser();
  analyser.fftSize = 2048;
  tap = audio.createGain();
  tap.connect(analyser);
  analyser.connect(audio.destination);
  const samples = new Float32Array(analyser.fftSize);
  page.level = () => {
    analyser.getFloatTimeDomainData(samples);
    return samples.reduce((peak, v) => Math.max(peak, Math.abs(v)), 0);
  };

  // the sound worklet, where the browser offers one (not in an insecure context)
  const worklet = audio.audioWorklet && typeof AudioWorkletNode === 'function'
    ? Promise.race([audio.audioWorklet.addModule('sound-worklet.js').then(() => true, () => false), tick(WORKLET_MS).then(() => false)])
    : Promise.resolve(false);

  showWorkerStart();
  load().then(async () => {
    loaded = true;
    soundWorklet = await worklet;
    page.soundWorklet = soundWorklet;
    const show = await prepare();
    ui.loading.hidden = true;
    if (show.over) return;
    showStart('ready');
    ui.play.focus({ preventScroll: true });
  }, (e) => {
    ui.loading.hidden = true;
    showMessage(`The show could not be loaded: ${e.message || e}`);
    page.state = 'failed';
  });
})();
