// The interface shell in jsdom over a stand-in bridge: window mode with its
// size memory, window drag, the router's focus moves, the navigation lock
// and the quit dialog's forms.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { I18nProvider, translate } from "../../src/i18n";
import { AppViews } from "../../src/shell/AppViews";
import { blockedBody, readQuitBlocked } from "../../src/shell/QuitDialog";
import { installWindowDrag } from "../../src/shell/windowDrag";
import { EXPANDED_SIZE_KEY, WindowModeProvider } from "../../src/shell/windowMode";
import { ThemeProvider, useTheme } from "../../src/ui/appearance";
import { acquireNavigationLock, isNavigationLocked, subscribeNavigationLock } from "../../src/ui/navigationLock";
import { useWindowMode } from "../../src/ui/windowModeContext";
import { installBridge, matchMediaWith, Refusal, removeBridge, type FakeBridge } from "../fakeBridge";

const REDUCED = "(prefers-reduced-motion: reduce)";
const t = (key: string) => translate("en", key);

beforeEach(() => {
  localStorage.clear();
  matchMediaWith([]);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeBridge();
  delete document.documentElement.dataset.windowMode;
  vi.useRealTimers();
});

const flush = () => act(async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
});

function ModeProbe() {
  const windowMode = useWindowMode()!;
  return (
    <button type="button" data-mode={windowMode.mode} onClick={() => windowMode.setMode("expanded")}>
      {windowMode.mode}
    </button>
  );
}

function renderModeProbe() {
  render(
    <I18nProvider initial="en">
      <WindowModeProvider>
        <ModeProbe />
      </WindowModeProvider>
    </I18nProvider>,
  );
}

function expandAnswer(bridge: () => FakeBridge) {
  return (args: Record<string, unknown> | undefined) => {
    const calls = bridge().calls.filter((c) => c.command === "set_window_mode");
    return args?.mode === "expanded"
      ? { mode: "expanded", width: (args.width as number) ?? 1100, height: (args.height as number) ?? 720 + calls.length }
      : { mode: "compact", width: 400, height: 640 };
  };
}

describe("the window mode", () => {
  it("with reduced motion switches without the fading attribute and without waiting", async () => {
    matchMediaWith([REDUCED]);
    // The page's timeouts only: the animation frames keep their own timer, so
    // a frame still asked for when the case ends (the motion library's
    // ticker) is not left on a fake clock that the next cases never run.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    let bridge!: FakeBridge;
    bridge = installBridge({ set_window_mode: expandAnswer(() => bridge) });
    const marks: (string | null)[] = [];
    const observer = new MutationObserver(() =>
      marks.push(document.documentElement.getAttribute("data-window-mode-switching")),
    );
    observer.observe(document.documentElement, { attributes: true });
    renderModeProbe();
    fireEvent.click(screen.getByRole("button"));
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(bridge.commands()).toContain("set_window_mode");
    await act(async () => vi.runAllTimersAsync());
    observer.disconnect();
    expect(marks.filter((m) => m !== null)).toEqual([]);
    expect(document.documentElement.dataset.windowMode).toBe("expanded");
  });

  it.each([
    ["a width stored as text", '{"width":"1200","height":800}', { mode: "expanded" }],
    ["an unreadable size", "{", { mode: "expanded" }],
    ["a remembered size", '{"width":1200,"height":800}', { mode: "expanded", width: 1200, height: 800 }],
  ])("asks for the expanded size given %s", async (_case, stored, args) => {
    localStorage.setItem(EXPANDED_SIZE_KEY, stored);
    let bridge!: FakeBridge;
    bridge = installBridge({ set_window_mode: expandAnswer(() => bridge) });
    renderModeProbe();
    fireEvent.click(screen.getByRole("button"));
    await vi.waitFor(() => expect(screen.getByRole("button").dataset.mode).toBe("expanded"));
    expect(bridge.calls.find((c) => c.command === "set_window_mode")?.args).toEqual(args);
  });

  it("keeps the mode when the switch fails", async () => {
    installBridge({ set_window_mode: new Refusal({ code: "internal_error", message: "main window unavailable" }) });
    renderModeProbe();
    fireEvent.click(screen.getByRole("button"));
    await vi.waitFor(() => expect(console.warn).toHaveBeenCalledWith("[window-mode] switch failed", expect.anything()));
    await vi.waitFor(() => expect(document.documentElement.hasAttribute("data-window-mode-switching")).toBe(false));
    expect(screen.getByRole("button").dataset.mode).toBe("compact");
    expect(document.documentElement.dataset.windowMode).toBe("compact");
  });

  it("remembers the last expanded size in logical pixels once the resizing has paused", async () => {
    matchMediaWith([REDUCED]);
    let bridge!: FakeBridge;
    bridge = installBridge({ set_window_mode: expandAnswer(() => bridge) }, { scaleFactor: 2 });
    renderModeProbe();
    await flush();
    // Compact: resizes are not recorded.
    bridge.emit("window://resized", { width: 900, height: 900 });
    fireEvent.click(screen.getByRole("button"));
    await vi.waitFor(() => expect(screen.getByRole("button").dataset.mode).toBe("expanded"));
    expect(JSON.parse(localStorage.getItem(EXPANDED_SIZE_KEY)!)).toEqual({ width: 1100, height: 721 });
    vi.useFakeTimers();
    bridge.emit("window://resized", { width: 2400, height: 1500 });
    await vi.advanceTimersByTimeAsync(300);
    bridge.emit("window://resized", { width: 2600, height: 1600 });
    await vi.advanceTimersByTimeAsync(399);
    expect(JSON.parse(localStorage.getItem(EXPANDED_SIZE_KEY)!)).toEqual({ width: 1100, height: 721 });
    await vi.advanceTimersByTimeAsync(1);
    expect(JSON.parse(localStorage.getItem(EXPANDED_SIZE_KEY)!)).toEqual({ width: 1300, height: 800 });
    // A size still waiting is saved when the provider goes.
    bridge.emit("window://resized", { width: 2000, height: 1400 });
    cleanup();
    expect(JSON.parse(localStorage.getItem(EXPANDED_SIZE_KEY)!)).toEqual({ width: 1000, height: 700 });
    expect(bridge.listening("window://resized")).toBe(0);
  });
});

