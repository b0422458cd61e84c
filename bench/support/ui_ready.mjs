// Navigation start to `frontend_ready` received by the back end, for the
// embedded interface and for the bare placeholder page, each over its own
// test bridge; medians of alternating runs after a warm-up. The bridge is
// asked for its readiness state every few milliseconds from the moment the
// navigation starts. Prints the benchmark's one line.
//
//   node bench/support/ui_ready.mjs <morva_test_bridge> <placeholder folder>
import { startSession } from "../../tests/e2e/support/session.mjs";

const [bridge, placeholder] = process.argv.slice(2);
const RUNS = 7;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

async function readyTime(session, context) {
  const before = await session.must({ cmd: "readiness" });
  const page = await context.newPage();
  const navigation = page.goto(session.banner.url);
  let readyAt = null;
  for (let i = 0; i < 4000 && readyAt === null; i++) {
    const state = await session.must({ cmd: "readiness" });
    if (state.ready && state.generation > before.generation) readyAt = Date.now();
    else await new Promise((resolve) => setTimeout(resolve, 2));
  }
  await navigation;
  const origin = await page.evaluate(() => performance.timeOrigin);
  await page.close();
  if (readyAt === null) throw new Error("the page never answered the handshake");
  return readyAt - origin;
}

const sessions = [
  await startSession({ bridge, embedded: true }),
  await startSession({ bridge, interfaceFolder: placeholder }),
];
// The placeholder answers from an inline script, which only the embedded
// table's hashes allow; its browser context sets the page's policy aside.
const bareContext = await sessions[1].browser.newContext({
  userAgent: sessions[1].banner.userAgent,
  viewport: { width: 400, height: 640 },
  bypassCSP: true,
});
await bareContext.addInitScript(sessions[1].banner.initScript);
const contexts = [sessions[0].context, bareContext];
try {
  const times = [[], []];
  for (let round = 0; round <= RUNS; round++)
    for (const [index, session] of sessions.entries()) {
      const ms = await readyTime(session, contexts[index]);
      if (round > 0) times[index].push(ms);
    }
  const ms = median(times[0]);
  const bare = median(times[1]);
  console.log(`ui_ready_chromium: ms_p50=${ms.toFixed(0)} bare_ms_p50=${bare.toFixed(0)} ratio=${(ms / bare).toFixed(2)}`);
} finally {
  for (const session of sessions) await session.close();
}
