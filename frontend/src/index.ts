// The loader, the page's one script: it blocks the browser's input while the
// interface loads, imports the boot module and, when anything fails before
// the interface renders, replaces the page with a static crash page that
// needs nothing else of the interface.
import { installLoadBlocker } from "./boot/loadBlocker";
import { renderStaticCrash } from "./boot/staticCrash";

export { renderStaticCrash } from "./boot/staticCrash";

export async function startLoader(
  importBoot: () => Promise<{ bootstrap: () => Promise<void> }> = () => import("./boot/bootstrap"),
  installBlocker: (doc?: Document) => () => void = installLoadBlocker,
): Promise<void> {
  const removeBlocker = installBlocker(document);
  try {
    const boot = await importBoot();
    await boot.bootstrap();
    removeBlocker();
  } catch (failure) {
    renderStaticCrash(failure instanceof Error ? failure : new Error(String(failure)));
  }
}

if (!import.meta.env.VITEST) void startLoader();
