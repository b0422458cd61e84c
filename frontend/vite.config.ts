import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import type { OutputBundle } from "rollup";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { developmentPolicyPlugin } from "./vite.policy";

const here = fileURLToPath(new URL(".", import.meta.url));

// The page's modules, each its own file: the loader (the page's entry), the
// boot module with the component library and every stylesheet, the command
// client, the interface with its texts, and the small modules the boot
// loads. The window client goes with the interface that uses it.
function chunkOf(id: string): string | undefined {
  const file = id.replace(/\\/g, "/");
  if (/\/src\/.*\.css(\?|$)/.test(file)) return "bootstrap";
  if (/\/src\/(index|api\/bridge|boot\/(loadBlocker|inputKeys|staticCrash))\.ts$/.test(file)) return "index";
  if (/node_modules\/(react|react-dom|scheduler)\//.test(file) || /\/src\/boot\/(bootstrap\.tsx|readiness\.ts)$/.test(file))
    return "bootstrap";
  if (/\/src\/ui\/(appearance\.tsx|viewTransition\.ts)$/.test(file)) return "theme";
  if (file.endsWith("/src/boot/globalErrors.ts")) return "globalErrors";
  if (file.endsWith("/src/ui/platform.ts")) return "platform";
  if (file.endsWith("/src/api/windowClient.ts")) return "App";
  if (file.includes("/src/api/")) return "managerApi";
  if (/\/src\/(i18n|shell|ui|views)\//.test(file) || file.includes("node_modules/gsap/")) return "App";
  return undefined;
}

// The boot module loads the small modules and then the interface one after
// the other, each only once the one before has run. The loader asks for all
// of them together with the boot module, so that they are fetched and
// compiled while the boot module runs; they still run in the boot's order.
const bundles: { current?: OutputBundle } = {};

function bundleOfBoot(): Plugin {
  return {
    name: "jxo-boot-preloads",
    apply: "build",
    generateBundle(_options, bundle) {
      bundles.current = bundle;
    },
  };
}

function withBootModules(file: string, deps: string[], host: string): string[] {
  const bundle = bundles.current;
  const boot = bundle?.[file];
  if (!bundle || boot?.type !== "chunk" || !boot.moduleIds.some((id) => id.endsWith("/src/boot/bootstrap.tsx"))) return deps;
  const all = new Set(deps);
  const add = (name: string) => {
    const chunk = bundle[name];
    if (name === file || name === host || all.has(name) || chunk?.type !== "chunk") return;
    all.add(name);
    chunk.imports.forEach(add);
  };
  boot.dynamicImports.forEach(add);
  return [...all];
}

// Test builds whose start fails: "boot-failure" replaces the boot module,
// "render-failure" the interface; the loader and the boot stay the
// program's own.
const FAULTS: Record<string, { find: RegExp; replacement: string }> = {
  "boot-failure": { find: /^\.\/boot\/bootstrap$/, replacement: `${here}tests/faults/bootFailure.ts` },
  "render-failure": { find: /^\.\.\/shell\/App$/, replacement: `${here}tests/faults/FailingApp.tsx` },
};

// The test build ("vite build --mode gallery") adds the gallery page of
// every shared control and the page of the crash screens; the program's own
// build never carries them.
export default defineConfig(({ mode }) => ({
  plugins: [react(), developmentPolicyPlugin(`${here}../src`), bundleOfBoot()],
  resolve: { alias: FAULTS[mode] ? [FAULTS[mode]] : [] },
  clearScreen: false,
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: {
      polyfill: false,
      resolveDependencies: (file, deps, { hostId }) => withBootModules(file, deps, hostId),
    },
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        index: `${here}index.html`,
        ...(mode === "gallery" ? { gallery: `${here}gallery.html`, crash: `${here}crash.html` } : {}),
      },
      // The gallery keeps the bundler's own chunks: the program's chunks put
      // the loader beside the bridge, and the gallery must not boot it.
      output: mode === "gallery" ? {} : { manualChunks: chunkOf },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["tests/setup.ts"],
    // The suites run beside the rest of the tests: four workers, the cores
    // CTest gives them, and room for a case on a machine that is busy.
    maxWorkers: 4,
    minWorkers: 1,
    testTimeout: 20_000,
  },
}));
