// The newest value a render gave, for the timers, listeners and flows that
// outlive the render they were made in.
import { useRef } from "react";

export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
