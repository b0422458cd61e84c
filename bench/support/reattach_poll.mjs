// The reattachment's polling in headless Chromium: a page that finds a
// running update after a reload reads the operation snapshot again and
// again; the mean time between two reads (goal 800 ± 50 ms). Prints the
// benchmark's one line.
//
//   node bench/support/reattach_poll.mjs <morva_test_bridge> <gallery build folder>
import { startSession } from "../../tests/e2e/support/session.mjs";

const [bridge, folder] = process.argv.slice(2);
const READS = 12;

const session = await startSession({ bridge, interfaceFolder: folder });
try {
  const context = await session.newContext({ bridge: false });
  const page = await context.newPage();
  await page.goto(new URL("/gallery.html?page=home&scene=reattach", session.banner.url).href);
  await page.waitForFunction((reads) => window.__homeGallery?.snapshotCalls.length >= reads, READS, {
    polling: 200,
    timeout: READS * 2000,
  });
  const times = await page.evaluate(() => window.__homeGallery.snapshotCalls.slice());
  const gaps = times.slice(1).map((time, index) => time - times[index]);
  const mean = gaps.reduce((sum, gap) => sum + gap, 0) / gaps.length;
  console.log(`ui_reattach_poll: interval_ms=${mean.toFixed(1)}`);
} finally {
  await session.close();
}
