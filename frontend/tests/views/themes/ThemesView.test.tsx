// The skins view in jsdom over a stand-in bridge: back-end and package
// texts shown as text, a theme's junk colours kept out of the page, a
// dropped folder of files reduced to its packages, a group name never
// submitted while an input method composes, and the drop listener gone
// with the view even when it closes before the listener is in place.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ThemeEntry } from "../../../src/api/records/themes";
import { I18nProvider } from "../../../src/i18n";
import { ThemeProvider } from "../../../src/ui/appearance";
import { DRAG_DROP_EVENT, ThemesView } from "../../../src/views/themes/ThemesView";
import { installBridge, matchMediaWith, Refusal, removeBridge, type Answer } from "../../fakeBridge";
import { themeEntry, themeStatus } from "./fixtures";

const STATUS = themeStatus({ storeDir: "/data/themes" });
const entry = (id: string, extra: Partial<ThemeEntry> = {}) => themeEntry(id, { name: id, ...extra });

const SETTINGS = { skinGroups: [], morvaThemeDir: null, morvaTheme: null };

function show(answers: Record<string, Answer>) {
  const bridge = installBridge({
    morva_theme_list: [],
    morva_theme_status: STATUS,
    get_settings: SETTINGS,
    morva_theme_catalog: [],
    ...answers,
  });
  const view = render(
    <I18nProvider initial="en">
      <ThemeProvider>
        <ThemesView navigate={() => {}} />
      </ThemeProvider>
    </I18nProvider>,
  );
  return { bridge, view };
}

beforeEach(() => {
  localStorage.clear();
  matchMediaWith(["(prefers-reduced-motion: reduce)"]);
});
afterEach(() => {
  cleanup();
  removeBridge();
});

describe("the skins view", () => {
  it("shows theme texts and a refusal's message as text, never as markup", async () => {
    const markup = '<img src="x" onerror="window.__hit = 1"><b>bold</b>';
    show({
      morva_theme_list: [entry("t", { name: markup, description: markup })],
      morva_theme_import: new Refusal({ code: "internal_error", message: markup }),
    });
    await screen.findAllByText(markup);
    fireEvent.click(screen.getByRole("button", { name: "Import theme package (.morvaskin)" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(markup));
    expect(document.querySelector(".skins-page b, .skins-page img")).toBeNull();
  });

  it("draws only colours that read as colours", async () => {
    const junk = "red; background-image: url(https://example.invalid/x)";
    show({ morva_theme_list: [entry("t", { colors: { a: junk, b: "#102030" } })] });
    await screen.findByText("t");
    const styles = [...document.querySelectorAll<HTMLElement>(".skins-page [style]")].map((e) => e.getAttribute("style") ?? "");
    expect(styles.join(" ")).not.toContain("url(");
    expect(styles.join(" ")).toContain("rgb(16, 32, 48)");
    expect(document.querySelectorAll(".swatch")).toHaveLength(1);
  });

  it("imports only the dropped packages, one after the other", async () => {
    const { bridge } = show({ morva_theme_import_path: () => entry("x") });
    await waitFor(() => expect(bridge.listening(DRAG_DROP_EVENT)).toBe(1));
    act(() => bridge.emit(DRAG_DROP_EVENT, { type: "drop", paths: ["/d/a.png", "/d/ONE.MORVASKIN", "/d/two.morvaskin"] }));
    await waitFor(() => expect(bridge.commands().filter((c) => c === "morva_theme_import_path")).toHaveLength(2));
    const imported = bridge.calls.filter((c) => c.command === "morva_theme_import_path").map((c) => c.args?.path);
    expect(imported).toEqual(["/d/ONE.MORVASKIN", "/d/two.morvaskin"]);
    act(() => bridge.emit(DRAG_DROP_EVENT, { type: "drop", paths: ["/d/a.png", "/d/b.jpg"] }));
    act(() => bridge.emit(DRAG_DROP_EVENT, { type: "over", paths: ["/d/c.morvaskin"] }));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(bridge.commands().filter((c) => c === "morva_theme_import_path")).toHaveLength(2);
  });

  it("leaves no drop listener behind, also when it closes before listening", async () => {
    const first = show({});
    await waitFor(() => expect(first.bridge.listening(DRAG_DROP_EVENT)).toBe(1));
    first.view.unmount();
    await waitFor(() => expect(first.bridge.listening(DRAG_DROP_EVENT)).toBe(0));
    cleanup();
    const second = show({});
    second.view.unmount();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(second.bridge.listening(DRAG_DROP_EVENT)).toBe(0);
  });

  it("never submits a group name while an input method composes", async () => {
    const { bridge } = show({
      morva_theme_list: [entry("a")],
      set_settings: (args: Record<string, unknown> | undefined) => args?.settings,
    });
    fireEvent.click(await screen.findByRole("button", { name: "+ New group" }));
    const field = await screen.findByLabelText("Group name");
    fireEvent.change(field, { target: { value: "かな" } });
    fireEvent.keyDown(field, { key: "Enter", keyCode: 229, isComposing: true });
    expect(bridge.commands()).not.toContain("set_settings");
    expect(screen.getByRole("heading", { name: "New group" })).toBeTruthy();
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(bridge.commands()).toContain("set_settings"));
    const saved = bridge.calls.find((c) => c.command === "set_settings")?.args?.settings as { skinGroups: unknown[] };
    expect(saved.skinGroups).toEqual([expect.objectContaining({ name: "かな", skinIds: [] })]);
  });

  it("brings a closed keeper error back only with a new text", async () => {
    let lastError = "socket closed";
    show({
      morva_theme_list: [entry("a")],
      morva_theme_status: () => ({ ...STATUS, activeTheme: "a", daemon: { running: true, port: 9345, themeId: "a", stamp: null, connectedTargets: 1, lastError } }),
    });
    const banner = await screen.findByText("Theme keeper reported: socket closed");
    fireEvent.click(banner.closest(".banner")!.querySelector(".banner-close")!);
    await waitFor(() => expect(screen.queryByText(/Theme keeper reported/)).toBeNull());
    lastError = "target lost";
    // a settings change anywhere reloads the status
    act(() => void window.dispatchEvent(new CustomEvent("jxo:settings-changed")));
    await screen.findByText("Theme keeper reported: target lost");
  });
});
