// The settings store of the settings view: the settings shown, the save
// loop that sends each committed edit at once (one save in flight, edits
// made meanwhile collapse into one pending save of the newest value) and
// the guard that never sends an incomplete custom source or proxy.
import { useSyncExternalStore } from "react";
import { defaultSettings, errorMessage, type FrontendSettings } from "../../api/client";
import type { HealthAnswer } from "../../api/records/settings";

export type SaveStatus = "idle" | "saving" | "error";

export interface SettingsStoreState {
  settings: FrontendSettings;
  status: SaveStatus;
  error: string | null;
  hydrated: boolean;
}

export type SaveSettings = (settings: FrontendSettings) => Promise<FrontendSettings>;

const blank = (text: unknown) => typeof text !== "string" || text.trim() === "";

export function incompleteSource(settings: FrontendSettings): boolean {
  return settings.source === "custom" && blank(settings.customUrl);
}

export function incompleteProxy(settings: FrontendSettings): boolean {
  return settings.proxyMode === "custom" && blank(settings.customProxyUrl);
}

// What may be sent of a value: an incomplete custom choice takes the last
// saved choice in its place.
export function guardedSettings(value: FrontendSettings, lastSaved: FrontendSettings): FrontendSettings {
  const guarded = { ...value };
  if (incompleteSource(value)) {
    guarded.source = lastSaved.source;
    guarded.customUrl = lastSaved.customUrl;
  }
  if (incompleteProxy(value)) {
    guarded.proxyMode = lastSaved.proxyMode;
    guarded.customProxyUrl = lastSaved.customProxyUrl;
  }
  return guarded;
}

export class SettingsStore {
  private state: SettingsStoreState = { settings: defaultSettings(), status: "idle", error: null, hydrated: false };
  private readonly listeners = new Set<() => void>();
  private sequence = 0;
  private inFlight = false;
  private pending: FrontendSettings | null = null;
  private lastSaved: FrontendSettings = defaultSettings();
  private dirty = false;

  constructor(private readonly save: SaveSettings) {}

  snapshot = (): SettingsStoreState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  update(next: FrontendSettings): void {
    this.dirty = true;
    this.set({ settings: next });
    this.pending = guardedSettings(next, this.lastSaved);
    void this.pump();
  }

  setUnsaved(next: FrontendSettings): void {
    this.dirty = true;
    this.set({ settings: next });
  }

  retry(): void {
    this.dirty = true;
    this.pending = guardedSettings(this.pending ?? this.state.settings, this.lastSaved);
    void this.pump();
  }

  hydrate(loaded: FrontendSettings): void {
    if (this.dirty || this.pending || this.inFlight) {
      if (!this.state.hydrated) this.set({ hydrated: true });
      return;
    }
    this.lastSaved = loaded;
    this.set({ settings: loaded, status: "idle", error: null, hydrated: true });
  }

  // Takes over a value the back end has just stored; answers of saves sent
  // before it no longer count.
  reset(value: FrontendSettings): void {
    this.dirty = false;
    this.pending = null;
    this.sequence += 1;
    this.lastSaved = value;
    this.set({ settings: value, status: "idle", error: null, hydrated: true });
  }

  private async pump(): Promise<void> {
    if (this.inFlight || !this.pending) return;
    const value = this.pending;
    this.pending = null;
    this.inFlight = true;
    const mine = ++this.sequence;
    this.set({ status: "saving", error: null });
    const current = () => mine === this.sequence && !this.pending;
    try {
      const answer = await this.save(value);
      if (current()) {
        this.lastSaved = answer;
        this.set({ settings: keepIncomplete(this.state.settings, answer), status: "idle" });
      }
    } catch (failure) {
      if (current()) this.set({ status: "error", error: errorMessage(failure) });
    }
    this.inFlight = false;
    if (this.pending) void this.pump();
  }

  private set(change: Partial<SettingsStoreState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of Array.from(this.listeners)) listener();
  }
}