describe("the window drag", () => {
  let bar: HTMLElement;
  let button: HTMLElement;
  let maximizing = false;
  let bridge: FakeBridge;
  let remove: () => void;
  beforeEach(() => {
    document.body.innerHTML = '<header data-app-drag=""><button type="button">x</button></header>';
    bar = document.querySelector("header")!;
    button = document.querySelector("button")!;
    bridge = installBridge();
    maximizing = false;
    remove = installWindowDrag({ isDesktop: () => true, canMaximize: () => maximizing });
  });
  afterEach(() => remove());

  const down = (target: Element, x: number, y: number, detail = 1) =>
    fireEvent.mouseDown(target, { button: 0, screenX: x, screenY: y, detail });
  const move = (x: number, y: number) => fireEvent.mouseMove(document, { screenX: x, screenY: y });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("starts dragging only from two pixels of movement", async () => {
    down(bar, 10, 10);
    move(11, 10);
    await settle();
    expect(bridge.operations).toEqual([]);
    move(11, 11);
    move(30, 30);
    await settle();
    expect(bridge.operations).toEqual(["startDragging"]);
  });

  it("maximises on a double click only when allowed, and never drags from it", async () => {
    for (const allowed of [false, true]) {
      maximizing = allowed;
      down(bar, 10, 10, 1);
      down(bar, 10, 10, 2);
      move(40, 40);
    }
    await settle();
    expect(bridge.operations).toEqual(["toggleMaximize"]);
  });

  it("never drags from a window button inside the bar, nor after the release or a lost focus", async () => {
    down(button, 10, 10);
    move(40, 40);
    down(bar, 10, 10);
    fireEvent.mouseUp(document);
    move(40, 40);
    down(bar, 10, 10);
    fireEvent.blur(window);
    move(40, 40);
    await settle();
    expect(bridge.operations).toEqual([]);
  });
});

