// The progress page and its hooks over a stand-in bridge: the operation id
// filter, the speed windows, the displayed figures, the stop requests with
// their delivery checks, the eased numbers, and the reattachment after a
// reload with the Windows busy-slot rules.
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { createRef, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OperationSnapshot } from "../../../src/api/records/operations";
import { I18nProvider, translate } from "../../../src/i18n";
import type { Failure } from "../../../src/ui";
import { isNavigationLocked } from "../../../src/ui/navigationLock";
import { OperationProgressView, type OperationProgressViewProps } from "../../../src/views/home/OperationProgressView";
import type { PausedContext } from "../../../src/views/home/pausedContext";
import {
  STOP_NOT_DELIVERED,
  STOP_REJECTED,
  STOP_UNINTERRUPTIBLE,
  useDownloadProgress,
  type DownloadProgressOptions,
} from "../../../src/views/home/useDownloadProgress";
import { useEasedValue } from "../../../src/views/home/useEasedValue";
import {
  REATTACH_POLL_MS,
  useOperationReattach,
  windowsReattachCallbacks,
  type BusySlot,
  type OperationReattachOptions,
  type ReattachReads,
} from "../../../src/views/home/useOperationReattach";
import { installBridge, matchMediaWith, removeBridge, type FakeBridge } from "../../fakeBridge";

const EVENT = "win://download-progress";
const REDUCED = "(prefers-reduced-motion: reduce)";
const t = (key: string, params?: Record<string, string | number>) => translate("en", key, params);

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider initial="en">{children}</I18nProvider>;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

function snapshot(over: Partial<OperationSnapshot> = {}): OperationSnapshot {
  return {
    id: "op-1",
    kind: "update",
    phase: "downloading",
    progress: { downloaded: 10, total: 100, source: "releases.example" },
    paused: false,
    historical: null,
    resume: null,
    cancellable: true,
    interruptible: true,
    ...over,
  };
}

let bridge: FakeBridge;
let now = 0;

beforeEach(() => {
  matchMediaWith([REDUCED]);
  bridge = installBridge({});
  now = 1000;
  vi.spyOn(performance, "now").mockImplementation(() => now);
});
afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

function progressHook(over: Partial<DownloadProgressOptions> = {}) {
  const errors: (Failure | null)[] = [];
  const options: DownloadProgressOptions = {
    eventName: EVENT,
    pause: vi.fn(async () => true),
    cancel: vi.fn(async () => true),
    readSnapshot: vi.fn(async () => snapshot()),
    onError: (failure) => errors.push(failure),
    ...over,
  };
  const hook = renderHook(() => useDownloadProgress(options), { wrapper });
  return { hook, options, errors, lastError: () => errors[errors.length - 1] ?? null };
}

// An event, and the animation frame that shows it.
async function emit(payload: Record<string, unknown>) {
  await act(async () => {
    bridge.emit(EVENT, payload);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  });
}

