// The user's reduced-motion preference and the document view transition
// that language, theme and some navigation changes run in, and the switch
// whose work waits until its choice has been painted. This module needs no
// animation library, so the boot's small modules can use it.
import { useCallback, useEffect, useRef } from "react";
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

// Runs `work` once the page has painted what it shows now: after the next
// animation frame, in a task of its own. A page that draws no frames (one
// that is hidden) gets the work after a tenth of a second instead. Returns
// the cancellation.
export function afterPaint(work: () => void): () => void {
  let done = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    if (done) return;
    done = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(fallback);
    work();
  };
  const fallback = setTimeout(run, 100);
  const frame =
    typeof requestAnimationFrame === "function"
      ? requestAnimationFrame(() => {
          timer = setTimeout(run, 0);
        })
      : undefined;
  return () => {
    done = true;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(fallback);
    if (timer !== undefined) clearTimeout(timer);
  };
}

// A switch of the whole page (its appearance, its language): the caller
// shows the choice at once, and the switch's work, which restyles or
// redraws every view, runs inside a view transition once the choice has
// been painted, so a click is seen taken however long the work lasts. A
// newer choice replaces one still waiting.
export function useSwitchAfterPaint(): (work: () => void) => void {
  const pending = useRef<(() => void) | null>(null);
  useEffect(() => () => pending.current?.(), []);
  return useCallback((work: () => void) => {
    pending.current?.();
    pending.current = afterPaint(() => {
      pending.current = null;
      withViewTransition(work);
    });
  }, []);
}
