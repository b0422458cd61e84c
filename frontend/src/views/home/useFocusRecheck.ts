// Re-reads the install status when the window gains focus, at most once in
// 3 s and never while an activity runs; shared by both home views.
import { useEffect } from "react";
import { listenEvent } from "../../api/client";
import type { ShownInstall } from "../../api/records/windows";
import { WINDOW_FOCUS_EVENT } from "../../api/windowClient";
import { useLatest } from "../../ui";
import { installIdentity, type Platform } from "./homeModel";

export const FOCUS_RECHECK_GAP_MS = 3000;

export function useFocusRecheck(recheck: () => void, busy: () => boolean): void {
  const latest = useLatest({ recheck, busy });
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

export interface InstallFocusRecheckOptions<Status extends { installed: ShownInstall | null }> {
  platform: Platform;
  // The platform's status read; a failure is ignored.
  read: () => Promise<Status>;
  // Stores the new status as an answer.
  accept: (status: Status) => void;
  // The plan held at the moment the answer arrives, if any.
  heldPlan: () => { installed: ShownInstall | null } | null;
  // The install changed under the view: close its sheets and plan again.
  onInstallChanged: () => void;
  busy: () => boolean;
}

// The focus re-check of a home view: a fresh status, and when the install it
// names is not the one the held plan was made for, the view's own reaction.
export function useInstallFocusRecheck<Status extends { installed: ShownInstall | null }>(
  options: InstallFocusRecheckOptions<Status>,
): void {
  const latest = useLatest(options);
  useFocusRecheck(
    async () => {
      const { platform, read } = latest.current;
      const next = await read().catch(() => null);
      if (!next) return;
      const { accept, heldPlan, onInstallChanged } = latest.current;
      accept(next);
      const held = heldPlan();
      if (held && installIdentity(held.installed, platform) !== installIdentity(next.installed, platform)) onInstallChanged();
    },
    () => latest.current.busy(),
  );
}