describe("the progress listener", () => {
  it("follows the active operation id and ignores events of others", async () => {
    const { hook } = progressHook();
    act(() => {
      hook.result.current.startListening();
    });
    await flush();
    const cases: [Record<string, unknown>, number][] = [
      [{ downloaded: 1, total: 100, source: "s" }, 1], // no id before one is known: accepted
      [{ downloaded: 2, total: 100, source: "s", operationId: "" }, 2], // empty id counts as none
      [{ downloaded: 3, total: 100, source: "s", operationId: "op-1" }, 3], // first id becomes the active one
      [{ downloaded: 4, total: 100, source: "s", operationId: "op-2" }, 3], // another operation: ignored
      [{ downloaded: 5, total: 100, source: "s" }, 3], // no id once one is known: ignored
      [{ downloaded: 6, total: 100, source: "s", operationId: "op-1" }, 6],
    ];
    for (const [payload, shown] of cases) {
      await emit(payload);
      expect(hook.result.current.progress?.downloaded, JSON.stringify(payload)).toBe(shown);
      expect(hook.result.current.lastProgress.current?.downloaded).toBe(shown);
    }
  });

  it("starts with the given id and keeps the snapshot's progress when asked", async () => {
    const { hook } = progressHook();
    act(() => hook.result.current.applySnapshotProgress({ downloaded: 40, total: 100, source: "s" }));
    act(() => {
      hook.result.current.startListening({ operationId: "op-7", preserveProgress: true });
    });
    await flush();
    expect(hook.result.current.progress?.downloaded).toBe(40);
    await emit({ downloaded: 90, total: 100, source: "s", operationId: "op-1" });
    expect(hook.result.current.progress?.downloaded).toBe(40);
    await emit({ downloaded: 50, total: 100, source: "s", operationId: "op-7" });
    expect(hook.result.current.progress?.downloaded).toBe(50);
  });

  it("measures the speed once per window of 400 ms", async () => {
    const { hook } = progressHook();
    act(() => {
      hook.result.current.startListening();
    });
    await flush();
    await emit({ downloaded: 0, total: 10 * 1048576, source: "s" });
    now += 300;
    await emit({ downloaded: 524288, total: 10 * 1048576, source: "s" });
    expect(hook.result.current.speed).toBe(0);
    now += 200; // 500 ms after the sample
    await emit({ downloaded: 1048576, total: 10 * 1048576, source: "s" });
    expect(hook.result.current.speed).toBe(2097152);
    expect(hook.result.current.easedSpeed).toBe(2097152);
  });

  it("stops listening through the returned function, also before the listener is registered", async () => {
    const { hook } = progressHook();
    let stop: () => void = () => {};
    act(() => {
      stop = hook.result.current.startListening();
    });
    stop();
    await flush();
    expect(bridge.listening(EVENT)).toBe(0);
    act(() => {
      stop = hook.result.current.startListening();
    });
    await flush();
    expect(bridge.listening(EVENT)).toBe(1);
    stop();
    await flush();
    expect(bridge.listening(EVENT)).toBe(0);
  });
});

