// A switch of the settings view clicked until the page holds the answer of
// the set_settings call it made, against the same call made by the page
// directly through the bridge until its answer. Both are timed on the page's
// clock, each after a get_settings call and with the page idle again: the
// click ends when the command client announces the saved settings
// ("jxo:settings-changed", sent as the answer arrives), the direct call when
// its promise settles. The time until the "Saving…" banner is gone again,
// the answer shown, is printed beside them. Prints the benchmark's one line:
// the medians and their ratio (goal: at most 50 ms, ratio at most 1.5).
//
//   node bench/support/settings_save.mjs <morva_test_bridge> <test build folder>
import { startSession } from "../../tests/e2e/support/session.mjs";
import { median, settled } from "./page_timing.mjs";

const [bridge, folder] = process.argv.slice(2);
const ROUNDS = 21;

const session = await startSession({ bridge, interfaceFolder: folder });
try {
  const page = await session.context.newPage();
  await page.goto(session.banner.url);
  await page.click(".topbar .iconbtn[aria-label]");
  await page.waitForSelector(".settings-page:not([inert])");
  await page.evaluate(`window.__settled = ${settled}`);
  const clicked = [];
  const shown = [];
  const direct = [];
  for (let round = 0; round < ROUNDS; round++) {
    const click = await page.evaluate(async () => {
      await window.__JXO_INTERNALS__.invoke("get_settings");
      await window.__settled();
      return new Promise((resolve) => {
        const view = document.querySelector(".settings-page");
        const toggle = [...view.querySelectorAll('[role="switch"]')].find((element) =>
          element.closest(".row")?.textContent.includes("Ask before updating"),
        );
        let answered = null;
        window.addEventListener("jxo:settings-changed", () => (answered = performance.now() - start), { once: true });
        // The answer is shown when the "Saving…" banner that the click raised
        // is gone again.
        let raised = false;
        const observer = new MutationObserver(() => {
          const saving = view.querySelector(".banner") !== null;
          if (saving) raised = true;
          else if (raised && answered !== null) {
            observer.disconnect();
            resolve({ answered, shown: performance.now() - start });
          }
        });
        observer.observe(view, { childList: true, subtree: true });
        const start = performance.now();
        toggle.click();
      });
    });
    clicked.push(click.answered);
    shown.push(click.shown);
    await page.waitForSelector(".settings-page .banner", { state: "detached" });
    direct.push(
      await page.evaluate(async () => {
        const settings = await window.__JXO_INTERNALS__.invoke("get_settings");
        await window.__settled();
        const start = performance.now();
        await window.__JXO_INTERNALS__.invoke("set_settings", { settings });
        return performance.now() - start;
      }),
    );
  }
  const ms = median(clicked);
  const invokeMs = median(direct);
  console.log(
    `ui_settings_save: ms_p50=${ms.toFixed(1)} invoke_ms_p50=${invokeMs.toFixed(1)} ratio=${(ms / invokeMs).toFixed(2)} shown_ms_p50=${median(shown).toFixed(1)}`,
  );
} finally {
  await session.close();
}
