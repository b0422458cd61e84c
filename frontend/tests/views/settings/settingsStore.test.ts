// The settings view's store over a save function the test answers by hand:
// the save loop, stale answers, hydration, the guarded form; the interval
// fields and label; the order of the top banners.
import { describe, expect, it } from "vitest";
import { defaultSettings, normalizeSettings, type FrontendSettings } from "../../../src/api/client";
import { translate } from "../../../src/i18n";
import {
  HEALTHY,
  intervalLabel,
  intervalWithField,
  SettingsStore,
  splitInterval,
  topBanners,
} from "../../../src/views/settings/settingsStore";

interface Save {
  sent: FrontendSettings;
  answer: (value?: FrontendSettings) => Promise<void>;
  refuse: (message: string) => Promise<void>;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// A store whose saves wait for the test; the back end answers with the
// normalised value it was sent unless told otherwise.
function storeWithManualSaves() {
  const saves: Save[] = [];
  const store = new SettingsStore(
    (sent) =>
      new Promise<FrontendSettings>((resolve, reject) => {
        saves.push({
          sent,
          answer: async (value) => {
            resolve(normalizeSettings(value ?? sent));
            await settle();
          },
          refuse: async (message) => {
            reject({ code: "internal", message });
            await settle();
          },
        });
      }),
  );
  return { store, saves };
}

const edit = (store: SettingsStore, change: Partial<FrontendSettings>) =>
  store.update({ ...store.snapshot().settings, ...change });

describe("the settings store's save loop", () => {
  it("sends the first of five quick edits at once and only the newest after it", async () => {
    const { store, saves } = storeWithManualSaves();
    store.hydrate(defaultSettings());
    for (const askBefore of [false, true, false, true, false]) edit(store, { askBefore, confirmClose: askBefore });
    expect(saves).toHaveLength(1);
    expect(store.snapshot().status).toBe("saving");
    await saves[0].answer();
    expect(saves).toHaveLength(2);
    expect(saves.map((s) => s.sent.askBefore)).toEqual([false, false]);
    await saves[1].answer();
    expect(saves).toHaveLength(2);
    expect(store.snapshot()).toMatchObject({ status: "idle", error: null });
    expect(store.snapshot().settings.askBefore).toBe(false);
  });

  it("ignores the answer and the failure of a save overtaken by newer edits", async () => {
    const { store, saves } = storeWithManualSaves();
    store.hydrate(defaultSettings());
    edit(store, { askBefore: false });
    edit(store, { confirmClose: false });
    // The first answer arrives while the second edit waits: the shown value stays the user's.
    await saves[0].refuse("disk full");
    expect(store.snapshot()).toMatchObject({ status: "saving", error: null });
    expect(store.snapshot().settings).toMatchObject({ askBefore: false, confirmClose: false });
    await saves[1].answer();
    expect(store.snapshot()).toMatchObject({ status: "idle", error: null });
  });

  it("keeps a refused edit on screen with the back end's text, and Retry sends it again", async () => {
    const { store, saves } = storeWithManualSaves();
    store.hydrate(defaultSettings());
    edit(store, { source: "custom", customUrl: "https://127.0.0.1/" });
    await saves[0].refuse("update source must not be a loopback address");
    expect(store.snapshot()).toMatchObject({ status: "error", error: "update source must not be a loopback address" });
    expect(store.snapshot().settings.customUrl).toBe("https://127.0.0.1/");
    store.retry();
    expect(saves[1].sent.customUrl).toBe("https://127.0.0.1/");
    await saves[1].answer();
    expect(store.snapshot()).toMatchObject({ status: "idle", error: null });
  });

  it("drops answers of saves sent before a reset", async () => {
    const { store, saves } = storeWithManualSaves();
    store.hydrate(defaultSettings());
    edit(store, { askBefore: false });
    const stored = { ...defaultSettings(), installRoot: "D:\\Apps" };
    store.reset(stored);
    await saves[0].answer();
    expect(store.snapshot().settings).toEqual(stored);
  });
});

describe("hydrating the settings store", () => {
  it("takes a load over only before the first edit; later it only marks the store hydrated", async () => {
    const { store, saves } = storeWithManualSaves();
    edit(store, { askBefore: false });
    expect(store.snapshot().hydrated).toBe(false);
    store.hydrate({ ...defaultSettings(), confirmClose: false, askBefore: true });
    expect(store.snapshot()).toMatchObject({ hydrated: true });
    expect(store.snapshot().settings).toMatchObject({ askBefore: false, confirmClose: true });
    await saves[0].answer();

    const fresh = storeWithManualSaves().store;
    fresh.hydrate({ ...defaultSettings(), confirmClose: false });
    expect(fresh.snapshot()).toMatchObject({ hydrated: true, status: "idle" });
    expect(fresh.snapshot().settings.confirmClose).toBe(false);
  });
});

describe("the guarded form", () => {
  it("never sends Custom without an address; another edit saves the last saved source while Custom stays shown", async () => {
    const { store, saves } = storeWithManualSaves();
    store.hydrate({ ...defaultSettings(), source: "mirror" });
    store.setUnsaved({ ...store.snapshot().settings, source: "custom" });
    expect(saves).toHaveLength(0);
    edit(store, { askBefore: false });
    expect(saves[0].sent).toMatchObject({ source: "mirror", customUrl: "", askBefore: false });
    await saves[0].answer();
    expect(store.snapshot().settings).toMatchObject({ source: "custom", askBefore: false });
  });

  it("does the same for a custom proxy without an address", async () => {
    const { store, saves } = storeWithManualSaves();
    store.hydrate({ ...defaultSettings(), proxyMode: "direct" });
    edit(store, { proxyMode: "custom", customProxyUrl: "  " });
    expect(saves[0].sent).toMatchObject({ proxyMode: "direct", customProxyUrl: "" });
    await saves[0].answer();
    expect(store.snapshot().settings.proxyMode).toBe("custom");
  });
});

describe("the check interval", () => {
  it.each([
    // value before, field, typed, saved, fields shown after
    [900, "hours", "0", 900, [0, 15, 0]],
    [60, "minutes", "0", 60, [0, 1, 0]],
    [3600, "hours", "0", 60, [0, 1, 0]],
    [3600 * 168, "minutes", "59", 604800, [168, 0, 0]],
    [900, "hours", "200", 604800, [168, 0, 0]],
    [1800, "hours", "2", 9000, [2, 30, 0]],
    [900, "minutes", "soon", 60, [0, 1, 0]],
    [900, "seconds", "30.9", 930, [0, 15, 30]],
    [900, "seconds", "-4", 900, [0, 15, 0]],
  ] as const)("from %d, %s typed as %j saves %d", (before, field, typed, saved, shown) => {
    const next = normalizeSettings({ periodicCheckIntervalSeconds: intervalWithField(before, field, typed) })
      .periodicCheckIntervalSeconds;
    expect(next).toBe(saved);
    const parts = splitInterval(next);
    expect([parts.hours, parts.minutes, parts.seconds]).toEqual(shown);
  });

  const en = (key: string, params?: Record<string, unknown>) => translate("en", key, params);
  const zh = (key: string, params?: Record<string, unknown>) => translate("zh-CN", key, params);
  it.each([
    [900, en, "15 min"],
    [3600, en, "1 hour"],
    [5400, en, "1h 30m"],
    [3605, en, "1h 5s"],
    [60, en, "1m"],
    [30, en, "1m"],
    [5400, zh, "1小时 30分钟"],
  ])("labels %d seconds", (seconds, t, label) => {
    expect(intervalLabel(seconds, t)).toBe(label);
  });
});

describe("the top banners", () => {
  const store = { settings: defaultSettings(), status: "idle" as const, error: null, hydrated: true };
  const attention = { ...HEALTHY, settingsStatus: "corrupt" };
  it.each([
    ["not hydrated", { store: { ...store, hydrated: false } }, ["loading"]],
    ["saving", { store: { ...store, status: "saving" as const } }, ["saving"]],
    ["an action error over a save error", { store: { ...store, error: "x" }, actionError: "a" }, ["error:a"]],
    ["a save error over the hint", { store: { ...store, error: "x" }, validation: "v" }, ["error:x:retry"]],
    ["the hint alone", { validation: "v" }, ["error:v"]],
    ["attention, then success", { health: attention, success: "done" }, ["attention", "success"]],
    ["an unknown source", { health: { ...HEALTHY, unknownSource: "ftp" } }, ["attention"]],
  ])("%s", (_name, given, expected) => {
    const banners = topBanners({ store, actionError: null, validation: null, health: HEALTHY, success: null, ...given });
    expect(banners.map((b) => (b.kind === "error" ? `error:${b.text}${b.retry ? ":retry" : ""}` : b.kind))).toEqual(expected);
  });
});
