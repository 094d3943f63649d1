// The show's program on a thread of its own, so that the page's thread only
// paints: the web back end (web.cpp) calls the `strikk` object of its show
// here, on the page's clock. Its sound goes straight to the show's sound
// worklet where the page has one, else to the page.
//
// From the page:
//   {origin}                            the page's performance.timeOrigin, first
//   {show, start: {compiled, files, repeat, origin, sound}}
//                                       starts a show up; its clock stands at 0
//                                       until the page lets it run; sound: the
//                                       port of its sound worklet, or null
//   {show, clock: {pausedAt, pausedTotal, base}}
//                                       the page's clock stands (pausedAt) or runs;
//                                       the sound mixed for page time t is heard at
//                                       context time base + t / 1000 (null: none goes out)
//   {show, halt: true}                  nothing of that show runs again
//   {show, free: pixels}                a picture's buffer back, for reuse
// To the page, each with its show: {prepared}, {failed}, {started}, {sound,
// chunk, when, starting, sentMs, sentWall} (without a worklet), {picture, at}, {print,
// warn}, {book}, {finish}; and {ready} once, when this script has loaded.
'use strict';
importScripts('strikk.js');

const WIDTH = 640;
const HEIGHT = 480;
const OUT_PICTURES = 32;   // pictures with the page at most; more are not taken
const PUMP_MS = 5;         // the pump's period while the program waits
const SPIN_MS = 3;         // the last stretch of a wait is spent spinning
const YIELD_EVERY_MS = 16; // the thread goes back to its events at least this often
const BOOK_MS = 100;       // the program's accounts go to the page this often
const LATE_WAIT_MS = 20;   // a wait that ends this late is listed: [deadline, ms late]
const CHUNK_MS = 10;       // one chunk of the mixer's sound

let offset = 0;            // the page's performance.now() less this thread's
let yieldedAt = 0;         // when the thread last came back from its events
const pageNow = () => performance.now() + offset;
const shows = new Map();   // by number
const buffers = [];        // picture buffers back from the page

// zero-delay yields, by a channel of this thread's own
const channel = new MessageChannel();
const spins = [];
channel.port1.onmessage = () => { const f = spins.shift(); if (f) f(); };
const soon = (f) => { spins.push(f); channel.port2.postMessage(0); };

class Show {
  constructor(id, origin, sound) {
    this.id = id;
    this.origin = origin;        // page time of the clock's 0
    this.pausedAt = origin;      // start-up runs with the clock standing until Play
    this.pausedTotal = 0;
    this.base = null;            // the sound's anchor, as the page sets it
    this.soundPort = sound;      // the port of the show's sound worklet, or null
    this.startedAt = null;       // the page time at which the cycle began
    this.over = false;
    this.running = false;        // from the instant the cycle begins
    this.pending = null;         // the wait to take up again when the clock runs
    this.module = null;
    this.out = 0;                // pictures with the page
    this.previous = null;        // the screen as last taken
    this.book = { chunks: 0, programMs: 0, pictureMs: 0, waits: 0, lateMs: 0, lateWaits: [], yields: 0, yieldMs: 0 };
    this.bookAt = 0;
    this.pump = setInterval(() => this.pumpTick(), PUMP_MS);
  }

  // Sends the page `message` about this show, handing over `transfer`.
  post(message, transfer) {
    postMessage({ show: this.id, ...message }, transfer || []);
  }

  // The page's clock in ms, as the page keeps it.
  now() {
    const at = this.pausedAt === null ? pageNow() : this.pausedAt;
    return at - this.pausedTotal - this.origin;
  }

  // Runs `f` (a piece of the program) and counts its time.
  busy(f) {
    const t = performance.now();
    try { f(); } finally { this.book.programMs += performance.now() - t; }
  }

  // The program's accounts to the page, at most every BOOK_MS unless `now`.
  sendBook(now) {
    const t = performance.now();
    if (!now && t - this.bookAt < BOOK_MS) return;
    this.bookAt = t;
    this.post({ book: { ...this.book } });
  }

