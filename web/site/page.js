// The page around the show: loading with progress, the start screen, one
// show at a time on the page's clock, its picture on the canvas and its sound
// on Web Audio, pause while hidden, stop, and the page's own bookkeeping
// (window.strikkPage) for the tests and benchmarks.
'use strict';

(() => {
  const WIDTH = 640;
  const HEIGHT = 480;
  const CHUNK_SECONDS = 0.01;      // one chunk of the mixer's sound
  const CHUNK_FRAMES = 441;
  const SAMPLE_RATE = 44100;
  const AUDIO_LEAD_MS = 200;       // a chunk is heard this long after its instant on the page's clock
  const HELD_PICTURES = 32;        // pictures held back at most, for the delay below
  const SOUND_START_MS = 1500;     // sound not running by then: the show starts without it
  const SOUND_LATE_MS = 10000;     // ... and takes it up if it runs by then (a device can be slow to start)
  const NO_SOUND = 'No sound: this browser could not start its audio, so the show plays silently.';
  const TRUSTED_STAMP_MS = 250;    // an output timestamp further than this from now is not believed
  const STAMP_SPAN_MS = 150;       // the sound's clock is watched this long as it starts
  const STAMP_AGREE_MS = 5;        // ... and its output timestamp's two times must move alike within this
  const AUDIO_MARGIN_S = 0.002;    // a chunk due sooner than this is late: an underrun
  const RESYNC_AFTER = 50;         // late chunks in a row after which the sound is anchored anew
  const PUMP_MS = 5;               // the pump's period while the show waits
  const SPIN_MS = 3;               // the last stretch of a wait is spent in zero-delay yields
  const FRAME_OVERDUE_MS = 17;     // no display frame for this long: yields make room for one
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
  // pictures taken and not yet shown, kept as the screen's 16-bit words: {at, pixels}
  const pictures = Array.from({ length: HELD_PICTURES }, () => ({ at: 0, pixels: new Uint16Array(WIDTH * HEIGHT) }));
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

  // Resolves true once `resumed` has settled and the context's clock runs
  // at its pace (one engine's stands a while after resuming), false when
  // that has not happened by performance time `deadline`: a context can wait
  // for a device that never comes.
  async function soundStarts(ctx, resumed, deadline) {
    const tick = (ms) => new Promise((r) => setTimeout(r, Math.max(0, ms)));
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
      this.files = files;
      this.compiled = compiled;
      this.repeat = repeat;
      this.audio = audio;
      this.over = false;           // ended or stopped: nothing of it runs again
      this.pump = null;            // the pump's interval, from Play on
      this.frameRequest = 0;
      this.holds = new Set(['play']);  // why the clock stands: 'play' until Play, 'hidden'
      this.pausedAt = null;        // performance time the clock stopped
      this.pausedTotal = 0;
      this.pending = null;         // the wait to take up again when visible
      this.output = [];            // what the program printed
      this.held = [];              // pictures taken, waiting for their time
      this.taken = 0;
      this.calm = 0;               // in the calm presentation: its number with the calm worker
      this.paintedPresents = 0;
      // a picture is shown as late as its sound is heard
      this.pictureDelay = AUDIO_LEAD_MS;
      this.audioBase = null;       // context time of chunk 0
      this.lateRun = 0;            // chunks late in a row
      this.book = {
        clickAt: null, repeat, startedAt: null, firstPresentAt: null, presents: 0,
        chunks: 0, underruns: [], firstSoundChunk: null, firstSoundOutputAt: null,
        frames: 0, painted: 0, shownAt: [], calm: false, calmHeld: 0, calmMs: { differed: [], same: [] }, silent: false, soundStartMs: null, anchors: [],
        busyMs: 0, waits: 0, lateMs: 0, yields: 0, yieldMs: 0, pauses: 0, pausedMs: 0, endedAt: null, status: null, cycleMs: null,
        // the share of busyMs spent on the page's side, for the profile
        spentMs: { expand: 0, put: 0, picture: 0, sound: 0 }, soonPosts: 0, soonTimers: 0,
      };
      // WebKit hands a channel's messages through another process: a yield
      // costs it 0.5-1.3 ms on a loaded machine, yet that gap is where it
      // draws its frames (with messages to the window, 0.03 ms, it drew 10-15
      // a second through the shake and the cycle stretched by 5 s)
      const channel = new MessageChannel();
      this.spins = [];
      channel.port1.onmessage = () => { const f = this.spins.shift(); if (f) f(); };
      this.post = (f) => { this.spins.push(f); channel.port2.postMessage(0); };
      // a zero-delay yield; while a display frame is overdue it is a timer
      // instead, since one engine runs no frame while posts follow each other
      this.lastFrame = null;
      this.soon = (f) => {
        if (this.lastFrame !== null && performance.now() - this.lastFrame > FRAME_OVERDUE_MS) { ++this.book.soonTimers; setTimeout(f, 0); }
        else { ++this.book.soonPosts; this.post(f); }
      };
      this.output_gain = audio.createGain();
      this.output_gain.connect(tap);
    }

    // The page's clock in ms: its own monotonic time since the show began,
    // standing still while the page is hidden.
    now() {
      const at = this.pausedAt === null ? performance.now() : this.pausedAt;
      return at - this.pausedTotal - this.origin;
    }

    // Runs `f` (a piece of the program) and counts its time as busy.
    busy(f) {
      const t = performance.now();
      try { f(); } finally { this.book.busyMs += performance.now() - t; }
    }

    // Runs `f`, a part of the page's own work, and counts its time under `what`.
    spend(what, f) {
      const t = performance.now();
      try { f(); } finally { this.book.spentMs[what] += performance.now() - t; }
    }

    async start() {
      const self = this;
      const module = await createStrikk({
        noInitialRun: true,
        strikk: this,
        print: (text) => this.output.push(text),
        printErr: (text) => { this.output.push(text); console.warn(text); },
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(self.compiled, imports).then((instance) => receive(instance));
          return {};
        },
        onExit: (status) => this.finish(status),
      });
      if (this.over) return;
      this.module = module;
      if (this.files['data.wee']) module.FS.writeFile('/data.wee', new Uint8Array(this.files['data.wee']));
      if (this.files['patches.dat']) module.FS.writeFile('/patches.dat', new Uint8Array(this.files['patches.dat']));
      // start-up runs with the clock standing at 0 until Play
      this.origin = performance.now();
      this.pausedAt = this.origin;
      this.busy(() => {
        try {
          module.callMain(this.repeat ? ['loop'] : []);
        } catch (e) {
          if (!(e && e.name === 'ExitStatus')) throw e;
        }
      });
    }

    // Called by the program when start-up is done and the cycle begins.
    started() {
      this.running = true;
      this.book.startedAt = this.now();
    }

    // Called by the program to wait until the page's clock reaches `deadline`
    // (0: only to let the browser in).
    waitUntil(deadline, wake) {
      if (this.over) return;
      this.present();
      const asked = this.now();
      const go = () => {
        if (deadline > 0) { ++this.book.waits; this.book.lateMs += this.now() - deadline; }
        else { ++this.book.yields; this.book.yieldMs += this.now() - asked; }
        this.busy(wake);
      };
      const resume = () => {
        if (this.over) return;
        if (this.pausedAt !== null) { this.pending = resume; return; }
        this.busy(() => this.present());
        const left = deadline - this.now();
        if (left > SPIN_MS + 1) setTimeout(resume, left - SPIN_MS);
        else if (left > 0) this.soon(resume);
        else go();
      };
      if (deadline <= asked && this.pausedAt === null) this.soon(() => { if (!this.over) go(); });
      else resume();
    }

    // Called by the program with a message of Allegro's (allegro_message).
    message(text) {
      this.output.push(text);
      console.warn(text);
    }

    // Called by the program when the show has ended by itself.
    ended(status) {
      setTimeout(() => this.finish(status), 0);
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

    // Sends the picture just taken to the calm worker, in a buffer of its own.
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

    // Called by the program with chunk k of its sound.
    sound(pcm, k) {
      this.spend('sound', () => this.schedule(pcm, k));
    }

    // Schedules chunk k on Web Audio, or leaves it out if it is too late.
    schedule(pcm, k) {
      if (this.over) return;
      this.book.chunks = k + 1;
      if (this.silent) return;
      const ctx = this.audio;
      const buffer = ctx.createBuffer(2, CHUNK_FRAMES, SAMPLE_RATE);
      const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
      let loud = false;
      for (let i = 0; i < CHUNK_FRAMES; ++i) {
        left[i] = pcm[2 * i] / 32768;
        right[i] = pcm[2 * i + 1] / 32768;
        loud = loud || pcm[2 * i] !== 0 || pcm[2 * i + 1] !== 0;
      }
      // chunk k is heard AUDIO_LEAD_MS after instant 10k ms of the page's clock
      const anchor = () => {
        const due = this.origin + this.pausedTotal + k * CHUNK_SECONDS * 1000 + AUDIO_LEAD_MS;
        this.audioBase = contextTimeAt(ctx, due) - k * CHUNK_SECONDS;
        this.book.anchors.push({ chunk: k, how: clockMap.how });
      };
      if (this.audioBase === null) anchor();
      let when = this.audioBase + k * CHUNK_SECONDS;
      // the silence of start-up, mixed late in one go: past, so left out
      const starting = this.book.startedAt === null || k * CHUNK_SECONDS * 1000 < this.book.startedAt;
      if (when < ctx.currentTime + AUDIO_MARGIN_S && starting) return;
      // a chunk too late to play is left out, so the rest stay with their
      // pictures; only a long run of them (a clock that drifted) moves the anchor
      if (when < ctx.currentTime + AUDIO_MARGIN_S) {
        this.book.underruns.push({ chunk: k, atMs: this.now() });
        if (++this.lateRun < RESYNC_AFTER) return;
        anchor();
        when = this.audioBase + k * CHUNK_SECONDS;
      }
      this.lateRun = 0;
      const source = ctx.createBufferSource();
      source.buffer = buffer;
      source.connect(this.output_gain);
      source.start(when);
      if (loud && this.book.firstSoundChunk === null && this.running) {
        this.book.firstSoundChunk = k;
        this.book.firstSoundOutputAt = performanceTimeAt(ctx, when);
      }
    }

    // Called by the program at an update of the screen (at most one every
    // PICTURE_MS) and before it waits when the screen changed since: the
    // screen is copied, to be shown pictureDelay ms of the page's clock later.
    picture() {
      this.spend('picture', () => this.take());
    }

    // Copies the screen, unless it is the picture taken last.
    take() {
      if (this.over || !this.module || this.held.length >= HELD_PICTURES) return;
      const at = this.module._web_screen();
      if (!at) return;
      // a screen updated with what it already showed is no new picture
      const screen = this.module.HEAPU16.subarray(at >> 1, (at >> 1) + WIDTH * HEIGHT);
      if (this.taken) {
        const previous = pictures[(this.taken - 1) % HELD_PICTURES].pixels;
        let i = 0;
        while (i < screen.length && screen[i] === previous[i]) ++i;
        if (i === screen.length) return;
      }
      const picture = pictures[(this.taken++) % HELD_PICTURES];
      picture.pixels.set(screen);
      picture.at = this.now();
      if (this.calm) this.judge(picture); else this.held.push(picture);
    }

    // Puts on the canvas the latest picture whose time has come, so that
    // picture and sound leave the page together. Runs whenever the program
    // waits, from the pump and at each display frame: the pictures do not
    // depend on how often the browser runs animation frames.
    present() {
      if (this.over || this.pausedAt !== null || !this.held.length || this.holds.has('play')) return;
      const now = this.now();
      let due = null;
      while (this.held.length && this.held[0].at + this.pictureDelay <= now) {
        if (due && due.calm) calmBuffers.push(due.pixels);
        due = this.held.shift();
      }
      if (!due) return;
      const pixels = due.pixels;
      this.spend('expand', () => { for (let i = 0; i < WIDTH * HEIGHT; ++i) imageWords[i] = expand[pixels[i]]; });
      if (due.calm) calmBuffers.push(pixels);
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
      this.lastFrame = performance.now();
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
      if (this.holds.size === 1) this.pausedAt = performance.now();
    }

    // Lifts the hold for `reason`; with none left the show goes on from the
    // instant it stopped, and its sound is anchored anew.
    release(reason) {
      if (this.over || !this.holds.delete(reason) || this.holds.size || this.pausedAt === null) return;
      const paused = performance.now() - this.pausedAt;
      this.pausedTotal += paused;
      if (reason === 'hidden') this.book.pausedMs += paused;
      this.pausedAt = null;
      this.audioBase = null;
      // the pump and the presents run from Play on: a page that waits costs nothing
      if (!this.pump) {
        this.pump = setInterval(() => {
          if (!this.over && this.pausedAt === null && this.running) this.busy(() => { this.module._web_pump(); this.tick(); this.present(); });
        }, PUMP_MS);
        this.frameRequest = requestAnimationFrame(() => this.frame());
      }
      const pending = this.pending;
      this.pending = null;
      if (pending) pending();
    }

    // Ends this show; nothing of it runs again.
    halt() {
      if (this.over) return;
      this.over = true;
      clearInterval(this.pump);
      cancelAnimationFrame(this.frameRequest);
      this.output_gain.disconnect();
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
    show.audioBase = null;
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

  load().then(async () => {
    loaded = true;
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
