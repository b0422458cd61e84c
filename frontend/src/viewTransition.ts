// The user's reduced-motion preference and the document view transition
// that language, theme and some navigation changes run in. This module
// needs no animation library, so the boot's small modules can use it.
import { flushSync } from "react-dom";

export const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

// One query list, whose answer follows the preference: eased figures ask
// on every animation frame. A page that replaces `matchMedia` gets a new one.
let reducedMotion: { source: typeof window.matchMedia; list: MediaQueryList } | null = null;

export function prefersReducedMotion(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return false;
  if (reducedMotion?.source !== window.matchMedia)
    reducedMotion = { source: window.matchMedia, list: window.matchMedia(REDUCED_MOTION_QUERY) };
  return reducedMotion.list.matches;
}

type ViewTransitionDocument = Document & { startViewTransition?: (update: () => void) => unknown };

// Runs `update` inside a view transition when the page has them and motion
// is allowed, applying the change synchronously inside it; otherwise at once.
export function withViewTransition(update: () => void): void {
  const doc = typeof document === "undefined" ? undefined : (document as ViewTransitionDocument);
  if (!doc || typeof doc.startViewTransition !== "function" || prefersReducedMotion()) {
    update();
    return;
  }
  doc.startViewTransition(() => flushSync(update));
}