// The saved answer, except that an incomplete custom choice the user still
// sees stays as shown.
function keepIncomplete(shown: FrontendSettings, answer: FrontendSettings): FrontendSettings {
  const next = { ...answer };
  if (incompleteSource(shown)) {
    next.source = shown.source;
    next.customUrl = shown.customUrl;
  }
  if (incompleteProxy(shown)) {
    next.proxyMode = shown.proxyMode;
    next.customProxyUrl = shown.customProxyUrl;
  }
  return next;
}

export function useSettingsStore(store: SettingsStore): SettingsStoreState {
  return useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
}

// ---- the check interval ----------------------------------------------------

export const INTERVAL_PRESETS = [
  { seconds: 900, key: "settings.general.interval15m" },
  { seconds: 3600, key: "settings.general.interval1h" },
  { seconds: 21600, key: "settings.general.interval6h" },
] as const;

export interface IntervalParts {
  hours: number;
  minutes: number;
  seconds: number;
}

export function splitInterval(value: number): IntervalParts {
  const total = Math.max(60, Math.floor(value));
  return { hours: Math.floor(total / 3600), minutes: Math.floor((total % 3600) / 60), seconds: total % 60 };
}

const FIELD_LIMITS: Record<keyof IntervalParts, number> = { hours: 168, minutes: 59, seconds: 59 };

// The value after one field was typed: the text read as a whole number
// within the field's bounds (a non-number is 0), never below a minute.
export function intervalWithField(value: number, field: keyof IntervalParts, typed: string): number {
  const parsed = Math.floor(Number(typed));
  const clamped = Number.isFinite(parsed) ? Math.min(FIELD_LIMITS[field], Math.max(0, parsed)) : 0;
  const parts = { ...splitInterval(value), [field]: clamped };
  return Math.max(60, parts.hours * 3600 + parts.minutes * 60 + parts.seconds);
}

export type Translate = (key: string, params?: Record<string, unknown>) => string;

export function intervalLabel(value: number, t: Translate): string {
  const preset = INTERVAL_PRESETS.find((p) => p.seconds === value);
  if (preset) return t(preset.key);
  const parts = splitInterval(value);
  const shown = [
    [parts.hours, "settings.general.intervalHoursSuffix"],
    [parts.minutes, "settings.general.intervalMinutesSuffix"],
    [parts.seconds, "settings.general.intervalSecondsSuffix"],
  ] as const;
  const words = shown.filter(([n]) => n > 0).map(([n, key]) => `${n}${t(key)}`);
  return words.length ? words.join(" ") : `1${t("settings.general.intervalMinutesSuffix")}`;
}

// ---- configuration health ---------------------------------------------------

export const HEALTHY: HealthAnswer = {
  settingsStatus: "ok",
  provenanceStatus: "ok",
  unknownSource: null,
  detail: null,
  settingsBackupAvailable: false,
  provenanceBackupAvailable: false,
};

export function needsAttention(health: HealthAnswer): boolean {
  return health.settingsStatus !== "ok" || health.provenanceStatus !== "ok" || !!health.unknownSource;
}

// The top banners, in the order the page shows them.
export type TopBanner =
  | { kind: "loading" }
  | { kind: "saving" }
  | { kind: "error"; text: string; retry: boolean }
  | { kind: "attention" }
  | { kind: "success"; text: string };

export function topBanners(input: {
  store: SettingsStoreState;
  actionError: string | null;
  validation: string | null;
  health: HealthAnswer;
  success: string | null;
}): TopBanner[] {
  const banners: TopBanner[] = [];
  const { store } = input;
  if (!store.hydrated) banners.push({ kind: "loading" });
  else if (store.status === "saving") banners.push({ kind: "saving" });
  if (input.actionError) banners.push({ kind: "error", text: input.actionError, retry: false });
  else if (store.error) banners.push({ kind: "error", text: store.error, retry: true });
  else if (input.validation) banners.push({ kind: "error", text: input.validation, retry: false });
  if (needsAttention(input.health)) banners.push({ kind: "attention" });
  if (input.success) banners.push({ kind: "success", text: input.success });
  return banners;
}
