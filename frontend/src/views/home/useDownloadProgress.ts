// The progress of one install or update: the listener of the back end's
// progress event, the speed measured over windows of 400 ms, the eased
// figures the progress page shows, and the pause and cancel requests with
// their delivery checks.
import { useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { errorCode, listenEvent, type ShellEvent } from "../../api/client";
import type { DownloadProgress, OperationSnapshot, SnapshotProgress } from "../../api/records/operations";
import { useI18n } from "../../i18n";
import { overrideFailure, plainFailure, useLatest, type Failure } from "../../ui";
import { useEasedValue } from "./useEasedValue";

export type StopKind = "pause" | "cancel";

export const STOP_UNINTERRUPTIBLE = "download_stop_uninterruptible";
export const STOP_REJECTED = "download_stop_rejected";
export const STOP_NOT_DELIVERED = "download_stop_not_delivered";

export const SPEED_WINDOW_MS = 400;

export interface DownloadProgressOptions {
  // "win://download-progress" or "mac://download-progress".
  eventName: string;
  pause: (operationId: string) => Promise<boolean>;
  cancel: (operationId: string) => Promise<boolean>;
  readSnapshot: () => Promise<OperationSnapshot | null>;
  onError: (failure: Failure | null) => void;
}

export interface ListenOptions {
  operationId?: string | null;
  preserveProgress?: boolean;
}

export interface DownloadProgressHandle {
  progress: DownloadProgress | null;
  lastProgress: MutableRefObject<DownloadProgress | null>;
  easedPercent: number;
  easedBytes: number;
  easedSpeed: number;
  speed: number;
  stopRequest: StopKind | null;
  stopBusy: boolean;
  stopRequestRef: MutableRefObject<StopKind | null>;
  startListening: (options?: ListenOptions) => () => void;
  applySnapshotProgress: (progress: SnapshotProgress | null | undefined) => void;
  requestStop: (kind: StopKind) => Promise<void>;
  resetStop: () => void;
}

export function percentOf(progress: SnapshotProgress | null | undefined): number {
  if (!progress || !(progress.total > 0)) return 0;
  return Math.min(100, (progress.downloaded / progress.total) * 100);
}

function eventOperationId(payload: DownloadProgress): string | null {
  const id = payload?.operationId;
  return typeof id === "string" && id !== "" ? id : null;
}

export function useDownloadProgress(options: DownloadProgressOptions): DownloadProgressHandle {
  const { t } = useI18n();
  const latest = useLatest(options);
  const translate = useLatest(t);

  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [speed, setSpeed] = useState(0);
  const [stopRequest, setStopRequestState] = useState<StopKind | null>(null);
  const [stopBusy, setStopBusy] = useState(false);
  const lastProgress = useRef<DownloadProgress | null>(null);
  const stopRequestRef = useRef<StopKind | null>(null);
  const sample = useRef<{ at: number; bytes: number } | null>(null);
  const activeId = useRef<string | null>(null);
  const stopGeneration = useRef(0);

  const setStopRequest = (kind: StopKind | null) => {
    stopRequestRef.current = kind;
    setStopRequestState(kind);
  };

  // Events may come many times a second: the page takes the newest at most
  // once per animation frame; the last-progress reference is always current.
  const speedNow = useRef(0);
  const frame = useRef<number | null>(null);
  const cancelFrame = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
  };
  const scheduleFrame = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      setProgress(lastProgress.current);
      setSpeed(speedNow.current);
    });
  };
  useEffect(() => cancelFrame, []);

  const clearProgress = () => {
    cancelFrame();
    lastProgress.current = null;
    sample.current = null;
    speedNow.current = 0;
    setProgress(null);
    setSpeed(0);
  };

  const accept = useCallback((payload: DownloadProgress) => {
    const id = eventOperationId(payload);
    if (id !== null) {
      if (activeId.current !== null && activeId.current !== id) return;
      if (activeId.current === null) activeId.current = id;
    } else if (activeId.current !== null) {
      return;
    }
    lastProgress.current = payload;
    const now = performance.now();
    const last = sample.current;
    if (!last) {
      sample.current = { at: now, bytes: payload.downloaded };
    } else if (now - last.at > SPEED_WINDOW_MS) {
      speedNow.current = (payload.downloaded - last.bytes) / ((now - last.at) / 1000);
      sample.current = { at: now, bytes: payload.downloaded };
    }
    scheduleFrame();
  }, []);

  const startListening = useCallback(
    (listen: ListenOptions = {}) => {
      activeId.current = listen.operationId ?? null;
      if (!listen.preserveProgress) clearProgress();
      let stopped = false;
      let unlisten: (() => Promise<void>) | null = null;
      const handler = (event: ShellEvent<DownloadProgress>) => accept(event.payload);
      listenEvent<DownloadProgress>(latest.current.eventName, handler).then(
        (remove) => {
          if (stopped) void remove().catch(() => {});
          else unlisten = remove;
        },
        () => {},
      );
      return () => {
        if (stopped) return;
        stopped = true;
        if (unlisten) void unlisten().catch(() => {});
      };
    },
    [accept],
  );

  const applySnapshotProgress = useCallback((snapshot: SnapshotProgress | null | undefined) => {
    if (!snapshot) return;
    const payload: DownloadProgress = { ...snapshot };
    cancelFrame();
    lastProgress.current = payload;
    sample.current = { at: performance.now(), bytes: payload.downloaded };
    speedNow.current = 0;
    setProgress(payload);
    setSpeed(0);
  }, []);

  const resetStop = useCallback(() => {
    stopGeneration.current += 1;
    clearProgress();
    setStopRequest(null);
    setStopBusy(false);
    activeId.current = null;
  }, []);

  const requestStop = useCallback(async (kind: StopKind) => {
    if (stopRequestRef.current !== null) return;
    const generation = ++stopGeneration.current;
    const notedId = activeId.current;
    const { readSnapshot, onError } = latest.current;
    onError(null);
    setStopRequest(kind);
    setStopBusy(true);

    const current = () => stopGeneration.current === generation && stopRequestRef.current === kind;
    const finish = () => {
      setStopRequest(null);
      setStopBusy(false);
    };
    const tr = translate.current;
    const action = tr(kind === "pause" ? "progress.pause" : "progress.cancel");
    const uninterruptible = () => plainFailure(tr("progress.stopUninterruptible"), STOP_UNINTERRUPTIBLE);
    const read = async (): Promise<{ ok: boolean; snapshot: OperationSnapshot | null }> => {
      try {
        return { ok: true, snapshot: (await readSnapshot()) ?? null };
      } catch {
        return { ok: false, snapshot: null };
      }
    };

    const first = await read();
    if (!current()) return;
    const target = notedId ?? first.snapshot?.id ?? null;
    if (target === null) {
      finish();
      latest.current.onError(plainFailure(tr("progress.stopDeliveryFailed", { action }), STOP_NOT_DELIVERED));
      return;
    }
    if (first.snapshot && first.snapshot.id !== target) {
      finish();
      return;
    }
    if (activeId.current === null) activeId.current = target;
    if (first.snapshot && first.snapshot.cancellable === false) {
      finish();
      latest.current.onError(uninterruptible());
      return;
    }

    // After a refused or failed request: the operation may have moved on.
    const afterRefusal = async (failure: { error: unknown } | null) => {
      const second = await read();
      if (!current()) return;
      finish();
      if (first.snapshot && second.ok && second.snapshot === null) return;
      if (second.snapshot && second.snapshot.cancellable === false) {
        latest.current.onError(uninterruptible());
        return;
      }
      if (failure === null || errorCode(failure.error)) {
        const message = tr("progress.stopRejected", { action });
        latest.current.onError(
          failure === null
            ? plainFailure(message, STOP_REJECTED)
            : overrideFailure(failure.error, tr, message, STOP_REJECTED),
        );
        return;
      }
      latest.current.onError(
        overrideFailure(failure.error, tr, tr("progress.stopDeliveryFailed", { action }), STOP_NOT_DELIVERED),
      );
    };

    const { pause, cancel } = latest.current;
    let delivered: boolean;
    try {
      delivered = await (kind === "pause" ? pause : cancel)(target);
    } catch (error) {
      await afterRefusal({ error });
      return;
    }
    if (delivered === true) return;
    await afterRefusal(null);
  }, []);

  const easedPercent = useEasedValue(percentOf(progress));
  const easedBytes = useEasedValue(progress ? progress.downloaded : 0);
  const easedSpeed = useEasedValue(speed);

  return {
    progress,
    lastProgress,
    easedPercent,
    easedBytes,
    easedSpeed,
    speed,
    stopRequest,
    stopBusy,
    stopRequestRef,
    startListening,
    applySnapshotProgress,
    requestStop,
    resetStop,
  };
}
