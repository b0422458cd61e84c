// The configuration editor's "Save basic configuration" clicked until the
// page has drawn the view the back end answered (its success banner back
// and the button usable again), against the same morva_config_save_basic
// call made by the page directly through the bridge until its answer. Both
// are timed on the page's clock from an idle page. Prints the benchmark's
// one line: the medians and their ratio (goal: ratio at most 1.5).
//
//   node bench/support/config_save.mjs <morva_test_bridge> <test build folder>
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { startSession } from "../../tests/e2e/support/session.mjs";
import { median, settled } from "./page_timing.mjs";

const [bridge, folder] = process.argv.slice(2);
const ROUNDS = 21;

const session = await startSession({ bridge, interfaceFolder: folder });
try {
  // A configuration of the size people keep: a few providers and servers.
  const home = join(session.banner.home, ".morva");
  mkdirSync(home, { recursive: true });
  const providers = Array.from({ length: 4 }, (_, n) => `[model_providers.p${n}]\nname = "P${n}"\nbase_url = "https://p${n}.example/v1"\n`);
  const servers = Array.from({ length: 6 }, (_, n) => `[mcp_servers.s${n}]\ncommand = "npx"\nargs = ["-y", "s${n}"]\n`);
  writeFileSync(join(home, "config.toml"), `model = "vqz-5"\nmodel_provider = "p0"\n\n${providers.join("\n")}\n${servers.join("\n")}`);

  const page = await session.context.newPage();
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(session.banner.url);
  await page.click(".topbar .iconbtn[aria-label]");
  await page.waitForSelector(".settings-page:not([inert])");
  await page.click(".settings-page button.row:has(.jxo-icon-sliders)");
  await page.waitForSelector(".config-page .config-filebar");
  await page.evaluate(`window.__settled = ${settled}`);
  const clicked = [];
  const direct = [];
  for (let round = 0; round < ROUNDS; round++) {
    clicked.push(
      await page.evaluate(async () => {
        await window.__settled();
        return new Promise((resolve) => {
          const view = document.querySelector(".config-page");
          const save = [...view.querySelectorAll("button")].find((b) => b.textContent === "Save basic configuration");
          const before = view.querySelector(".banner.ok");
          const observer = new MutationObserver(() => {
            const shown = view.querySelector(".banner.ok");
            if (shown && shown !== before && !save.disabled) {
              observer.disconnect();
              resolve(performance.now() - start);
            }
          });
          observer.observe(view, { childList: true, subtree: true, attributes: true });
          const start = performance.now();
          save.click();
        });
      }),
    );
    direct.push(
      await page.evaluate(async () => {
        const view = await window.__JXO_INTERNALS__.invoke("morva_config_get");
        const input = {
          model: view.model,
          provider: view.provider,
          baseUrl: view.baseUrl,
          reasoningEffort: view.reasoningEffort,
          personality: view.personality,
          approvalPolicy: view.approvalPolicy,
          sandboxMode: view.sandboxMode,
          disableResponseStorage: view.disableResponseStorage,
          goalMode: view.goalMode,
          imageGenerationCompatibility: view.imageGenerationCompatibility,
        };
        await window.__settled();
        const start = performance.now();
        await window.__JXO_INTERNALS__.invoke("morva_config_save_basic", { input });
        return performance.now() - start;
      }),
    );
  }
  const ms = median(clicked);
  const invokeMs = median(direct);
  console.log(`ui_config_save: ms_p50=${ms.toFixed(1)} invoke_ms_p50=${invokeMs.toFixed(1)} ratio=${(ms / invokeMs).toFixed(2)}`);
} finally {
  await session.close();
}
