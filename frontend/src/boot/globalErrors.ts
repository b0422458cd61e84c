// Page-wide error capture: uncaught errors and unhandled rejections are
// reported to the back end's log; an uncaught error with an error value
// also reaches the interface's crash boundary as "jxo:fatal".
import { managerApi } from "../api/client";

export const FATAL_EVENT = "jxo:fatal";

const RESIZE_OBSERVER_NOISE = [
  "ResizeObserver loop limit exceeded",
  "ResizeObserver loop completed with undelivered notifications",
];

let installed = false;

function report(kind: string, error: Error): void {
  void managerApi.reportFrontendError({ kind, message: error.message, stack: error.stack ?? null, componentStack: null });
}

export function installGlobalErrorHandlers(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", (event: ErrorEvent) => {
    const carried = event.error;
    const message = carried instanceof Error ? carried.message : (event.message ?? "");
    if (RESIZE_OBSERVER_NOISE.some((noise) => message.includes(noise))) return;
    const error = carried instanceof Error ? carried : new Error(message || "Unknown window.error");
    report("window.error", error);
    if (carried !== null && carried !== undefined)
      window.dispatchEvent(new CustomEvent(FATAL_EVENT, { detail: { error } }));
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason = event.reason;
    report("unhandledrejection", reason instanceof Error ? reason : new Error(String(reason)));
  });
}
