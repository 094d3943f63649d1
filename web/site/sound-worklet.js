// The show's sound on the audio thread: the program's worker sends each
// chunk of its mixer here directly, so a page thread held up by pictures or
// by anything else on the machine cannot make the sound late.
//
// From the page (the node's port): {program: port}, the port the show worker
// sends its chunks to; {end: true}, the show is over.
// From the show worker: {chunk: k, pcm, when, starting, sentMs, sentWall},
// chunk k as 16-bit stereo, to begin at context time `when`, sent at sentMs
// of the show's clock and sentWall of the wall clock; `starting`: mixed before
// the cycle began, left out silently when it comes too late.
// To the page: {late: k, lateMs, sentMs, wayMs} for a chunk left out because
// its beginning had passed by lateMs when it came, wayMs after it was sent; {behind: true} after RESYNC_AFTER of
// them in a row (the page anchors the sound anew); {loud: k, when} once, for
// the first chunk of the cycle that is not silent.
'use strict';

const RESYNC_AFTER = 50;   // late chunks in a row after which the page anchors anew
const MOST_QUEUED = 1000;  // chunks waiting at most (10 s of sound); older ones go
const QUANTUM = 128;       // frames a call of process() renders

class ShowSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];         // {k, pcm, start, begun}, in order of arrival
    this.lateRun = 0;
    this.heard = false;      // the first loud chunk was reported
    this.over = false;
    this.port.onmessage = (e) => {
      if (e.data.program) e.data.program.onmessage = (m) => this.take(m.data);
      if (e.data.end) { this.over = true; this.queue.length = 0; }
    };
  }

  // A chunk from the program: queued, or left out if its beginning may have
  // passed (currentFrame is that of the quantum rendered last or next).
  take(m) {
    if (this.over) return;
    const start = Math.round(m.when * sampleRate);
    if (start < currentFrame + QUANTUM) {
      if (m.starting) return;
      this.port.postMessage({ late: m.chunk, lateMs: (currentFrame + QUANTUM - start) * 1000 / sampleRate, sentMs: m.sentMs,
        wayMs: Date.now() - m.sentWall });
      if (++this.lateRun >= RESYNC_AFTER) {
        this.lateRun = 0;
        this.port.postMessage({ behind: true });
      }
      return;
    }
    this.lateRun = 0;
    if (this.queue.length >= MOST_QUEUED) this.queue.shift();
    this.queue.push({ k: m.chunk, pcm: m.pcm, start, starting: m.starting });
  }

  // One quantum of output: the queued chunks' samples where they fall in it.
  process(inputs, outputs) {
    if (this.over) return false;
    const [left, right] = outputs[0];
    const from = currentFrame, to = currentFrame + left.length;
    let done = 0;
    for (const c of this.queue) {
      const frames = c.pcm.length / 2;
      if (c.start >= to) continue;
      const first = Math.max(from, c.start), last = Math.min(to, c.start + frames);
      let loud = false;
      for (let f = first; f < last; ++f) {
        const i = 2 * (f - c.start);
        left[f - from] += c.pcm[i] / 32768;
        right[f - from] += c.pcm[i + 1] / 32768;
        loud = loud || c.pcm[i] !== 0 || c.pcm[i + 1] !== 0;
      }
      if (loud && !this.heard && !c.starting) {
        this.heard = true;
        this.port.postMessage({ loud: c.k, when: c.start / sampleRate });
      }
      if (c.start + frames <= to) ++done;
    }
    if (done) this.queue = this.queue.filter((c) => c.start + c.pcm.length / 2 > to);
    return true;
  }
}

registerProcessor('strikk-sound', ShowSound);
