import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, managerApi, normalizeSettings, SETTINGS_CHANGED_EVENT } from "../../src/api/client";
import { installBridge, Refusal, removeBridge } from "../fakeBridge";

afterEach(() => {
  removeBridge();
  localStorage.clear();
});

describe("the settings normaliser", () => {
  it.each([
    ["a non-numeric text", "soon", 900],
    ["a missing value", undefined, 900],
    ["null", null, 60],
    ["the empty text", "", 60],
    ["30", 30, 60],
    ["10000000", 10000000, 604800],
    ["120.9", 120.9, 120],
    ["a numeric text", "3600", 3600],
  ])("reads an interval of %s as %d seconds", (_name, interval, seconds) => {
    expect(normalizeSettings({ periodicCheckIntervalSeconds: interval }).periodicCheckIntervalSeconds).toBe(seconds);
  });

  it.each([
    [{ autoCheck: false }, { autoCheck: false, periodicCheck: false, checkOnStartup: false }],
    [{ autoCheck: false, periodicCheck: true }, { autoCheck: true, periodicCheck: true, checkOnStartup: false }],
    [{ periodicCheck: false, checkOnStartup: true }, { autoCheck: false, periodicCheck: false, checkOnStartup: true }],
    [{ autoCheck: "no" }, { autoCheck: true, periodicCheck: true, checkOnStartup: true }],
  ])("ties the check switches of %j", (input, expected) => {
    expect(normalizeSettings(input)).toMatchObject(expected);
  });

  it("falls back from a custom source or proxy without an address, and from an unknown proxy mode", () => {
    expect(normalizeSettings({ source: "custom", customUrl: "   " })).toMatchObject({ source: "auto", customUrl: "" });
    expect(normalizeSettings({ source: "custom", customUrl: " https://m.example/ " })).toMatchObject({
      source: "custom",
      customUrl: "https://m.example/",
    });
    expect(normalizeSettings({ source: null }).source).toBe("auto");
    expect(normalizeSettings({ proxyMode: "custom", customProxyUrl: "" }).proxyMode).toBe("system");
    expect(normalizeSettings({ proxyMode: "socks" }).proxyMode).toBe("system");
    expect(normalizeSettings({ proxyMode: "direct" }).proxyMode).toBe("direct");
  });

  it.each([
    ["another platform", { platform: "linux", target: "x64", version: "1.2.0", skippedAt: 5 }, null],
    ["an empty target", { platform: "windows", target: " ", version: "1.2.0", skippedAt: 5 }, null],
    ["a non-numeric time", { platform: "windows", target: "x64", version: "1.2.0", skippedAt: "soon" }, null],
    ["not an object", "1.2.0", null],
    [
      "a negative fractional time and padded texts",
      { platform: "macos", target: " arm64 ", version: " 1.2.0 ", skippedAt: -5.5 },
      { platform: "macos", target: "arm64", version: "1.2.0", skippedAt: 0 },
    ],
  ])("keeps a skipped update with %s as %j", (_name, record, expected) => {
    expect(normalizeSettings({ skippedMorvaUpdate: record }).skippedMorvaUpdate).toEqual(expected);
  });

  it("keeps theme names untrimmed, drops blank ones, always requires signatures and passes unknown keys", () => {
    const settings = normalizeSettings({
      morvaTheme: "  Dusk  ",
      morvaThemeDir: "   ",
      morvaThemeStoreDir: 7,
      signedOnly: false,
      schemaVersion: 3,
      futureKey: { a: 1 },
    });
    expect(settings).toMatchObject({ morvaTheme: "  Dusk  ", morvaThemeDir: null, morvaThemeStoreDir: null });
    expect(settings.signedOnly).toBe(true);
    expect(settings.schemaVersion).toBe(3);
    expect(settings.futureKey).toEqual({ a: 1 });
  });

  it("gives the defaults, in their order, for anything that is not an object", () => {
    for (const input of [undefined, null, "settings", [1, 2]]) {
      const settings = normalizeSettings(input);
      expect(settings).toEqual(DEFAULT_SETTINGS);
      expect(Object.keys(settings)).toEqual(Object.keys(DEFAULT_SETTINGS));
    }
    expect(DEFAULT_SETTINGS.installRoot).toBe("%LOCALAPPDATA%\\Programs\\Morva");
  });
});

describe("the settings cache", () => {
  it("answers getSettings from the cache when the back end fails, and the defaults when the cache is corrupt", async () => {
    installBridge({ get_settings: new Refusal({ code: "io", message: "disk gone" }) });
    localStorage.setItem("jxo.settings", JSON.stringify({ autoCheck: false, installRoot: "D:\\Morva" }));
    expect(await managerApi.getSettings()).toMatchObject({ autoCheck: false, installRoot: "D:\\Morva" });
    localStorage.setItem("jxo.settings", "{ not json");
    expect(await managerApi.getSettings()).toEqual(DEFAULT_SETTINGS);
    expect(localStorage.getItem("jxo.settings")).toBe("{ not json");
  });

  it("sends normalised settings, then caches and announces the stored answer", async () => {
    const bridge = installBridge({ set_settings: (args: Record<string, unknown> | undefined) => ({ ...(args?.settings as object), schemaVersion: 2 }) });
    const announced: unknown[] = [];
    const listener = (event: Event) => announced.push((event as CustomEvent).detail);
    window.addEventListener(SETTINGS_CHANGED_EVENT, listener);
    const saved = await managerApi.setSettings({ autoCheck: false, signedOnly: false, periodicCheckIntervalSeconds: 5 });
    window.removeEventListener(SETTINGS_CHANGED_EVENT, listener);

    const sent = bridge.calls[0].args?.settings as Record<string, unknown>;
    expect(sent).toMatchObject({ signedOnly: true, autoCheck: false, periodicCheck: false, periodicCheckIntervalSeconds: 60 });
    expect(saved.schemaVersion).toBe(2);
    expect(announced).toEqual([saved]);
    expect(JSON.parse(localStorage.getItem("jxo.settings") ?? "null")).toEqual(saved);
  });

  it("leaves cache and event alone when the back end refuses, and passes the refusal on", async () => {
    const refusal = { code: "invalid_settings", message: "customUrl must be https" };
    installBridge({ set_settings: new Refusal(refusal), win_set_install_root: new Refusal(refusal) });
    let events = 0;
    const listener = () => (events += 1);
    window.addEventListener(SETTINGS_CHANGED_EVENT, listener);
    await expect(managerApi.setSettings({ source: "custom" })).rejects.toEqual(refusal);
    await expect(managerApi.winSetInstallRoot("D:\\x")).rejects.toEqual(refusal);
    window.removeEventListener(SETTINGS_CHANGED_EVENT, listener);
    expect(events).toBe(0);
    expect(localStorage.getItem("jxo.settings")).toBeNull();
  });
});