describe("stop requests", () => {
  type Read = OperationSnapshot | null | Error;
  const reader = (answers: Read[]) => {
    let index = 0;
    return vi.fn(async () => {
      const answer = answers[Math.min(index++, answers.length - 1)];
      if (answer instanceof Error) throw answer;
      return answer;
    });
  };

  const cases: {
    name: string;
    reads: Read[];
    command?: () => Promise<boolean>;
    active?: string;
    sent: boolean;
    code: string | null;
    busy: boolean;
  }[] = [
    { name: "delivered: stays shown until the flow resets", reads: [snapshot()], sent: true, code: null, busy: true },
    {
      name: "not cancellable: uninterruptible, nothing sent",
      reads: [snapshot({ cancellable: false })],
      sent: false,
      code: STOP_UNINTERRUPTIBLE,
      busy: false,
    },
    { name: "no target at all: not delivered", reads: [null], sent: false, code: STOP_NOT_DELIVERED, busy: false },
    {
      name: "a snapshot of another operation than the followed one: silent",
      reads: [snapshot({ id: "op-9" })],
      active: "op-1",
      sent: false,
      code: null,
      busy: false,
    },
    {
      name: "answered false and the operation is gone: silent",
      reads: [snapshot(), null],
      command: async () => false,
      sent: true,
      code: null,
      busy: false,
    },
    {
      name: "answered false, still running: rejected",
      reads: [snapshot(), snapshot()],
      command: async () => false,
      sent: true,
      code: STOP_REJECTED,
      busy: false,
    },
    {
      name: "answered false and now committing: uninterruptible",
      reads: [snapshot(), snapshot({ cancellable: false })],
      command: async () => false,
      sent: true,
      code: STOP_UNINTERRUPTIBLE,
      busy: false,
    },
    {
      name: "answered false, second read failed: rejected",
      reads: [snapshot(), new Error("gone away")],
      command: async () => false,
      sent: true,
      code: STOP_REJECTED,
      busy: false,
    },
    {
      name: "failed with a code: rejected",
      reads: [snapshot(), snapshot()],
      command: () => Promise.reject({ code: "operation_busy", message: "held by another process" }),
      sent: true,
      code: STOP_REJECTED,
      busy: false,
    },
    {
      name: "failed without a code: not delivered",
      reads: [snapshot(), snapshot()],
      command: () => Promise.reject(new Error("bridge closed")),
      sent: true,
      code: STOP_NOT_DELIVERED,
      busy: false,
    },
    {
      name: "failed and the operation is gone: silent",
      reads: [snapshot(), null],
      command: () => Promise.reject(new Error("bridge closed")),
      sent: true,
      code: null,
      busy: false,
    },
  ];

  it.each(cases)("$name", async ({ reads, command, active, sent, code, busy }) => {
    const pause = vi.fn(command ?? (async () => true));
    const { hook, lastError } = progressHook({ readSnapshot: reader(reads), pause });
    if (active) act(() => void hook.result.current.startListening({ operationId: active }));
    await act(() => hook.result.current.requestStop("pause"));
    expect(pause).toHaveBeenCalledTimes(sent ? 1 : 0);
    if (sent) expect(pause).toHaveBeenCalledWith("op-1");
    expect(lastError()?.code ?? null).toBe(code);
    expect(hook.result.current.stopBusy).toBe(busy);
    expect(hook.result.current.stopRequest).toBe(busy ? "pause" : null);
  });

  it("names the action in its text and keeps the back end's detail", async () => {
    const { hook, lastError } = progressHook({
      readSnapshot: reader([snapshot()]),
      cancel: () => Promise.reject({ code: "engine_error", message: "curl exited with 23" }),
    });
    await act(() => hook.result.current.requestStop("cancel"));
    expect(lastError()).toEqual({
      code: STOP_REJECTED,
      message: t("progress.stopRejected", { action: t("progress.cancel") }),
      detail: "curl exited with 23",
    });
  });

  it("sends one request at a time and a reset makes the pending one stale", async () => {
    let answerRead: (value: OperationSnapshot) => void = () => {};
    const readSnapshot = vi.fn(() => new Promise<OperationSnapshot>((resolve) => (answerRead = resolve)));
    const { hook, options, errors } = progressHook({ readSnapshot });
    let first: Promise<void> = Promise.resolve();
    act(() => {
      first = hook.result.current.requestStop("pause");
    });
    act(() => {
      void hook.result.current.requestStop("cancel");
    });
    expect(readSnapshot).toHaveBeenCalledTimes(1);
    expect(hook.result.current.stopRequestRef.current).toBe("pause");
    act(() => hook.result.current.resetStop());
    await act(async () => {
      answerRead(snapshot());
      await first;
    });
    expect(options.pause).not.toHaveBeenCalled();
    expect(hook.result.current.stopBusy).toBe(false);
    expect(errors).toEqual([null]);
  });
});

