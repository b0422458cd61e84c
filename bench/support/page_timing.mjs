// What the page benchmarks share: the median of their rounds, and the wait
// for a settled page, which they install in the page as window.__settled.

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Resolves once the page has drawn a frame and has nothing queued before a
// fresh task: the same starting state for both measurements.
export const settled = () =>
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve))));
