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
  const AUDIO_LEAD_MS = 80;        // a chunk is heard this long after its instant on the page's clock
  const HELD_PICTURES = 12;        // pictures held back at most, for the delay below
  const AUDIO_MARGIN_S = 0.002;    // a chunk due sooner than this is late: an underrun
  const RESYNC_AFTER = 50;         // late chunks in a row after which the sound is anchored anew
  const PUMP_MS = 5;               // the pump's period while the show waits
  const SPIN_MS = 3;               // the last stretch of a wait is spent in zero-delay yields
  const FILES = ['strikk.wasm', 'data.wee', 'patches.dat'];

  const $ = (id) => document.getElementById(id);
  const ui = {
    stage: $('stage'), frame: $('frame'), canvas: $('screen'), start: $('start'), loading: $('loading'),
    progress: $('progress'), progressText: $('progress-text'), play: $('play'), message: $('message'),
    stop: $('stop'), repeat: $('repeat'), fullscreen: $('fullscreen'),
  };

  // what the tests and benchmarks read
  const page = {
    state: 'loading',        // loading, ready, playing, ended, stopped, failed
    message: '',
    shows: 0,
    bytes: 0,                // transferred by the loader
    last: null,              // the bookkeeping of the latest show
    level: () => 0,          // peak of the sound graph's output just now, 0..1
    showTime: () => (current && current.book.startedAt !== null ? current.now() - current.book.startedAt : null),
  };
  window.strikkPage = page;

  // Shows `text` on the start screen and in the bookkeeping.
  function showMessage(text) {
    page.message = text;
    ui.message.textContent = text;
    ui.message.hidden = !text;
  }

  // The start screen, ready for a play unless something is missing.
  function showStart(state) {
    page.state = state;
    ui.canvas.hidden = true;
    ui.start.hidden = false;
    ui.stop.hidden = true;
    ui.play.disabled = !loaded;
    if (document.activeElement === ui.stop) ui.play.focus();
  }

  // ---------------------------------------------------------------------------
  // the canvas: whole-number scaling with sharp pixels

  function fit() {
    const full = document.fullscreenElement === ui.stage;
    const room = full ? [window.innerWidth, window.innerHeight] : [window.innerWidth - 16, window.innerHeight - 64];
    const scale = Math.max(1, Math.floor(Math.min(room[0] / WIDTH, room[1] / HEIGHT)));
    ui.frame.style.width = `${WIDTH * scale}px`;
    ui.frame.style.height = `${HEIGHT * scale}px`;
    page.scale = scale;
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  fit();

  // 5-6-5 pixels to the canvas's RGBA, each channel expanded exactly
  const expand = new Uint32Array(65536);
  for (let v = 0; v < 65536; ++v) {
    const r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    expand[v] = 0xff000000 | (((b << 3) | (b >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((r << 3) | (r >> 2));
  }
  const context2d = ui.canvas.getContext('2d', { alpha: false });
  // pictures taken and not yet shown, oldest first: {at, image, words}
  const pictures = Array.from({ length: HELD_PICTURES }, () => {
    const image = context2d.createImageData(WIDTH, HEIGHT);
    return { at: 0, image, words: new Uint32Array(image.data.buffer) };
  });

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
      this.updatesShown = -1;
      this.held = [];              // pictures taken, waiting for their time
      this.taken = 0;
      // a picture is shown as late as its sound is heard
      this.pictureDelay = AUDIO_LEAD_MS;
      this.audioBase = null;       // context time of chunk 0
      this.lateRun = 0;            // chunks late in a row
      this.book = {
        clickAt: null, repeat, startedAt: null, firstPresentAt: null, presents: 0,
        chunks: 0, underruns: [], firstSoundChunk: null, firstSoundOutputAt: null,
        busyMs: 0, waits: 0, lateMs: 0, yields: 0, yieldMs: 0, pauses: 0, pausedMs: 0, endedAt: null, status: null, cycleMs: null,
      };
      const channel = new MessageChannel();
      this.spins = [];
      channel.port1.onmessage = () => { const f = this.spins.shift(); if (f) f(); };
      this.post = (f) => { this.spins.push(f); channel.port2.postMessage(0); };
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
      const asked = this.now();
      const go = () => {
        if (deadline > 0) { ++this.book.waits; this.book.lateMs += this.now() - deadline; }
        else { ++this.book.yields; this.book.yieldMs += this.now() - asked; }
        this.busy(wake);
      };
      const resume = () => {
        if (this.over) return;
        if (this.pausedAt !== null) { this.pending = resume; return; }
        const left = deadline - this.now();
        if (left > SPIN_MS + 1) setTimeout(resume, left - SPIN_MS);
        else if (left > 0) this.post(resume);
        else go();
      };
      if (deadline <= asked && this.pausedAt === null) this.post(() => { if (!this.over) go(); });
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

    // Called by the program with chunk k of its sound.
    sound(pcm, k) {
      if (this.over) return;
      const ctx = this.audio;
      const buffer = ctx.createBuffer(2, CHUNK_FRAMES, SAMPLE_RATE);
      const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
      let loud = false;
      for (let i = 0; i < CHUNK_FRAMES; ++i) {
        left[i] = pcm[2 * i] / 32768;
        right[i] = pcm[2 * i + 1] / 32768;
        loud = loud || pcm[2 * i] !== 0 || pcm[2 * i + 1] !== 0;
      }
      // chunk k is heard AUDIO_LEAD_MS after instant 10k ms of the page's
      // clock: the context's own output timestamp maps the two clocks, the
      // output's latency included
      const anchor = () => {
        const due = this.origin + this.pausedTotal + k * CHUNK_SECONDS * 1000 + AUDIO_LEAD_MS;
        const stamp = ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
        const at = stamp && stamp.performanceTime > 0 && stamp.contextTime > 0
          ? stamp.contextTime + (due - stamp.performanceTime) / 1000
          : ctx.currentTime + (due - performance.now()) / 1000 - (ctx.outputLatency || ctx.baseLatency || 0);
        this.audioBase = at - k * CHUNK_SECONDS;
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
      this.book.chunks = k + 1;
      if (loud && this.book.firstSoundChunk === null && this.running) {
        this.book.firstSoundChunk = k;
        this.book.firstSoundContextTime = when;
        this.mapSoundTime();
      }
    }

    // The performance time the first sound reaches the output, from the
    // context's own output timestamp.
    mapSoundTime() {
      const ctx = this.audio;
      const stamp = ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null;
      if (stamp && stamp.performanceTime > 0) {
        this.book.firstSoundOutputAt = stamp.performanceTime + (this.book.firstSoundContextTime - stamp.contextTime) * 1000;
      } else {
        const latency = (ctx.outputLatency || ctx.baseLatency || 0);
        this.book.firstSoundOutputAt = performance.now() + (this.book.firstSoundContextTime - ctx.currentTime + latency) * 1000;
      }
    }

    // Each display frame: the screen is taken when it has changed, and shown
    // as late as its sound: the picture taken pictureDelay ms ago goes to the
    // canvas, so that picture and sound leave the page together.
    present(t) {
      if (this.over) return;
      this.frameRequest = requestAnimationFrame((next) => this.present(next));
      if (!this.module || this.pausedAt !== null) return;
      this.busy(() => {
        const module = this.module;
        const updates = module._web_updates();
        const at = module._web_screen();
        if (updates !== this.updatesShown && at && this.held.length < HELD_PICTURES) {
          const picture = pictures[(this.taken++) % HELD_PICTURES];
          const pixels = module.HEAPU16.subarray(at >> 1, (at >> 1) + WIDTH * HEIGHT);
          const words = picture.words;
          for (let i = 0; i < WIDTH * HEIGHT; ++i) words[i] = expand[pixels[i]];
          picture.at = t;
          this.held.push(picture);
          this.updatesShown = updates;
        }
        let due = null;
        while (this.held.length && this.held[0].at + this.pictureDelay <= t) due = this.held.shift();
        if (!due) return;
        context2d.putImageData(due.image, 0, 0);
        ++this.book.presents;
        if (this.book.firstPresentAt === null) {
          this.book.firstPresentAt = t;
          ui.canvas.hidden = false;
          ui.start.hidden = true;
        }
      });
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
      for (const picture of this.held) picture.at += paused;
      this.audioBase = null;
      // the pump and the presents run from Play on: a page that waits costs nothing
      if (!this.pump) {
        this.pump = setInterval(() => {
          if (!this.over && this.pausedAt === null && this.running) this.busy(() => this.module._web_pump());
        }, PUMP_MS);
        this.frameRequest = requestAnimationFrame((t) => this.present(t));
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

  // Fetches every file, with progress; a file the server lacks is left out
  // (the program then says what is missing).
  async function load() {
    const sizes = {};
    const got = {};
    const update = () => {
      const total = Object.values(sizes).reduce((a, b) => a + (b || 0), 0);
      const done = Object.values(got).reduce((a, b) => a + b, 0);
      ui.progress.value = total ? done / total : 0;
      ui.progressText.textContent = `loading ${(done / 1048576).toFixed(1)} MB` +
        (total ? ` of ${(total / 1048576).toFixed(1)} MB` : '');
      page.bytes = done;
    };
    const fetchOne = async (name) => {
      const response = await fetch(name);
      if (!response.ok) return null;
      sizes[name] = Number(response.headers.get('Content-Length')) || 0;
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
      return bytes.buffer;
    };
    const results = await Promise.all(FILES.map(fetchOne));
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

  // Play: the prepared show goes on (one is prepared now if there is none).
  async function play() {
    if (current || !loaded || page.state === 'starting') return;
    const clickAt = performance.now();
    page.state = 'starting';
    showMessage('');
    ui.play.disabled = true;
    const running = audio.resume();
    let show = prepared ? await preparing : null;
    if (!show || show.over || show.repeat !== repeatOn()) {
      if (show) show.halt();
      show = await prepare();
    }
    if (show.over) return;
    // the sound's clock must be running before the show's clock does
    await running;
    const stood = audio.currentTime;
    for (let i = 0; i < 20 && audio.currentTime === stood; ++i) await new Promise((r) => setTimeout(r, 10));
    prepared = null;
    current = show;
    page.state = 'playing';
    page.last = show.book;
    ++page.shows;
    ui.stop.hidden = false;
    ui.stop.focus();
    show.book.clickAt = clickAt;
    show.book.busyMs = 0;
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
    if (audio && current) await audio.resume();
    if (document.hidden) return;
    for (const show of [current, prepared].filter(Boolean)) show.release('hidden');
  });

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
    ui.play.focus();
  }, (e) => {
    ui.loading.hidden = true;
    showMessage(`The show could not be loaded: ${e.message || e}`);
    page.state = 'failed';
  });
})();