describe("the progress page", () => {
  function page(over: Partial<OperationProgressViewProps> = {}) {
    const props: OperationProgressViewProps = {
      sceneKey: "en/progress-perform",
      scrollRef: createRef<HTMLDivElement>(),
      paused: null,
      progress: { downloaded: 50, total: 200, source: "releases.example" },
      easedPercent: 25,
      easedBytes: 50,
      easedSpeed: 0,
      installing: false,
      stopRequest: null,
      stopBusy: false,
      failure: null,
      onResume: vi.fn(),
      onPause: vi.fn(),
      onCancel: vi.fn(),
      ...over,
    };
    render(
      <I18nProvider initial="en">
        <OperationProgressView {...props} />
      </I18nProvider>,
    );
    return props;
  }
  const button = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) }) as HTMLButtonElement;
  const MB = 1048576;

  it.each([
    {
      name: "downloading",
      over: {
        progress: { downloaded: 12.5 * MB, total: 180 * MB, source: "cdn" },
        easedPercent: 6.9,
        easedBytes: 12.5 * MB,
        easedSpeed: 3.2 * MB,
      },
      status: "Downloading from cdn",
      percent: "7%",
      bytes: "12.5 MB / 180.0 MB · 3.2 MB/s",
      pause: true,
      cancel: true,
    },
    {
      name: "size unknown",
      over: { progress: { downloaded: 5, total: 0, source: "cdn" }, easedPercent: 0 },
      status: "Downloading from cdn",
      percent: null,
      bytes: null,
      pause: false,
      cancel: true,
    },
    {
      name: "download complete",
      over: { progress: { downloaded: 200, total: 200, source: "cdn" }, easedPercent: 100 },
      status: "Download complete — installing, don't close",
      percent: "100%",
      bytes: "0.0 MB / 0.0 MB",
      pause: false,
      cancel: false,
    },
    {
      name: "before any progress",
      over: { progress: null, easedPercent: 0, easedBytes: 0 },
      status: "Preparing…",
      percent: null,
      bytes: null,
      pause: false,
      cancel: true,
    },
    {
      name: "uninterruptible",
      over: { failure: { code: STOP_UNINTERRUPTIBLE, message: t("progress.stopUninterruptible"), detail: null } },
      status: "Downloading from releases.example",
      percent: "25%",
      bytes: "0.0 MB / 0.0 MB",
      pause: false,
      cancel: false,
    },
  ])("$name", ({ over, status, percent, bytes, pause, cancel }) => {
    page(over);
    const bar = screen.getByRole("progressbar");
    expect(screen.getByText(status)).toBeTruthy();
    expect(document.querySelector("[data-progress-percent]")?.textContent ?? null).toBe(percent);
    expect(bar.getAttribute("aria-valuetext")).toBe(percent === null ? status : `${percent} · ${status}`);
    expect(bar.firstElementChild?.classList.contains("indeterminate")).toBe(percent === null);
    expect(document.querySelector("[data-progress-bytes]")?.textContent ?? null).toBe(bytes);
    expect(button(t("progress.pause")).disabled).toBe(!pause);
    expect(button(t("progress.cancel")).disabled).toBe(!cancel);
  });

  it("shows the paused download by its raw figures with Resume and an enabled Cancel", () => {
    const paused: PausedContext = { kind: "perform", dl: { downloaded: 60 * MB, total: 180 * MB, source: "cdn" } };
    const props = page({ paused, progress: null, easedPercent: 0, easedBytes: 0, easedSpeed: 5 * MB });
    expect(screen.getByRole("heading").textContent).toBe(t("progress.paused.title"));
    expect(screen.queryByText("Downloading from cdn")).toBeNull();
    expect(document.querySelector("[data-progress-percent]")?.textContent).toBe("33%");
    expect(document.querySelector("[data-progress-bytes]")?.textContent).toBe("60.0 MB / 180.0 MB");
    fireEvent.click(button(t("progress.resume")));
    fireEvent.click(button(t("progress.cancel")));
    expect(props.onResume).toHaveBeenCalledOnce();
    expect(props.onCancel).toHaveBeenCalledOnce();
  });

  it("shows a pending stop, names installs, and holds the navigation lock while mounted", () => {
    page({ stopRequest: "cancel", stopBusy: true, installing: true });
    expect(screen.getByRole("heading").textContent).toBe(t("progress.installing"));
    expect(button(t("progress.cancelPending")).disabled).toBe(true);
    expect(button(t("progress.pause")).disabled).toBe(true);
    expect(isNavigationLocked()).toBe(true);
    cleanup();
    expect(isNavigationLocked()).toBe(false);
  });
});

describe("eased values", () => {
  it("jump to the target under reduced motion", () => {
    const { result, rerender } = renderHook(({ target }) => useEasedValue(target), { initialProps: { target: 0 } });
    rerender({ target: 40 });
    expect(result.current).toBe(40);
  });

  it("glide on animation frames with a cubic ease-out and land on the target", () => {
    matchMediaWith([]);
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation(() => {});
    const { result, rerender } = renderHook(({ target }) => useEasedValue(target), { initialProps: { target: 0 } });
    rerender({ target: 100 });
    expect(result.current).toBe(0);
    act(() => frames.shift()!(now + 240)); // half way in time: 1 − 0.5³
    expect(result.current).toBeCloseTo(87.5);
    act(() => frames.shift()!(now + 480));
    expect(result.current).toBe(100);
    expect(frames).toHaveLength(0);
  });
});

