// The window's two shapes: compact (the phone-sized card every start opens
// with) and expanded (the workspace with the navigation rail). A switch
// fades the content, asks the back end to size and centre the window, and
// remembers the expanded size the user gave it by resizing.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { managerApi } from "../api/client";
import { isDesktopShell, onWindowResized, readScaleFactor, type PhysicalSize } from "../api/windowClient";
import { focusAfterModeSwitch } from "../ui/focusMoves";
import { prefersReducedMotion } from "../ui/viewTransition";
import { WindowModeContext, type WindowMode, type WindowModeValue } from "../ui/windowModeContext";
import { installWindowDrag } from "./windowDrag";

export const EXPANDED_SIZE_KEY = "jxo.windowSize.expanded";
export const MODE_FADE_MS = 150;
export const RESIZE_SAVE_DELAY_MS = 400;

// The remembered expanded size in logical pixels, when both values are
// finite numbers.
export function readExpandedSize(): { width: number; height: number } | undefined {
  try {
    const stored = JSON.parse(window.localStorage.getItem(EXPANDED_SIZE_KEY) ?? "null") as {
      width?: unknown;
      height?: unknown;
    } | null;
    const { width, height } = stored ?? {};
    if (typeof width === "number" && Number.isFinite(width) && typeof height === "number" && Number.isFinite(height))
      return { width, height };
  } catch {
    // unreadable: no size
  }
  return undefined;
}

function storeExpandedSize(width: number, height: number): void {
  try {
    window.localStorage.setItem(EXPANDED_SIZE_KEY, JSON.stringify({ width, height }));
  } catch {
    // storage refused: the next expand uses the back end's default
  }
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function WindowModeProvider({ children }: { children: ReactNode }) {
  const [mode, setModeState] = useState<WindowMode>("compact");
  const [switching, setSwitching] = useState(false);
  const current = useRef<{ mode: WindowMode; switching: boolean }>({ mode: "compact", switching: false });

  // Size memory: the last reported physical size, waiting for its delay.
  const scale = useRef(1);
  const pending = useRef<PhysicalSize | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const savePending = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const size = pending.current;
    pending.current = null;
    if (size) storeExpandedSize(size.width / scale.current, size.height / scale.current);
  }, []);

  // Focus moves once the new shape is on the page (the rail comes and goes
  // with it), on the next frame.
  const focusAfterSwitch = useRef(false);
  useEffect(() => {
    document.documentElement.dataset.windowMode = mode;
    if (!focusAfterSwitch.current) return;
    focusAfterSwitch.current = false;
    const frame = requestAnimationFrame(() => focusAfterModeSwitch());
    return () => cancelAnimationFrame(frame);
  }, [mode]);

  useEffect(
    () => installWindowDrag({ isDesktop: isDesktopShell, canMaximize: () => current.current.mode === "expanded" }),
    [],
  );

  useEffect(() => {
    if (!isDesktopShell()) return;
    let disposed = false;
    let unlisten: (() => Promise<void>) | null = null;
    const takeScale = (value: number | undefined) => {
      if (value !== undefined) scale.current = value;
    };
    void readScaleFactor().then(takeScale);
    onWindowResized((size) => {
      if (current.current.mode !== "expanded" || current.current.switching) return;
      void readScaleFactor().then(takeScale);
      pending.current = size;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(savePending, RESIZE_SAVE_DELAY_MS);
    }).then(
      (stop) => {
        if (disposed) void stop().catch(() => {});
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      disposed = true;
      savePending();
      void unlisten?.().catch(() => {});
    };
  }, [savePending]);

  const setMode = useCallback(
    (next: WindowMode) => {
      if (current.current.switching || next === current.current.mode) return;
      current.current.switching = true;
      setSwitching(true);
      savePending();
      const root = document.documentElement;
      const fade = !prefersReducedMotion();
      void (async () => {
        try {
          if (fade) {
            root.setAttribute("data-window-mode-switching", "true");
            await wait(MODE_FADE_MS);
          }
          const size = next === "expanded" ? readExpandedSize() : undefined;
          const answer = await managerApi.setWindowMode(next, size);
          const shaped: WindowMode = answer?.mode === "expanded" ? "expanded" : "compact";
          if (shaped === "expanded") storeExpandedSize(answer.width, answer.height);
          current.current.mode = shaped;
          root.dataset.windowMode = shaped;
          focusAfterSwitch.current = true;
          setModeState(shaped);
        } catch (failure) {
          console.warn("[window-mode] switch failed", failure);
        } finally {
          if (fade) {
            await nextFrame();
            await nextFrame();
            root.removeAttribute("data-window-mode-switching");
          }
          current.current.switching = false;
          setSwitching(false);
        }
      })();
    },
    [savePending],
  );

  const value = useMemo<WindowModeValue>(() => ({ mode, switching, setMode }), [mode, switching, setMode]);
  return <WindowModeContext.Provider value={value}>{children}</WindowModeContext.Provider>;
}
