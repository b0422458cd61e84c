// Reattaches a freshly loaded page to an install or update that still runs,
// or waits paused, in the back end (after a reload, say), and follows it by
// polling the operation snapshot until it ends.
import { useEffect, useState } from "react";
import { managerApi } from "../../api/client";
import type {
  OperationCompletion,
  OperationSnapshot,
  ResumeKind,
  SnapshotProgress,
} from "../../api/records/operations";
import { useLatest } from "../../ui";
import { resumeKindForOperation, type PausedContext } from "./pausedContext";
import type { ListenOptions } from "./useDownloadProgress";

export const REATTACH_POLL_MS = 800;

// The operations the hook reads; the page's own client unless a caller
// gives others.
export interface ReattachReads {
  getOperationSnapshot: () => Promise<OperationSnapshot | null>;
  getPausedOperationSnapshot: () => Promise<OperationSnapshot | null>;
  getOperationCompletion: (id: string) => Promise<OperationCompletion | null>;
}

export interface OperationReattachOptions {
  startListening: (options?: ListenOptions) => () => void;
  applySnapshotProgress: (progress: SnapshotProgress | null | undefined) => void;
  resetStop: () => void;
  setBusy: (kind: ResumeKind | null) => void;
  setPaused: (context: PausedContext | null) => void;
  operationEnded: () => void;
  isLocallyBusy: () => boolean;
  reads?: ReattachReads;
}

const PAGE_READS: ReattachReads = {
  getOperationSnapshot: () => managerApi.getOperationSnapshot<OperationSnapshot>(),
  getPausedOperationSnapshot: () => managerApi.getPausedOperationSnapshot<OperationSnapshot>(),
  getOperationCompletion: (id) => managerApi.getOperationCompletion<OperationCompletion>(id),
};

const NOTHING_CHANGED = new Set(["failed-before-commit", "rolled-back"]);

async function orNull<T>(read: () => Promise<T | null>): Promise<T | null> {
  try {
    return (await read()) ?? null;
  } catch {
    return null;
  }
}

export function pausedContextOf(snapshot: OperationSnapshot, kind: ResumeKind): PausedContext {
  return {
    kind,
    dl: snapshot.progress ? { ...snapshot.progress } : null,
    historical: snapshot.historical ?? null,
    resume: snapshot.resume ?? null,
    installRoot: snapshot.resume?.installRoot ?? null,
  };
}

