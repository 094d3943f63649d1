// The calm presentation off the show's thread: the page posts each picture
// it takes ({show, at, pixels}: its instant on the page's clock and the
// screen's 16-bit words) and, while the show waits, ticks ({show, at});
// calm::Filter (calm.wasm) judges each picture at its instant, and a change
// it held back again at each tick. Answers, in order: {show, at, shown}
// hands back the pixels of a picture shown from `at` on, {show, free} a
// buffer no longer needed; both carry the held count and the filter's time.
// {reset, show} starts the filter afresh for a new show.
'use strict';
importScripts('calm.js');

const SAME = 0, SHOWN = 1, HOLDING = 2;  // calm_show's answers
let filter = null;        // the module, once compiled
const waiting = [];       // messages that came before it
let show = null;          // the show being judged
let candidate = null;     // the pixels of the change held back
let holding = false;

// A buffer back to the page for reuse.
function free(pixels, extra) {
  postMessage({ show, free: pixels, ...extra }, [pixels.buffer]);
}

function judge(message) {
  if (message.reset) {
    if (candidate) free(candidate);
    candidate = null;
    holding = false;
    show = message.show;
    filter._calm_reset();
    return;
  }
  if (message.show !== show) {
    if (message.pixels) postMessage({ show: message.show, free: message.pixels }, [message.pixels.buffer]);
    return;
  }
  if (message.pixels) {
    if (candidate) free(candidate);
    candidate = message.pixels;
    filter.HEAPU16.set(candidate, filter._calm_screen() >> 1);
  } else if (!holding) {
    return;
  }
  const start = performance.now();
  const answer = filter._calm_show(message.at);
  const book = { held: filter._calm_held(), ms: performance.now() - start, differed: answer !== SAME };
  holding = answer === HOLDING;
  if (answer === SHOWN) {
    postMessage({ show, at: message.at, shown: candidate, ...book }, [candidate.buffer]);
    candidate = null;
  } else if (answer === SAME) {
    free(candidate, book);
    candidate = null;
  } else {
    postMessage({ show, ...book });
  }
}

onmessage = (e) => {
  if (filter) judge(e.data); else waiting.push(e.data);
};

createCalm().then((module) => {
  filter = module;
  for (const message of waiting.splice(0)) judge(message);
});
