// The arrow-key rule of radio groups: the segmented control and the
// language picker.
import type { KeyboardEvent as ReactKeyboardEvent } from "react";

type KeyEvent = Pick<KeyboardEvent | ReactKeyboardEvent, "key" | "target" | "preventDefault">;

const STEPS: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function moveRadioSelection<K extends string>(
  keys: readonly K[],
  current: K,
  event: KeyEvent,
  group: HTMLElement | null,
): K | null {
  if (!Object.prototype.hasOwnProperty.call(STEPS, event.key) || !keys.length) return null;
  const target = event.target;
  if (!(target instanceof Element) || target.getAttribute("role") !== "radio") return null;
  event.preventDefault();
  let step = STEPS[event.key];
  const horizontal = event.key === "ArrowLeft" || event.key === "ArrowRight";
  if (horizontal && group && getComputedStyle(group).direction === "rtl") step = -step;
  const from = Math.max(0, keys.indexOf(current));
  const next = (from + step + keys.length) % keys.length;
  const radios = group ? Array.from(group.querySelectorAll<HTMLElement>('[role="radio"]')) : [];
  radios[next]?.focus();
  return keys[next];
}