export function useOperationReattach(options: OperationReattachOptions): void {
  const latest = useLatest(options);

  useEffect(() => {
    const hook = latest.current;
    const reads = hook.reads ?? PAGE_READS;
    let disposed = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let unlisten: (() => void) | null = null;
    let trackedId: string | null = null;
    let pausedByHook = false;

    const clearTimer = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const stopListening = () => {
      unlisten?.();
      unlisten = null;
    };

    const apply = (snapshot: OperationSnapshot): boolean => {
      const kind = snapshot.resume?.kind ?? resumeKindForOperation(snapshot.kind);
      if (!kind) return false;
      const { setBusy, applySnapshotProgress, setPaused } = latest.current;
      setBusy(kind);
      applySnapshotProgress(snapshot.progress);
      if (snapshot.paused) {
        pausedByHook = true;
        setPaused(pausedContextOf(snapshot, kind));
      } else {
        pausedByHook = false;
        setPaused(null);
      }
      return true;
    };

    const endTracking = () => {
      clearTimer();
      stopListening();
      trackedId = null;
      const { resetStop, setBusy, setPaused, operationEnded } = latest.current;
      resetStop();
      setBusy(null);
      if (!pausedByHook) setPaused(null);
      operationEnded();
    };

    const findPaused = async (id: string | null): Promise<OperationSnapshot | null> => {
      const paused = await orNull(reads.getPausedOperationSnapshot);
      if (!paused || !paused.paused) return null;
      if (id === null || paused.id === id) return paused;
      const completion = await orNull(() => reads.getOperationCompletion(id));
      if (completion && completion.id === trackedId && NOTHING_CHANGED.has(completion.state)) return paused;
      return null;
    };

    const poll = () => {
      clearTimer();
      timer = setTimeout(async () => {
        timer = null;
        if (disposed || trackedId === null) return;
        const snapshot = await orNull(reads.getOperationSnapshot);
        if (disposed || trackedId === null) return;
        if (!snapshot) {
          const paused = await findPaused(trackedId);
          if (disposed) return;
          if (paused) apply(paused);
          endTracking();
          return;
        }
        if (snapshot.id !== trackedId) {
          endTracking();
          return;
        }
        apply(snapshot);
        poll();
      }, REATTACH_POLL_MS);
    };

    const run = async () => {
      if (latest.current.isLocallyBusy()) return;
      const snapshot = await orNull(reads.getOperationSnapshot);
      if (disposed) return;
      if (!snapshot) {
        const paused = await findPaused(null);
        if (disposed || !paused || latest.current.isLocallyBusy()) return;
        if (apply(paused)) endTracking();
        return;
      }
      if (snapshot.kind !== "install" && snapshot.kind !== "update") return;
      if (latest.current.isLocallyBusy()) return;
      trackedId = snapshot.id;
      if (!apply(snapshot)) {
        trackedId = null;
        return;
      }
      const remove = latest.current.startListening({ operationId: snapshot.id, preserveProgress: true });
      if (disposed) {
        remove();
        return;
      }
      unlisten = remove;
      poll();
    };

    void run();
    return () => {
      disposed = true;
      clearTimer();
      stopListening();
    };
  }, []);
}

// The busy slot of the Windows home view as the reattachment uses it: a slot
// is taken with a kind and answers a generation; a newer activity makes the
// older generation stale.
export interface BusySlot {
  begin: (kind: ResumeKind) => number | null;
  move: (generation: number, kind: ResumeKind) => void;
  release: (generation: number) => boolean;
  isCurrent: (generation: number) => boolean;
}

export interface WindowsReattachOptions {
  slot: BusySlot;
  progress: Pick<OperationReattachOptions, "startListening" | "applySnapshotProgress" | "resetStop">;
  setPaused: (context: PausedContext | null) => void;
  // Reconciles the stored recovery marker's token, or without one refreshes
  // status and plan.
  afterOperation: () => void;
  busyKind: () => string | null;
  reads?: ReattachReads;
}

// The callbacks the Windows home view gives the reattachment: they act only
// through the hook's own slot, so that a flow the user started meanwhile is
// never touched by a late poll.
export function windowsReattachCallbacks(options: () => WindowsReattachOptions): OperationReattachOptions {
  let held: number | null = null;
  let released = false;
  const current = () => held !== null && options().slot.isCurrent(held);
  return {
    startListening: (listen) => options().progress.startListening(listen),
    applySnapshotProgress: (progress) => {
      if (current()) options().progress.applySnapshotProgress(progress);
    },
    resetStop: () => {
      if (current()) options().progress.resetStop();
    },
    setBusy: (kind) => {
      const { slot } = options();
      if (kind !== null) {
        if (held === null) held = slot.begin(kind);
        else slot.move(held, kind);
        return;
      }
      if (held === null) return;
      released = slot.release(held);
      held = null;
    },
    setPaused: (context) => {
      if (held !== null ? current() : released) options().setPaused(context);
    },
    operationEnded: () => {
      if (!released) return;
      released = false;
      options().afterOperation();
    },
    isLocallyBusy: () => {
      const kind = options().busyKind();
      return kind === "perform" || kind === "install";
    },
    get reads() {
      return options().reads;
    },
  };
}

// The reattachment of the Windows home view, with the callbacks above built
// once per mount.
export function useWindowsOperationReattach(options: WindowsReattachOptions): void {
  const latest = useLatest(options);
  const [callbacks] = useState(() => windowsReattachCallbacks(() => latest.current));
  useOperationReattach(callbacks);
}
