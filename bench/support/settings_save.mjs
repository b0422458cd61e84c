// A switch of the settings view clicked until its set_settings call has been
// answered by the dispatcher and shown (its "Saving…" banner gone again), against the same call made by the page
// directly through the bridge. Prints the benchmark's one line: the medians
// and their ratio (goal: at most 50 ms, ratio at most 1.5).
//
//   node bench/support/settings_save.mjs <morva_test_bridge> <test build folder>
import { startSession } from "../../tests/e2e/support/session.mjs";

const [bridge, folder] = process.argv.slice(2);
const ROUNDS = 21;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const session = await startSession({ bridge, interfaceFolder: folder });
try {
  const page = await session.context.newPage();
  await page.goto(session.banner.url);
  await page.click(".topbar .iconbtn[aria-label]");
  await page.waitForSelector(".settings-page:not([inert])");
  const clicked = [];
  const direct = [];
  for (let round = 0; round < ROUNDS; round++) {
    clicked.push(
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const view = document.querySelector(".settings-page");
            const toggle = [...view.querySelectorAll('[role="switch"]')].find((element) =>
              element.closest(".row")?.textContent.includes("Ask before updating"),
            );
            // The save has been answered when the "Saving…" banner that the
            // click raised is gone again.
            let raised = false;
            const observer = new MutationObserver(() => {
              const saving = view.querySelector(".banner") !== null;
              if (saving) raised = true;
              else if (raised) {
                observer.disconnect();
                resolve(performance.now() - start);
              }
            });
            observer.observe(view, { childList: true, subtree: true });
            const start = performance.now();
            toggle.click();
          }),
      ),
    );
    await page.waitForSelector(".settings-page .banner", { state: "detached" });
    direct.push(
      await page.evaluate(async () => {
        const settings = await window.__JXO_INTERNALS__.invoke("get_settings");
        const start = performance.now();
        await window.__JXO_INTERNALS__.invoke("set_settings", { settings });
        return performance.now() - start;
      }),
    );
  }
  const ms = median(clicked);
  const invokeMs = median(direct);
  console.log(
    `ui_settings_save: ms_p50=${ms.toFixed(1)} invoke_ms_p50=${invokeMs.toFixed(1)} ratio=${(ms / invokeMs).toFixed(2)}`,
  );
} finally {
  await session.close();
}