describe("reattachment", () => {
  interface Script {
    snapshots: (OperationSnapshot | null)[];
    paused?: OperationSnapshot | null;
    completion?: { id: string; kind: string; phase: string; state: string } | null;
  }

  function reads(script: Script): ReattachReads & { snapshotReads: () => number } {
    let index = 0;
    return {
      getOperationSnapshot: vi.fn(async () => script.snapshots[Math.min(index++, script.snapshots.length - 1)]),
      getPausedOperationSnapshot: vi.fn(async () => script.paused ?? null),
      getOperationCompletion: vi.fn(async () => script.completion ?? null),
      snapshotReads: () => index,
    };
  }

  function reattach(script: Script, over: Partial<OperationReattachOptions> = {}) {
    const log: string[] = [];
    const options: OperationReattachOptions = {
      startListening: (listen) => {
        log.push(`listen ${listen?.operationId} ${listen?.preserveProgress}`);
        return () => log.push("unlisten");
      },
      applySnapshotProgress: (progress) => log.push(`progress ${progress?.downloaded ?? "none"}`),
      resetStop: () => log.push("reset"),
      setBusy: (kind) => log.push(`busy ${kind}`),
      setPaused: (context) => log.push(context ? `paused ${context.kind} ${context.dl?.downloaded}` : "paused none"),
      operationEnded: () => log.push("ended"),
      isLocallyBusy: () => false,
      reads: reads(script),
      ...over,
    };
    const hook = renderHook(() => useOperationReattach(options));
    return { log, hook, options };
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  const tick = () =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(REATTACH_POLL_MS);
    });

  it("follows a running update by polling every 800 ms until it disappears", async () => {
    const running = snapshot({ kind: "update" });
    const { log, options } = reattach({
      snapshots: [running, snapshot({ progress: { downloaded: 70, total: 100, source: "s" } }), null],
    });
    await flush();
    expect(log).toEqual(["busy perform", "progress 10", "paused none", "listen op-1 true"]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(REATTACH_POLL_MS - 1);
    });
    expect((options.reads as ReturnType<typeof reads>).snapshotReads()).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(log.slice(4)).toEqual(["busy perform", "progress 70", "paused none"]);
    await tick();
    expect(log.slice(7)).toEqual(["unlisten", "reset", "busy null", "paused none", "ended"]);
    await tick();
    expect((options.reads as ReturnType<typeof reads>).snapshotReads()).toBe(3);
  });

  it("shows a paused download at once after a reload and ends its tracking", async () => {
    const paused = snapshot({
      kind: "install",
      paused: true,
      progress: { downloaded: 30, total: 100, source: "s" },
      resume: { kind: "install", installRoot: "D:\\Apps\\Morva", expectation: { platform: "windows" } },
    });
    const contexts: (PausedContext | null)[] = [];
    const { log } = reattach({ snapshots: [null], paused }, { setPaused: (context) => contexts.push(context) });
    await flush();
    expect(contexts).toEqual([
      {
        kind: "install",
        dl: { downloaded: 30, total: 100, source: "s" },
        historical: null,
        resume: paused.resume,
        installRoot: "D:\\Apps\\Morva",
      },
    ]);
    expect(log).toEqual(["busy install", "progress 30", "reset", "busy null", "ended"]);
  });

  it.each([
    { state: "failed-before-commit", id: "op-1", paused: true },
    { state: "rolled-back", id: "op-1", paused: true },
    { state: "succeeded", id: "op-1", paused: false },
    { state: "failed-before-commit", id: "op-other", paused: false },
  ])("after the tracked operation ended, takes another paused one only if nothing changed: $state $id", async ({
    state,
    id,
    paused,
  }) => {
    const { log } = reattach({
      snapshots: [snapshot(), null],
      paused: snapshot({ id: "op-2", paused: true, progress: { downloaded: 55, total: 100, source: "s" } }),
      completion: { id, kind: "update", phase: "downloading", state },
    });
    await flush();
    await tick();
    expect(log.includes("paused perform 55")).toBe(paused);
    expect(log.slice(-1)).toEqual(["ended"]);
  });

  it.each([
    { name: "locally busy", snapshots: [snapshot()], busy: true, kind: "update" },
    { name: "an uninstall", snapshots: [snapshot({ kind: "uninstall" })], busy: false, kind: "uninstall" },
  ])("leaves alone: $name", async ({ snapshots, busy }) => {
    const { log } = reattach({ snapshots }, { isLocallyBusy: () => busy });
    await flush();
    await tick();
    expect(log).toEqual([]);
  });

  it("ends the tracking when another operation took over, and stops when unmounted", async () => {
    const first = reattach({ snapshots: [snapshot(), snapshot({ id: "op-2" })] });
    await flush();
    await tick();
    expect(first.log.slice(-3)).toEqual(["busy null", "paused none", "ended"]);
    cleanup();
    const second = reattach({ snapshots: [snapshot(), snapshot()] });
    await flush();
    second.hook.unmount();
    expect(second.log.slice(-1)).toEqual(["unlisten"]);
    await tick();
    expect((second.options.reads as ReturnType<typeof reads>).snapshotReads()).toBe(1);
  });
});