describe("the router and the navigation lock", () => {
  async function expandedViews() {
    let bridge!: FakeBridge;
    bridge = installBridge({ set_window_mode: expandAnswer(() => bridge) });
    matchMediaWith([REDUCED]);
    render(
      <I18nProvider initial="en">
        <ThemeProvider>
          <WindowModeProvider>
            <AppViews />
          </WindowModeProvider>
        </ThemeProvider>
      </I18nProvider>,
    );
    fireEvent.click(screen.getByTitle(t("nav.expand")));
    await screen.findByRole("navigation");
    return bridge;
  }
  const railItem = (label: string) =>
    label === t("nav.collapse")
      ? screen.getByRole("button", { name: label })
      : within(screen.getByRole("navigation")).getByRole("button", { name: label });

  it("moves focus into each new view without scrolling, and keeps the home view mounted", async () => {
    await expandedViews();
    const focusCalls: { element: Element; options: FocusOptions | undefined }[] = [];
    const focus = HTMLElement.prototype.focus;
    vi.spyOn(HTMLElement.prototype, "focus").mockImplementation(function (this: HTMLElement, options) {
      focusCalls.push({ element: this, options });
      focus.call(this, options);
    });
    const homeGear = document.querySelector('[data-view="home"] [data-page-focus]')!;
    for (const [label, view] of [
      [t("themes.title"), "themes"],
      [t("nav.settings"), "settings"],
      [t("rail.home"), "home"],
      [t("nav.config"), "config"],
    ]) {
      fireEvent.click(railItem(label));
      await vi.waitFor(() => expect(document.activeElement?.closest("[data-view]")?.getAttribute("data-view")).toBe(view));
      expect(document.activeElement?.hasAttribute("data-page-focus")).toBe(true);
      expect(document.querySelectorAll("[data-view]").length).toBe(view === "home" ? 1 : 2);
      expect(document.querySelector('[data-view="home"] [data-page-focus]')).toBe(homeGear);
    }
    expect(focusCalls.length).toBeGreaterThan(0);
    for (const call of focusCalls) expect(call.options).toEqual({ preventScroll: true });
    // Back from a view goes where its bar says.
    fireEvent.click(screen.getByRole("button", { name: t("nav.back") }));
    await vi.waitFor(() => expect(railItem(t("nav.settings")).getAttribute("aria-current")).toBe("page"));
  });

  it("disables the sections while the lock is held, but not the collapse button", async () => {
    await expandedViews();
    const release = acquireNavigationLock();
    onTestFinished(release);
    await flush();
    for (const label of [t("rail.home"), t("themes.title"), t("nav.config"), t("nav.settings")])
      expect((railItem(label) as HTMLButtonElement).disabled).toBe(true);
    expect((railItem(t("nav.collapse")) as HTMLButtonElement).disabled).toBe(false);
    release();
    await flush();
    expect((railItem(t("rail.home")) as HTMLButtonElement).disabled).toBe(false);
  });

  it("releases a holder once however often its release is called", () => {
    const heard: boolean[] = [];
    const stop = subscribeNavigationLock((locked) => heard.push(locked));
    const first = acquireNavigationLock();
    const second = acquireNavigationLock();
    first();
    first();
    expect(isNavigationLocked()).toBe(true);
    second();
    expect(isNavigationLocked()).toBe(false);
    expect(heard).toEqual([true, false]);
    stop();
  });
});

describe("the blocked quit dialog", () => {
  it.each([
    [{ decision: "block", phase: "committing", reasonCode: "committing", reason: "x", kind: "update" }, "close.blocked.reason.committing"],
    [{ reasonCode: "finishing", reason: "x" }, "close.blocked.reason.finishing"],
    [{ decision: "block", phase: "finishing", reasonCode: "other-process", reason: "x" }, "close.blocked.reason.otherProcess"],
    [{ reason_code: "other-process" }, "close.blocked.reason.otherProcess"],
    [{ reasonCode: "  ", reason_code: "committing" }, "close.blocked.reason.committing"],
    [{ reasonCode: "busy-elsewhere", reason: "正在执行操作" }, "正在执行操作"],
    [{ reasonCode: "busy-elsewhere", reason: " " }, "close.blocked.body"],
    [{}, "close.blocked.body"],
    [null, "close.blocked.body"],
  ])("for %j says %s", (payload, expected) => {
    const form = readQuitBlocked(payload);
    expect(form.form).toBe("blocked");
    if (form.form !== "blocked") return;
    expect(blockedBody(form, (key) => key)).toBe(expected);
  });
});

function ThemeProbe() {
  const theme = useTheme();
  return (
    <button type="button" onClick={() => theme.setMode("light")}>
      {theme.mode}/{theme.resolved}
    </button>
  );
}

describe("the appearance", () => {
  it("shows the chosen mode at once and restyles the page once that is painted", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    localStorage.setItem("jxo.theme", "dark");
    document.documentElement.dataset.theme = "dark";
    const probe = within(
      render(
        <ThemeProvider>
          <ThemeProbe />
        </ThemeProvider>,
      ).container,
    ).getByRole("button");
    await act(async () => probe.click());
    expect(probe.textContent).toBe("light/dark");
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(localStorage.getItem("jxo.theme")).toBe("light");
    await act(async () => {
      vi.advanceTimersByTime(20);
    });
    expect(probe.textContent).toBe("light/light");
    expect(document.documentElement.dataset.theme).toBe("light");
  });
});
