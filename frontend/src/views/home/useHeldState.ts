// A state whose newest value is also held in a reference, for the flows that
// read it after an await and for the timers and event handlers that outlive
// the render they were made in.
import { useCallback, useRef, useState, type MutableRefObject } from "react";

export function useHeldState<T>(initial: T | (() => T)): [T, MutableRefObject<T>, (next: T) => void] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const store = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, ref, store];
}
