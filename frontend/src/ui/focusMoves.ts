// Where focus goes after the shell changes what is shown: never onto an
// element that has gone, and never with a scroll.
const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex^="-"])';

export function focusWithoutScroll(element: Element | null | undefined): boolean {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  element.focus({ preventScroll: true });
  return document.activeElement === element;
}

function enabled(element: Element | null): Element | null {
  return element && !(element as HTMLButtonElement).disabled ? element : null;
}

// A view's first focus target: its enabled `data-page-focus` element, else
// its first enabled control.
export function viewFocusTarget(view: Element): Element | null {
  return enabled(view.querySelector("[data-page-focus]")) ?? view.querySelector(FOCUSABLE);
}

// The view on show (the home view stays mounted, hidden, behind the others).
export function shownView(): Element | null {
  return document.querySelector("[data-view]:not([hidden])");
}

// After a window-mode switch: the active rail item, else the shown view's
// focus target, else the first button of its title bar.
export function focusAfterModeSwitch(): void {
  const view = shownView();
  const candidates = [
    document.querySelector(".rail-item.active"),
    view && enabled(view.querySelector("[data-page-focus]")),
    (view ?? document).querySelector(":is(.topbar, .navbar) button:not([disabled])"),
  ];
  for (const candidate of candidates) if (focusWithoutScroll(candidate)) return;
}
