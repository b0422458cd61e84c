// The window operations the shell grants the page, and the window's own
// events. An operation the shell does not grant is missing from the bridge,
// and calling it fails.
import { BACKEND_UNAVAILABLE, listenEvent, shellBridge, type ShellEvent } from "./bridge";

type WindowOperation = "close" | "minimize" | "toggleMaximize" | "startDragging" | "scaleFactor";

// The window system's events (the shell's resize and focus events).
export const WINDOW_RESIZED_EVENT = "window://resized";
export const WINDOW_FOCUS_EVENT = "window://focus";

export interface PhysicalSize {
  width: number;
  height: number;
}

// Desktop mode: the page runs in the desktop shell, not in a plain browser.
export function isDesktopShell(): boolean {
  return shellBridge() !== undefined;
}

export function windowOperation(name: WindowOperation): Promise<unknown> {
  const operation = shellBridge()?.window?.[name];
  if (typeof operation !== "function") return Promise.reject(new Error(BACKEND_UNAVAILABLE));
  return operation();
}

// The window's scale factor, or nothing when it cannot be read or is not
// above 0.
export async function readScaleFactor(): Promise<number | undefined> {
  try {
    const scale = Number(await windowOperation("scaleFactor"));
    return Number.isFinite(scale) && scale > 0 ? scale : undefined;
  } catch {
    return undefined;
  }
}

// Follows the window's resizes (physical pixels); resolves with the removal.
export function onWindowResized(listener: (size: PhysicalSize) => void): Promise<() => Promise<void>> {
  return listenEvent<PhysicalSize>(WINDOW_RESIZED_EVENT, ({ payload }: ShellEvent<PhysicalSize>) => {
    const width = Number(payload?.width);
    const height = Number(payload?.height);
    if (Number.isFinite(width) && Number.isFinite(height)) listener({ width, height });
  });
}
