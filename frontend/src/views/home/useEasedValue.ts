// A number that glides to each new target with a cubic ease-out on animation
// frames, or jumps there when the user prefers reduced motion.
import { useEffect, useRef, useState } from "react";
import { prefersReducedMotion } from "../../ui";

export const EASE_DURATION_MS = 480;

export function easeOutCubic(t: number): number {
  return 1 - (1 - t) ** 3;
}

export function useEasedValue(target: number, duration = EASE_DURATION_MS): number {
  const [value, setValue] = useState(target);
  const current = useRef(target);

  useEffect(() => {
    if (current.current === target) return;
    if (prefersReducedMotion()) {
      current.current = target;
      setValue(target);
      return;
    }
    const start = current.current;
    const began = performance.now();
    let frame = 0;
    const step = (now: number) => {
      const t = duration > 0 ? Math.min(1, Math.max(0, now - began) / duration) : 1;
      const next = t >= 1 ? target : start + (target - start) * easeOutCubic(t);
      current.current = next;
      setValue(next);
      if (t < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [target, duration]);

  return value;
}
