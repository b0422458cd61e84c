// One apply pass of the theme runtime on an idle window of 3,000 elements,
// timed in the page, against one pass of the runtime's own selector table
// over the same page: medians of batches of passes (the page's clock is
// coarse), after the installation has settled. Prints the benchmark's line.
//
//   node bench/support/runtime_ensure.mjs <morva_payload_tool> <theme site folder>
import { startLab } from "../../tests/e2e/support/theme_runtime.mjs";

const lab = await startLab();
try {
  const payloads = await lab.build({ aurora: lab.theme("aurora") });
  const win = await lab.open("large.html", { appVersion: "26.715", clock: false });
  await win.inject(payloads.aurora);
  // Past the debounced first pass and the intro.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const figures = await win.page.evaluate(() => {
    const state = window.__MORVA_THEME_STUDIO__;
    const selectors = Object.values(state.selectors).filter((value) => typeof value === "string");
    const bare = () => {
      let found = 0;
      for (const selector of selectors) found += document.querySelectorAll(selector).length;
      return found;
    };
    const median = (work) => {
      const BATCH = 25;
      const times = [];
      for (let round = 0; round < 41; round += 1) {
        const start = performance.now();
        for (let i = 0; i < BATCH; i += 1) work();
        times.push(((performance.now() - start) * 1000) / BATCH);
      }
      times.sort((a, b) => a - b);
      return times[(times.length - 1) / 2];
    };
    median(state.ensure);
    median(bare);
    return {
      nodes: document.getElementsByTagName("*").length,
      ensure: median(state.ensure),
      bare: median(bare),
    };
  });
  console.log(
    `runtime_ensure: nodes=${figures.nodes} median_us=${figures.ensure.toFixed(1)} bare_us=${figures.bare.toFixed(1)} ` +
      `ratio=${(figures.ensure / figures.bare).toFixed(2)}`,
  );
  await win.close();
} finally {
  await lab.close();
}
