// A press and its release reach one control only while it stays where it was between them:
// WebKit sends the click to what both landed on in common, and a button that moved in
// between never hears it. A change the page makes of its own accord (a panel shown when a
// typed value commits at the press that blurs its field, the finished task's progress hiding
// above a form) therefore waits, while a press lasts, until its click has been delivered.
'use strict';

const pointerPressesByDocument = new WeakMap();

function watchPointerPresses(doc) {
  let watch = pointerPressesByDocument.get(doc);
  if (watch) return watch;
  watch = { held: false, waiting: new Set() };
  const release = () => {
    if (!watch.held) return;
    watch.held = false;
    // The click follows the release in the same turn of the event loop.
    setTimeout(() => {
      if (watch.held) return;
      const waiting = [...watch.waiting];
      watch.waiting.clear();
      for (const run of waiting) run();
    }, 0);
  };
  doc.addEventListener('pointerdown', () => { watch.held = true; }, true);
  doc.addEventListener('pointerup', release, true);
  doc.addEventListener('pointercancel', release, true);
  if (doc.defaultView) doc.defaultView.addEventListener('blur', release);
  pointerPressesByDocument.set(doc, watch);
  return watch;
}

// Runs `run` now, or after the release of the press the user holds in `doc`.
function afterPointerRelease(doc, run) {
  const watch = watchPointerPresses(doc);
  if (watch.held) watch.waiting.add(run);
  else run();
}

// Watched from the start: a press made before any change is asked for still counts.
if (typeof document !== 'undefined') watchPointerPresses(document);
