// Re-reads the install status when the window gains focus, at most once in
// 3 s and never while an activity runs; shared by both home views.
import { useEffect, useRef } from "react";
import { listenEvent } from "../../managerApi";
import { WINDOW_FOCUS_EVENT } from "../../shell/windowClient";

export const FOCUS_RECHECK_GAP_MS = 3000;

export function useFocusRecheck(recheck: () => void, busy: () => boolean): void {
  const latest = useRef({ recheck, busy });
  latest.current = { recheck, busy };
  useEffect(() => {
    let last = -Infinity;
    let removed = false;
    let remove: (() => Promise<void>) | null = null;
    listenEvent<boolean>(WINDOW_FOCUS_EVENT, (event) => {
      if (event.payload === false) return;
      const now = performance.now();
      if (latest.current.busy() || now - last < FOCUS_RECHECK_GAP_MS) return;
      last = now;
      latest.current.recheck();
    }).then(
      (unlisten) => {
        if (removed) void unlisten().catch(() => {});
        else remove = unlisten;
      },
      () => {},
    );
    return () => {
      removed = true;
      if (remove) void remove().catch(() => {});
    };
  }, []);
}
