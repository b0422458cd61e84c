import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ReadinessHandshake, registerQuitListeners, retryDelayMs } from "../../src/shell/backendLink";

function setReadiness(value: unknown): void {
  window.__JXO_FRONTEND_READY__ = value;
}

// A send whose calls the test settles one by one.
function controlledSend() {
  const calls: { lang: string; generation: number; resolve: () => void; reject: (e: unknown) => void }[] = [];
  const send = vi.fn(
    (lang: string, readiness: { generation: number }) =>
      new Promise<void>((resolve, reject) => calls.push({ lang, generation: readiness.generation, resolve, reject })),
  );
  return { calls, send };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__JXO_FRONTEND_READY__;
});

describe("the readiness handshake", () => {
  it.each([
    ["generation 0", { generation: 0, token: "t" }],
    ["a fractional generation", { generation: 1.5, token: "t" }],
    ["an unsafe generation", { generation: 2 ** 53, token: "t" }],
    ["a blank token", { generation: 1, token: "   " }],
    ["a generation as text", { generation: "1", token: "t" }],
    ["no object", undefined],
  ])("sends nothing for %s until a valid object arrives", async (_case, readiness) => {
    const { calls, send } = controlledSend();
    const link = new ReadinessHandshake("en", { send, report: vi.fn() });
    setReadiness(readiness);
    link.start();
    link.readinessArrived();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(send).not.toHaveBeenCalled();
    setReadiness(Object.freeze({ generation: 3, token: "abc" }));
    link.readinessArrived();
    expect(calls.map((c) => [c.lang, c.generation])).toEqual([["en", 3]]);
    link.dispose();
  });

  it("re-sends at once on a language change while a call is in flight, and ignores the earlier failure", async () => {
    setReadiness({ generation: 1, token: "abc" });
    const { calls, send } = controlledSend();
    const report = vi.fn();
    const link = new ReadinessHandshake("en", { send, report });
    link.start();
    link.setLanguage("ar");
    expect(calls.map((c) => c.lang)).toEqual(["en", "ar"]);
    calls[0].reject(new Error("late"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(send).toHaveBeenCalledTimes(2);
    expect(report).not.toHaveBeenCalled();
    calls[1].resolve();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(send).toHaveBeenCalledTimes(2);
    link.dispose();
  });

  it("runs once more after the call in flight when a readiness event came meanwhile", async () => {
    setReadiness({ generation: 1, token: "abc" });
    const { calls, send } = controlledSend();
    const link = new ReadinessHandshake("en", { send, report: vi.fn() });
    link.start();
    link.readinessArrived();
    expect(send).toHaveBeenCalledTimes(1);
    calls[0].resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(send).toHaveBeenCalledTimes(2);
    link.dispose();
  });

  it("backs off 250, 500, 1000, 2000, 4000 and then 5000 ms, reporting the first failure only", async () => {
    setReadiness({ generation: 1, token: "abc" });
    const sentAt: number[] = [];
    const send = vi.fn(async () => {
      sentAt.push(Date.now());
      throw { code: "internal_error", message: "stale frontend readiness token" };
    });
    const report = vi.fn();
    const started = Date.now();
    const link = new ReadinessHandshake("en", { send, report });
    link.start();
    await vi.advanceTimersByTimeAsync(250 + 500 + 1000 + 2000 + 4000 + 5000 + 5000);
    const gaps = sentAt.map((at, i) => at - (i ? sentAt[i - 1] : started));
    expect(gaps).toEqual([0, 250, 500, 1000, 2000, 4000, 5000, 5000]);
    expect(report).toHaveBeenCalledTimes(1);
    expect(report).toHaveBeenCalledWith({
      kind: "native-shell-ready",
      message: "stale frontend readiness token",
      stack: null,
      componentStack: null,
    });
    expect(console.error).toHaveBeenCalledWith("[native-shell] frontend-ready handshake failed; retrying", expect.anything());
    expect(console.warn).toHaveBeenCalledWith("[native-shell] frontend-ready retry 2 failed", expect.anything());
    link.dispose();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(send).toHaveBeenCalledTimes(8);
  });

  it("cancels a scheduled retry when the readiness event comes, and counts afresh for a new pair", async () => {
    setReadiness({ generation: 1, token: "abc" });
    const send = vi.fn().mockRejectedValueOnce(new Error("one")).mockRejectedValueOnce(new Error("two"));
    send.mockResolvedValue(undefined);
    const report = vi.fn();
    const link = new ReadinessHandshake("en", { send, report });
    link.start();
    await vi.advanceTimersByTimeAsync(0);
    setReadiness({ generation: 2, token: "def" });
    link.readinessArrived();
    await vi.advanceTimersByTimeAsync(0);
    expect(send).toHaveBeenCalledTimes(2);
    // The new pair's first failure is a first failure again.
    expect(report).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(250);
    expect(send).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(send).toHaveBeenCalledTimes(3);
    link.dispose();
  });

  it("uses the delays of the back-off table", () => {
    expect([1, 2, 3, 4, 5, 6, 7, 40].map(retryDelayMs)).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000, 5000]);
  });
});

describe("the quit listeners", () => {
  it("undo a failed registration, report it once and retry until both are in place", async () => {
    const registered: string[] = [];
    const removed: string[] = [];
    let attempt = 0;
    const listen = vi.fn(async (event: string) => {
      if (event === "app://confirm-quit") attempt += 1;
      const fails = (attempt === 1 && event === "app://quit-blocked") || (attempt === 2 && event === "app://confirm-quit");
      if (fails) throw new Error(`refused ${event}`);
      registered.push(`${attempt}:${event}`);
      return () => {
        removed.push(`${attempt}:${event}`);
      };
    });
    const report = vi.fn();
    const onListening = vi.fn();
    const stop = registerQuitListeners({ listen, onConfirmQuit() {}, onQuitBlocked() {}, onListening, report });
    await vi.advanceTimersByTimeAsync(0);
    expect(removed).toEqual(["1:app://confirm-quit"]);
    expect(onListening).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(250);
    expect(onListening).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(500);
    expect(onListening).toHaveBeenCalledTimes(1);
    expect(registered).toEqual(["1:app://confirm-quit", "3:app://confirm-quit", "3:app://quit-blocked"]);
    expect(report).toHaveBeenCalledTimes(1);
    expect(report.mock.calls[0][0]).toMatchObject({ kind: "native-shell-listeners", message: "refused app://quit-blocked" });
    expect(console.error).toHaveBeenCalledWith("[native-shell] quit listener registration failed", expect.anything());
    expect(console.warn).toHaveBeenCalledWith("[native-shell] quit listener retry 2 failed", expect.anything());
    stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(removed).toEqual(["1:app://confirm-quit", "3:app://confirm-quit", "3:app://quit-blocked"]);
  });

  it("removes a registration that resolves after the shell was removed", async () => {
    let resolve: (remove: () => void) => void = () => {};
    const removed = vi.fn();
    const listen = vi.fn(() => new Promise<() => void>((r) => (resolve = r)));
    const onListening = vi.fn();
    const stop = registerQuitListeners({ listen, onConfirmQuit() {}, onQuitBlocked() {}, onListening, report: vi.fn() });
    stop();
    resolve(removed);
    await vi.advanceTimersByTimeAsync(0);
    expect(removed).toHaveBeenCalledTimes(1);
    expect(onListening).not.toHaveBeenCalled();
    expect(listen).toHaveBeenCalledTimes(1);
  });
});

