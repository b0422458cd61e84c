// The progress page under a storm of progress events in headless Chromium:
// 30 and then 200 events a second for 10 s each, against the same page at
// rest. Frames per second, the long tasks (over 50 ms) with the longest, and
// the ratio of the storm's frame rate to the rate at rest. The events are
// sent from a timer in the page, one task each, as the shell delivers them.
// Prints one line per rate.
//
//   node bench/support/progress_storm.mjs <morva_test_bridge> <gallery build folder>
import { startSession } from "../../tests/e2e/support/session.mjs";

const [bridge, folder] = process.argv.slice(2);
const SPAN_MS = 10000;
const RATES = [30, 200];

const session = await startSession({ bridge, interfaceFolder: folder });
try {
  const context = await session.newContext({ bridge: false });
  const page = await context.newPage();
  await page.goto(new URL("/gallery.html?page=home&scene=storm", session.banner.url).href);
  await page.waitForSelector('[data-gallery="home"][data-scene="storm"]');
  // The page follows the events once the first one shows.
  await page.waitForFunction(
    () => {
      window.__homeGallery.emit({ downloaded: 1, total: 1 << 30, source: "cdn.example", operationId: "op-gallery" });
      return document.querySelector("[data-progress-percent]") !== null;
    },
    null,
    { polling: 100 },
  );
  await page.evaluate(() => {
    window.__tasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__tasks.push(entry.duration);
    }).observe({ type: "longtask" });
  });

  // Frames over the span, with events at `rate` a second meanwhile (none
  // for 0), and the long tasks seen during it.
  const run = (rate) =>
    page.evaluate(
      ({ span, rate }) =>
        new Promise((resolve) => {
          const total = 1 << 30;
          let downloaded = 1;
          const timer =
            rate > 0
              ? setInterval(() => {
                  downloaded += 65536;
                  window.__homeGallery.emit({ downloaded, total, source: "cdn.example", operationId: "op-gallery" });
                }, 1000 / rate)
              : null;
          const tasksBefore = window.__tasks.length;
          const start = performance.now();
          let frames = 0;
          const tick = (now) => {
            frames += 1;
            if (now - start < span) {
              requestAnimationFrame(tick);
              return;
            }
            if (timer !== null) clearInterval(timer);
            const tasks = window.__tasks.slice(tasksBefore);
            resolve({ fps: (frames * 1000) / (now - start), tasks });
          };
          requestAnimationFrame(tick);
        }),
      { span: SPAN_MS, rate },
    );

  const idle = await run(0);
  for (const rate of RATES) {
    const storm = await run(rate);
    const longest = storm.tasks.length ? Math.max(...storm.tasks) : 0;
    console.log(
      `ui_progress_storm: events_per_s=${rate} long_tasks=${storm.tasks.length} max_task_ms=${longest.toFixed(1)} ` +
        `fps=${storm.fps.toFixed(1)} idle_fps=${idle.fps.toFixed(1)} ratio=${(storm.fps / idle.fps).toFixed(2)}`,
    );
  }
} finally {
  await session.close();
}