describe("the Windows reattachment callbacks", () => {
  function slot() {
    let generation = 0;
    let holder: number | null = null;
    const kinds: (string | null)[] = [];
    const busy: BusySlot & { kinds: (string | null)[]; takeOver: () => void } = {
      begin: (kind) => {
        if (holder !== null) return null;
        holder = ++generation;
        kinds.push(kind);
        return holder;
      },
      move: (held, kind) => {
        if (held === holder) kinds.push(kind);
      },
      release: (held) => {
        if (held !== holder) return false;
        holder = null;
        kinds.push(null);
        return true;
      },
      isCurrent: (held) => held === holder,
      kinds,
      // Another flow takes the slot over (its generation moves on).
      takeOver: () => {
        holder = ++generation;
      },
    };
    return busy;
  }

  function callbacks() {
    const busy = slot();
    const seen: string[] = [];
    const made = windowsReattachCallbacks(() => ({
      slot: busy,
      progress: {
        startListening: () => () => {},
        applySnapshotProgress: () => seen.push("progress"),
        resetStop: () => seen.push("reset"),
      },
      setPaused: (context) => seen.push(context ? "paused" : "paused none"),
      afterOperation: () => seen.push("after"),
      busyKind: () => busy.kinds[busy.kinds.length - 1] ?? null,
    }));
    return { busy, seen, made };
  }
  const pausedContext: PausedContext = { kind: "perform", dl: null };

  it("acts through its own slot and hands over only after releasing it", () => {
    const { busy, seen, made } = callbacks();
    made.setBusy("perform");
    made.setBusy("install");
    made.applySnapshotProgress({ downloaded: 1, total: 2, source: "s" });
    made.setPaused(pausedContext);
    expect(made.isLocallyBusy()).toBe(true);
    made.resetStop();
    made.setBusy(null);
    made.setPaused(null);
    made.operationEnded();
    made.operationEnded();
    expect(busy.kinds).toEqual(["perform", "install", null]);
    expect(seen).toEqual(["progress", "paused", "reset", "paused none", "after"]);
  });

  it("touches nothing once another flow holds the slot, and does not hand over", () => {
    const { busy, seen, made } = callbacks();
    made.setBusy("perform");
    busy.takeOver();
    made.applySnapshotProgress({ downloaded: 1, total: 2, source: "s" });
    made.resetStop();
    made.setPaused(pausedContext);
    made.setBusy(null);
    made.setPaused(null);
    made.operationEnded();
    expect(seen).toEqual([]);
  });
});