  // Starts the program up; it stops at its first wait, the clock standing.
  async start(compiled, files, repeat) {
    const self = this;
    const module = await createStrikk({
      noInitialRun: true,
      strikk: this,
      print: (text) => this.post({ print: text }),
      printErr: (text) => this.post({ print: text, warn: true }),
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance));
        return {};
      },
      onExit: (status) => this.finish(status),
    });
    if (this.over) return;
    this.module = module;
    for (const name of ['data.wee', 'patches.dat'])
      if (files[name]) module.FS.writeFile(`/${name}`, new Uint8Array(files[name]));
    this.busy(() => {
      try {
        module.callMain(repeat ? ['loop'] : []);
      } catch (e) {
        if (!(e && e.name === 'ExitStatus')) throw e;
      }
    });
  }

  // The page's clock stands or runs again, or the sound is anchored anew; a
  // wait held meanwhile goes on.
  setClock(clock) {
    this.pausedAt = clock.pausedAt;
    this.pausedTotal = clock.pausedTotal;
    this.base = clock.base;
    if (this.pausedAt === null && this.pending) {
      const pending = this.pending;
      this.pending = null;
      pending();
    }
  }

  // While the program waits: Allegro's clock and the sound.
  pumpTick() {
    if (this.over || this.pausedAt !== null || !this.running || !this.module) return;
    this.busy(() => this.module._web_pump());
    this.sendBook(false);
  }

  // Ends this show here; nothing of it runs again.
  halt() {
    if (this.over) return;
    this.over = true;
    clearInterval(this.pump);
    if (this.soundPort) this.soundPort.close();
    shows.delete(this.id);
  }

  // The program has ended with `status`.
  finish(status) {
    if (this.over) return;
    this.sendBook(true);
    this.post({ finish: status });
    this.halt();
  }

  // Called by the program when start-up is done and the cycle begins.
  started() {
    this.running = true;
    this.startedAt = this.now();
    this.post({ started: this.startedAt });
  }

  // Called by the program to wait until the page's clock reaches `deadline`
  // (0: only to let this thread's events in). The bulk of a wait is a timer;
  // its last SPIN_MS are spent here, and a wake-up comes at once, unless
  // the thread has not been back to its events for YIELD_EVERY_MS: then it
  // goes back first (one engine takes 1-2 ms for a zero-delay yield under
  // load, which the chase's and the walk's short rests would add up).
  waitUntil(deadline, wake) {
    if (this.over) return;
    const go = () => {
      if (deadline > 0) {
        const late = this.now() - deadline;
        ++this.book.waits;
        this.book.lateMs += late;
        if (late > LATE_WAIT_MS) this.book.lateWaits.push([Math.round(deadline), Math.round(late)]);
      }
      this.busy(wake);
    };
    // back from the thread's events: a timer, a yield or the clock running again
    const back = () => { yieldedAt = performance.now(); resume(); };
    const resume = () => {
      if (this.over) return;
      if (this.pausedAt !== null) { this.pending = back; return; }
      const left = deadline - this.now();
      if (left > SPIN_MS + 1) {
        setTimeout(back, left - SPIN_MS);
      } else if (performance.now() - yieldedAt >= YIELD_EVERY_MS) {
        const asked = performance.now();
        soon(() => {
          ++this.book.yields;
          this.book.yieldMs += performance.now() - asked;
          back();
        });
      } else {
        while (this.now() < deadline);
        go();
      }
    };
    resume();
  }

  // Called by the program with a message of Allegro's (allegro_message).
  message(text) {
    this.post({ print: text, warn: true });
  }

  // Called by the program when the show has ended by itself.
  ended(status) {
    setTimeout(() => this.finish(status), 0);
  }

  // Called by the program with chunk k of its sound: it goes out with the
  // context time it is due at, unless no sound goes out.
  sound(pcm, k) {
    this.book.chunks = k + 1;
    if (this.base === null || this.over) return;
    const when = this.base + (this.origin + this.pausedTotal + k * CHUNK_MS) / 1000;
    // the silence of start-up is mixed late in one go: none of it counts as late
    const starting = this.startedAt === null || k * CHUNK_MS < this.startedAt;
    const copy = pcm.slice();
    // the wall clock too, which the sound worklet reads (it has no page clock)
    const chunk = { chunk: k, when, starting, sentMs: this.now(), sentWall: Date.now() };
    if (this.soundPort) this.soundPort.postMessage({ ...chunk, pcm: copy }, [copy.buffer]);
    else this.post({ ...chunk, sound: copy }, [copy.buffer]);
  }

  // Called by the program at an update of the screen (at most one every
  // PICTURE_MS) and before it waits when the screen changed since: a new
  // picture goes to the page with its instant.
  picture() {
    const t = performance.now();
    try { this.take(); } finally { this.book.pictureMs += performance.now() - t; }
  }

  // Sends the screen to the page, unless it is the picture taken last or the
  // page holds OUT_PICTURES already.
  take() {
    if (this.over || !this.module || this.out >= OUT_PICTURES) return;
    const at = this.module._web_screen();
    if (!at) return;
    const screen = this.module.HEAPU16.subarray(at >> 1, (at >> 1) + WIDTH * HEIGHT);
    if (this.previous) {
      // a screen updated with what it already showed is no new picture
      let i = 0;
      while (i < screen.length && screen[i] === this.previous[i]) ++i;
      if (i === screen.length) return;
    } else {
      this.previous = new Uint16Array(WIDTH * HEIGHT);
    }
    this.previous.set(screen);
    const pixels = buffers.pop() || new Uint16Array(WIDTH * HEIGHT);
    pixels.set(screen);
    ++this.out;
    this.post({ picture: pixels, at: this.now() }, [pixels.buffer]);
  }
}

onmessage = (e) => {
  const m = e.data;
  if (m.origin !== undefined) {
    offset = performance.timeOrigin - m.origin;
    return;
  }
  if (m.free) {
    buffers.push(m.free);
    const show = shows.get(m.show);
    if (show) --show.out;
    return;
  }
  if (m.start) {
    const show = new Show(m.show, m.start.origin, m.start.sound || null);
    shows.set(m.show, show);
    show.start(m.start.compiled, m.start.files, m.start.repeat).then(
      () => show.post({ prepared: true }),
      (error) => { show.halt(); show.post({ failed: String((error && error.message) || error) }); });
    return;
  }
  const show = shows.get(m.show);
  if (!show) return;
  if (m.clock) show.setClock(m.clock);
  else if (m.halt) show.halt();
};

postMessage({ ready: true });
