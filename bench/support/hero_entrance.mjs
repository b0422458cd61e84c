// The hero entrance with a split headline in headless Chromium against the
// same page at rest: the longest frame of each, and the long tasks (over
// 50 ms) while the entrance plays. Prints the benchmark's one line.
//
//   node bench/support/hero_entrance.mjs <morva_test_bridge> <gallery build folder>
import { startSession } from "../../tests/e2e/support/session.mjs";

const [bridge, folder] = process.argv.slice(2);
const WINDOW_MS = 1500;

const session = await startSession({ bridge, interfaceFolder: folder });
try {
  const page = await session.context.newPage();
  await page.goto(new URL("/gallery.html", session.banner.url).href);
  await page.waitForSelector('[data-gallery="hero"]');
  await page.waitForTimeout(1500);
  await page.evaluate(() => {
    window.__longTasks = 0;
    new PerformanceObserver((list) => {
      window.__longTasks += list.getEntries().length;
    }).observe({ type: "longtask" });
  });
  // The longest gap between animation frames over a span, with `start` run
  // at its beginning.
  const longestFrame = (start) =>
    page.evaluate(
      ({ span, start }) =>
        new Promise((resolve) => {
          let last = performance.now();
          let longest = 0;
          const end = last + span;
          if (start) document.querySelector(`[data-gallery="${start}"]`).click();
          const tick = (now) => {
            longest = Math.max(longest, now - last);
            last = now;
            if (now < end) requestAnimationFrame(tick);
            else resolve(longest);
          };
          requestAnimationFrame(tick);
        }),
      { span: WINDOW_MS, start },
    );
  const idle = await longestFrame(null);
  const tasksBefore = await page.evaluate(() => window.__longTasks);
  const entrance = await longestFrame("replay-split");
  const longTasks = (await page.evaluate(() => window.__longTasks)) - tasksBefore;
  console.log(
    `ui_hero_entrance: max_frame_ms=${entrance.toFixed(1)} long_tasks=${longTasks} ` +
      `idle_max_frame_ms=${idle.toFixed(1)} ratio=${(entrance / idle).toFixed(2)}`,
  );
} finally {
  await session.close();
}
