// The boot's last lines of defence: the root error boundary with its own
// language choice and failure signal, the operation risk, and the page-wide
// error capture.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { classifyOperationRisk } from "../../src/boot/bootstrap";
import { installGlobalErrorHandlers } from "../../src/boot/globalErrors";
import { crashBodyKey } from "../../src/shell/CrashBoundary";
import { installBridge, removeBridge } from "../fakeBridge";

function Thrower(): never {
  throw new Error("render failed");
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  removeBridge();
  delete window.__JXO_FRONTEND_READY__;
});

describe("the operation risk and the crash bodies", () => {
  it.each([
    [null, "idle", "crash.body"],
    ["committing", "idle", "crash.body"],
    [{ kind: "update", phase: "downloading", paused: true, interruptible: false }, "paused", "crash.bodyPaused"],
    [{ kind: "update", phase: "committing", interruptible: true }, "critical", "crash.bodyCritical"],
    [{ kind: "install", phase: "finishing" }, "critical", "crash.bodyCritical"],
    [{ kind: "adopt", phase: "preparing", interruptible: false }, "critical", "crash.bodyCritical"],
    [{ kind: "install", phase: "downloading", interruptible: true }, "active", "crash.bodyActive"],
    [{ kind: "uninstall", phase: "applying", interruptible: true }, "active", "crash.body"],
    [{ kind: "set-install-root", phase: "preparing", interruptible: true }, "idle", "crash.body"],
  ])("%j is %s, and the crash screen says %s", (snapshot, risk, body) => {
    expect(classifyOperationRisk(snapshot)).toBe(risk);
    expect(crashBodyKey(snapshot)).toBe(body);
  });
});

describe("the root error boundary", () => {
  // A fresh boot module each time: the failure signal is sent once a page.
  async function crash() {
    vi.resetModules();
    const { RootErrorBoundary } = await import("../../src/boot/bootstrap");
    render(
      <RootErrorBoundary>
        <Thrower />
      </RootErrorBoundary>,
    );
    return screen.findByRole("heading", { level: 1 });
  }

  it.each([
    ["zh-TW", "应用界面无法启动", "ltr"],
    ["ar", "تعذر بدء واجهة التطبيق", "rtl"],
    ["fr", "The app shell could not start", "ltr"],
  ])("with jxo.lang %s shows %s", async (lang, title, dir) => {
    localStorage.setItem("jxo.lang", lang);
    const heading = await crash();
    expect(heading.textContent).toBe(title);
    expect(heading.closest("[data-root-crash]")?.getAttribute("dir")).toBe(dir);
  });

  it("takes the browser's language when storage fails", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(navigator, "language", "get").mockReturnValue("zh-CN");
    expect((await crash()).textContent).toBe("应用界面无法启动");
  });

  it("reports the failure, shows the risk of the running operation and sends frontend_failed once the readiness object arrives", async () => {
    const bridge = installBridge({
      log_frontend_error: null,
      get_operation_snapshot: { kind: "update", phase: "committing", paused: false, interruptible: false },
      frontend_failed: null,
    });
    await crash();
    await screen.findByText(/A protected install step is active/);
    expect(bridge.calls.find((c) => c.command === "log_frontend_error")?.args).toMatchObject({
      payload: { kind: "root.render", message: "render failed" },
    });
    expect(bridge.commands()).not.toContain("frontend_failed");
    // The event's detail does not count: the window property does.
    act(() => {
      window.dispatchEvent(new CustomEvent("jxo:frontend-readiness", { detail: { generation: 4, token: "x" } }));
    });
    window.__JXO_FRONTEND_READY__ = Object.freeze({ generation: 4, token: "x" });
    act(() => {
      window.dispatchEvent(new CustomEvent("jxo:frontend-readiness"));
      window.dispatchEvent(new CustomEvent("jxo:frontend-readiness"));
    });
    const failed = bridge.calls.filter((c) => c.command === "frontend_failed");
    expect(failed.map((c) => c.args)).toEqual([{ generation: 4, token: "x" }]);
  });
});

describe("the page-wide error capture", () => {
  async function capture() {
    const bridge = installBridge({ log_frontend_error: null });
    installGlobalErrorHandlers();
    installGlobalErrorHandlers();
    const fatal: unknown[] = [];
    const onFatal = (event: Event) => fatal.push((event as CustomEvent).detail.error);
    window.addEventListener("jxo:fatal", onFatal);
    const reports = () =>
      bridge.calls.filter((c) => c.command === "log_frontend_error").map((c) => (c.args as { payload: unknown }).payload);
    return { fatal, reports, done: () => window.removeEventListener("jxo:fatal", onFatal) };
  }

  it.each([
    "ResizeObserver loop limit exceeded",
    "ResizeObserver loop completed with undelivered notifications",
  ])("neither reports nor shows %s", async (message) => {
    const { fatal, reports, done } = await capture();
    window.dispatchEvent(new ErrorEvent("error", { message }));
    window.dispatchEvent(new ErrorEvent("error", { message: "x", error: new Error(message) }));
    expect(reports()).toEqual([]);
    expect(fatal).toEqual([]);
    done();
  });

  it("reports an error object once and hands it to the crash boundary; a failed resource is only reported", async () => {
    const { fatal, reports, done } = await capture();
    const error = new Error("boom");
    window.dispatchEvent(new ErrorEvent("error", { message: "boom", error }));
    window.dispatchEvent(new ErrorEvent("error", {}));
    expect(reports()).toMatchObject([
      { kind: "window.error", message: "boom" },
      { kind: "window.error", message: "Unknown window.error" },
    ]);
    expect(fatal).toEqual([error]);
    done();
  });

  it("reports an unhandled rejection without showing it", async () => {
    const { fatal, reports, done } = await capture();
    window.dispatchEvent(Object.assign(new Event("unhandledrejection"), { reason: { code: "x" } }));
    expect(reports()).toMatchObject([{ kind: "unhandledrejection", message: "[object Object]" }]);
    expect(fatal).toEqual([]);
    done();
  });
});
