// The one loader of the pictures in rendered Markdown: the notice centre's, the guides', the
// reader's and its editor's. The web view never fetches a picture itself; each screen reads its
// pictures through the host with its own `read`, which answers `{ dataUrl }` or a failure, and
// keeps its own rules for what a picture shows then.
'use strict';

// Pictures that share a source are read once when `bySource` is set; at most `limit` reads run
// at a time, so that a long document does not ask the host for all its pictures at once.
function loadMarkdownImages(images, { sourceOf, read, shown, failed, limit = Infinity, bySource = false }) {
  const groups = new Map();
  images.forEach((image, index) => {
    const source = sourceOf(image);
    const key = bySource ? source : index;
    if (!groups.has(key)) groups.set(key, { source, images: [] });
    groups.get(key).images.push(image);
  });
  const queue = Array.from(groups.values());
  const reader = async () => {
    while (queue.length > 0) {
      const { source, images: sharing } = queue.shift();
      const outcome = await read(source);
      for (const image of sharing) {
        if (outcome && outcome.dataUrl) shown(image, outcome.dataUrl);
        else failed(image, outcome || {}, source);
      }
    }
  };
  const readers = Array.from({ length: Math.min(limit, queue.length) }, reader);
  return Promise.all(readers).then(() => undefined);
}
