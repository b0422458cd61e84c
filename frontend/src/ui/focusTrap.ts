// Focus handling of every dialog: the first focus, Tab and Shift+Tab
// wrapping inside, Escape, and focus given back on closing.
import { useEffect, type RefObject } from "react";
import { useLatest } from "./useLatest";

export type InitialFocus = "dismiss" | "primary" | "container" | (string & {});

const CANDIDATES = [
  "button:not([disabled])",
  "a[href]",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]",
].join(",");

export function isFocusable(element: HTMLElement): boolean {
  if (!element.matches(CANDIDATES)) return false;
  if (element.getAttribute("tabindex") === "-1") return false;
  if (element.closest("[hidden]") || element.closest('[aria-hidden="true"]')) return false;
  if (element === document.activeElement) return true;
  if (element.getClientRects().length > 0) return true;
  const style = getComputedStyle(element);
  return style.display !== "none" && style.visibility !== "hidden";
}

export function focusableElements(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(CANDIDATES)).filter(isFocusable);
}

function initialElement(container: HTMLElement, mode: InitialFocus): HTMLElement | null {
  const first = () => focusableElements(container)[0] ?? null;
  const pick = (selector: string) =>
    focusableElements(container).find((element) => element.matches(selector)) ?? first();
  if (mode === "dismiss") return pick(".btn.ghost");
  if (mode === "primary") return pick(".btn.primary, .btn.danger");
  if (mode === "container") {
    if (!container.hasAttribute("tabindex")) container.setAttribute("tabindex", "-1");
    return container;
  }
  return pick('[role="radio"][aria-checked="true"]');
}

export interface FocusTrapOptions {
  onEsc?: () => void;
  initialFocus?: InitialFocus;
  active?: boolean;
  // Where the focus goes back to on closing, when the caller knew it before
  // the trap became active; otherwise the element focused at that moment.
  giveBackTo?: RefObject<HTMLElement | null>;
}

export function useFocusTrap(
  container: RefObject<HTMLElement | null>,
  { onEsc, initialFocus = "dismiss", active = true, giveBackTo }: FocusTrapOptions = {},
): void {
  const escape = useLatest(onEsc);

  useEffect(() => {
    const root = container.current;
    if (!active || !root) return;
    const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const previous = giveBackTo?.current ?? focused;
    // A sheet still rising from below the card would otherwise scroll the
    // card to bring its first focus into view.
    initialElement(root, initialFocus)?.focus({ preventScroll: true });

    function onKeyDown(event: KeyboardEvent) {
      if (event.key === "Escape") {
        event.stopPropagation();
        escape.current?.();
        return;
      }
      if (event.key !== "Tab" || !root) return;
      const items = focusableElements(root);
      if (!items.length) {
        event.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const current = document.activeElement;
      if (event.shiftKey && (current === first || current === root || !root.contains(current))) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (current === last || !root.contains(current))) {
        event.preventDefault();
        first.focus();
      }
    }
    root.addEventListener("keydown", onKeyDown);
    return () => {
      root.removeEventListener("keydown", onKeyDown);
      if (previous && previous.isConnected) previous.focus();
    };
  }, [active, container, initialFocus, giveBackTo]);
}
