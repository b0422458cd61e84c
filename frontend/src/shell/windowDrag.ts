// Moving the frameless window by its title bar: a press on an element that
// itself carries `data-app-drag` starts a drag once the pointer has moved
// two pixels; a double click there toggles maximising when that is allowed.
// Elements inside a draggable bar (the window buttons) never drag.
import { windowOperation } from "../api/windowClient";

export interface WindowDragOptions {
  isDesktop: () => boolean;
  canMaximize: () => boolean;
}

const DRAG_DISTANCE = 2;

export function installWindowDrag({ isDesktop, canMaximize }: WindowDragOptions): () => void {
  let start: { x: number; y: number } | null = null;

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-app-drag")) return;
    event.preventDefault();
    if (!isDesktop()) return;
    if (event.detail >= 2) {
      start = null;
      if (canMaximize()) windowOperation("toggleMaximize").catch(() => {});
      return;
    }
    start = { x: event.screenX, y: event.screenY };
  };
  const onMouseMove = (event: MouseEvent) => {
    if (!start) return;
    if (Math.abs(event.screenX - start.x) + Math.abs(event.screenY - start.y) < DRAG_DISTANCE) return;
    start = null;
    windowOperation("startDragging").catch(() => {});
  };
  const drop = () => {
    start = null;
  };

  document.addEventListener("mousedown", onMouseDown, true);
  document.addEventListener("mousemove", onMouseMove, true);
  document.addEventListener("mouseup", drop, true);
  window.addEventListener("blur", drop);
  return () => {
    document.removeEventListener("mousedown", onMouseDown, true);
    document.removeEventListener("mousemove", onMouseMove, true);
    document.removeEventListener("mouseup", drop, true);
    window.removeEventListener("blur", drop);
  };
}
