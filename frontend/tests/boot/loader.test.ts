import { afterEach, describe, expect, it, vi } from "vitest";
import { renderStaticCrash, startLoader } from "../../src/index";
import { installBridge, Refusal, removeBridge } from "../fakeBridge";

afterEach(() => {
  removeBridge();
  document.body.innerHTML = "";
});

describe("the static crash page", () => {
  it("shows a hostile error message as text and reports it", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = installBridge({ log_frontend_error: null });
    document.body.innerHTML = '<div id="root"><p>old</p></div>';
    const page = renderStaticCrash(new Error('<img src=x onerror="window.hacked=1">'), document, false);
    expect(page.querySelector("img")).toBeNull();
    expect(page.querySelector("pre")?.textContent).toBe('Error: <img src=x onerror="window.hacked=1">');
    expect(document.getElementById("root")?.children).toHaveLength(1);
    expect(bridge.calls[0]).toMatchObject({ command: "log_frontend_error", args: { payload: { kind: "bootstrap" } } });
  });

  it("creates the root when the page has none, and shows why quitting failed", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge({ log_frontend_error: null, confirm_quit: new Refusal({ code: "operation_busy", message: "" }) });
    const page = renderStaticCrash("lost", document, false);
    expect(document.getElementById("root")?.contains(page)).toBe(true);
    const [, quit] = page.querySelectorAll("button");
    quit.click();
    await vi.waitFor(() => expect(page.querySelector('p[role="alert"]')).not.toBeNull());
    expect(page.querySelector('p[role="alert"]')?.textContent).toBe("The backend kept the app open.");
    expect((quit as HTMLButtonElement).disabled).toBe(false);
  });

  it("replaces the page when the boot fails, keeping the blocker, and removes the blocker after a boot", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const removed: string[] = [];
    const blocker = () => () => removed.push("blocker");
    await startLoader(async () => ({ bootstrap: async () => {} }), blocker);
    expect(removed).toEqual(["blocker"]);
    await startLoader(async () => ({ bootstrap: () => Promise.reject("no module") }), blocker);
    expect(removed).toEqual(["blocker"]);
    expect(document.querySelector("[data-static-crash] pre")?.textContent).toBe("Error: no module");
  });
});
