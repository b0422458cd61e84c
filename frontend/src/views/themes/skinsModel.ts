// The rules of the skins view that need no page: the one item shape of both
// tabs, search, filters and pages, the colour art, the theme state read
// from the status, and the changes of groups and selections.
import type { CatalogSkin, SkinGroup, ThemeEntry, ThemeOrigin, ThemeStatus } from "../../api/records/themes";

export type SkinTab = "local" | "store";
export type SkinLayout = "card" | "list";
// "all", "store", "dev" or a group's id.
export type GroupFilter = string;

export const LAYOUT_KEY = "jxo.skins.view";
export const PAGE_SIZE: Record<SkinLayout, number> = { card: 12, list: 20 };
export const STATUS_POLL_MS = 3000;

export const CATEGORIES = ["wallpaper", "anime", "stars", "tech", "guofeng", "games", "other"] as const;
export type Category = (typeof CATEGORIES)[number];

// What a card or a row shows, from an installed theme or a catalog skin.
export interface SkinItem {
  kind: "local" | "store";
  id: string;
  name: string;
  version: string | null;
  author: string | null;
  morvaVerified: string | null;
  appearance: string | null;
  license: string | null;
  tags: string[];
  description: string;
  colors: Record<string, string>;
  hasPreview: boolean;
  // Local items only.
  origin: ThemeOrigin | null;
  // Store items only: the catalog's preview path, the version of the
  // store's copy, the category as the chips count it.
  preview: string | null;
  installedVersion: string | null;
  category: Category | null;
}

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);
const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v) => typeof v === "string") : []);

export function categoryOf(value: unknown): Category {
  return (CATEGORIES as readonly string[]).includes(value as string) ? (value as Category) : "other";
}

// The installed themes, each id once: the first listed wins, so a copy in
// the developer folder hides the store's.
export function localItems(themes: readonly ThemeEntry[]): SkinItem[] {
  const seen = new Set<string>();
  const items: SkinItem[] = [];
  for (const theme of themes) {
    if (seen.has(theme.id)) continue;
    seen.add(theme.id);
    const meta = theme.meta ?? ({} as Partial<ThemeEntry["meta"]>);
    items.push({
      kind: "local",
      id: theme.id,
      name: theme.name,
      version: text(meta.version),
      author: text(meta.author),
      morvaVerified: text(meta.morvaVerified),
      appearance: text(meta.appearance),
      license: text(meta.license),
      tags: texts(meta.tags),
      description: theme.description ?? "",
      colors: theme.colors ?? {},
      hasPreview: typeof theme.preview === "string" && theme.preview !== "",
      origin: theme.origin,
      preview: null,
      installedVersion: null,
      category: null,
    });
  }
  return items;
}

export function storeItems(catalog: readonly CatalogSkin[], themes: readonly ThemeEntry[]): SkinItem[] {
  const installed = new Map<string, string | null>();
  for (const theme of themes)
    if (theme.origin === "store" && !installed.has(theme.id)) installed.set(theme.id, text(theme.meta?.version));
  return catalog.map((skin) => ({
    kind: "store",
    id: skin.id,
    name: skin.name,
    version: text(skin.version),
    author: text(skin.author),
    morvaVerified: text(skin.morvaVerified),
    appearance: text(skin.appearance),
    license: text(skin.license),
    tags: texts(skin.tags),
    description: skin.description ?? "",
    colors: {},
    hasPreview: true,
    origin: null,
    preview: skin.preview,
    installedVersion: installed.get(skin.id) ?? null,
    category: categoryOf(skin.category),
  }));
}

// Every word of the search somewhere in the item, in any case.
export function matchesSearch(item: SkinItem, search: string): boolean {
  const words = search.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return true;
  const fields = [item.name, item.id, item.description, item.author, item.version, item.appearance, item.morvaVerified, ...item.tags]
    .filter((field): field is string => typeof field === "string")
    .map((field) => field.toLowerCase());
  return words.every((word) => fields.some((field) => field.includes(word)));
}

export interface SkinFilters {
  tab: SkinTab;
  search: string;
  category: Category | null;
  tags: ReadonlySet<string>;
  group: GroupFilter;
}

export function filterItems(items: readonly SkinItem[], filters: SkinFilters, groups: readonly SkinGroup[]): SkinItem[] {
  let shown = items.filter((item) => matchesSearch(item, filters.search));
  if (filters.tab === "store") {
    if (filters.category) shown = shown.filter((item) => item.category === filters.category);
    if (filters.tags.size > 0) shown = shown.filter((item) => item.tags.some((tag) => filters.tags.has(tag)));
  } else if (filters.group === "store" || filters.group === "dev") {
    shown = shown.filter((item) => item.origin === filters.group);
  } else if (filters.group !== "all") {
    const members = new Set(groups.find((group) => group.id === filters.group)?.skinIds ?? []);
    shown = shown.filter((item) => members.has(item.id));
  }
  return shown;
}

// The categories present in the whole catalog, in the fixed order.
export function presentCategories(items: readonly SkinItem[]): Category[] {
  const present = new Set(items.map((item) => item.category));
  return CATEGORIES.filter((category) => present.has(category));
}

// The chosen tags and every tag of the items the search and the category
// leave, in code unit order.
export function tagChips(items: readonly SkinItem[], search: string, category: Category | null, chosen: ReadonlySet<string>) {
  const tags = new Set(chosen);
  for (const item of items)
    if (matchesSearch(item, search) && (!category || item.category === category)) for (const tag of item.tags) tags.add(tag);
  return [...tags].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export interface Page<T> {
  items: T[];
  index: number;
  count: number;
}

export function pageOf<T>(items: readonly T[], index: number, size: number): Page<T> {
  const count = Math.max(1, Math.ceil(items.length / size));
  const shown = Math.max(0, Math.min(index, count - 1));
  return { items: items.slice(shown * size, shown * size + size), index: shown, count };
}

// The page buttons (counted from 0) with a gap between pages that are not
// neighbours: the first, the last and those within one of the current.
export function pagerButtons(count: number, current: number): (number | "gap")[] {
  const out: (number | "gap")[] = [];
  let last = -1;
  for (let page = 0; page < count; page++) {
    if (page !== 0 && page !== count - 1 && Math.abs(page - current) > 1) continue;
    if (last >= 0 && page - last > 1) out.push("gap");
    out.push(page);
    last = page;
  }
  return out;
}

// ---- colours

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const clampChannel = (value: number) => Math.min(255, Math.max(0, value));

// A colour of a theme, or null when it is none of the forms read: "#" with
// 3 to 8 hex digits, or rgb()/rgba() of comma-separated numbers.
export function parseColour(value: unknown): Rgb | null {
  if (typeof value !== "string") return null;
  const colour = value.trim();
  const hex = /^#([0-9a-f]{3,8})$/i.exec(colour);
  if (hex) {
    const digits = hex[1];
    const channel = (i: number) =>
      digits.length >= 6 ? parseInt(digits.slice(i * 2, i * 2 + 2), 16) : parseInt(digits[i] + digits[i], 16);
    return { r: channel(0), g: channel(1), b: channel(2) };
  }
  const functional = /^rgba?\(([^()]*)\)$/i.exec(colour);
  if (!functional) return null;
  const parts = functional[1].split(",").map((part) => part.trim().replace(/%$/, ""));
  if (parts.length < 3) return null;
  const numbers = parts.slice(0, 3).map((part) => (/^[-+]?(\d+\.?\d*|\.\d+)$/.test(part) ? Number(part) : NaN));
  if (numbers.some((n) => !Number.isFinite(n))) return null;
  const [r, g, b] = numbers.map(clampChannel);
  return { r, g, b };
}

export const cssColour = ({ r, g, b }: Rgb) => `rgb(${Math.round(r)}, ${Math.round(g)}, ${Math.round(b)})`;

const luminance = ({ r, g, b }: Rgb) => (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
function saturation({ r, g, b }: Rgb): number {
  const max = Math.max(r, g, b);
  return max === 0 ? 0 : (max - Math.min(r, g, b)) / max;
}

export interface ColourArt {
  backdrop: string;
  panel: string;
  ink: string;
  accent: string;
}

// The small window drawn for a skin without a preview; null: the
// interface's own colours.
export function colourArt(colors: Record<string, string> | null | undefined): ColourArt | null {
  const readable = Object.values(colors ?? {})
    .map(parseColour)
    .filter((colour): colour is Rgb => colour !== null);
  if (readable.length === 0) return null;
  const byLight = [...readable].sort((a, b) => luminance(a) - luminance(b));
  let accent = readable[0];
  let best = -Infinity;
  for (const colour of readable) {
    const score = saturation(colour) * (1 - Math.abs(luminance(colour) - 0.55));
    if (score > best) {
      best = score;
      accent = colour;
    }
  }
  return {
    backdrop: cssColour(byLight[0]),
    panel: cssColour(byLight[Math.min(1, byLight.length - 1)]),
    ink: cssColour(byLight[byLight.length - 1]),
    accent: cssColour(accent),
  };
}

// The swatches of a skin: its colours that read as colours, by key.
export function swatches(colors: Record<string, string> | null | undefined, limit = Infinity): { key: string; css: string }[] {
  const out: { key: string; css: string }[] = [];
  for (const [key, value] of Object.entries(colors ?? {})) {
    if (out.length >= limit) break;
    const colour = parseColour(value);
    if (colour) out.push({ key, css: cssColour(colour) });
  }
  return out;
}

// A preview the page may show: a base64 data URL of a PNG, JPEG or WebP
// image.
export function safePreviewUrl(value: unknown): string | null {
  return typeof value === "string" && /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+=*$/.test(value) ? value : null;
}

// Only dropped files named ".morvaskin" are imported.
export function droppedPackages(paths: unknown): string[] {
  return Array.isArray(paths)
    ? paths.filter((path): path is string => typeof path === "string" && path.toLowerCase().endsWith(".morvaskin"))
    : [];
}

// ---- the theme state

export interface ThemeState {
  activeId: string | null;
  tryingId: string | null;
  live: boolean;
  paused: boolean;
}

export function themeState(status: ThemeStatus | null): ThemeState {
  const activeId = status?.activeTheme ?? null;
  const injected = status?.daemon?.themeId ?? null;
  const tryingId = injected !== null && injected !== activeId ? injected : null;
  return {
    activeId,
    tryingId,
    live: activeId !== null && injected === activeId,
    paused: activeId !== null && injected === null,
  };
}

export type StatusBanner = "unsupported" | "error" | "keeper" | "trying" | "recovery" | "live" | "paused";

// The banners the status and the view's error call for, in their order.
export function statusBanners(status: ThemeStatus | null, error: string | null, dismissedKeeperError: string | null): StatusBanner[] {
  const state = themeState(status);
  const keeperError = status?.daemon?.lastError ?? null;
  const out: StatusBanner[] = [];
  if (status && !status.supported) out.push("unsupported");
  if (error !== null) out.push("error");
  if (error === null && keeperError !== null && keeperError !== dismissedKeeperError) out.push("keeper");
  if (state.tryingId !== null) out.push("trying");
  if (status?.recoveryRequired) out.push("recovery");
  if (state.live) out.push("live");
  if (state.paused) out.push("paused");
  return out;
}

// The local item's primary action: none for the active and the tried-on
// theme, a live try-on while the app's endpoint answers, else one with a
// restart (also before the first status).
export function localAction(item: SkinItem, status: ThemeStatus | null): "tryOn" | "tryOnRestart" | null {
  const state = themeState(status);
  if (item.id === state.activeId || item.id === state.tryingId) return null;
  return status?.cdpReady ? "tryOn" : "tryOnRestart";
}

export function storeAction(item: SkinItem): "install" | "update" | null {
  if (item.installedVersion !== null && item.installedVersion === item.version) return null;
  return item.installedVersion !== null ? "update" : "install";
}

// A local item of the store folder that is not the active theme.
export function isDeletable(item: SkinItem, activeId: string | null): boolean {
  return item.kind === "local" && item.origin === "store" && item.id !== activeId;
}

// The selected ids that "Delete (n)" removes: deletable items of the tab.
export function deletableSelection(selected: ReadonlySet<string>, items: readonly SkinItem[], activeId: string | null): string[] {
  return items.filter((item) => selected.has(item.id) && isDeletable(item, activeId)).map((item) => item.id);
}

// "Select all" of the current page: clears the page's ids when every one
// is selected (and there is one), else adds them all; other pages' stay.
export function toggleAll(selected: ReadonlySet<string>, pageIds: readonly string[]): Set<string> {
  const next = new Set(selected);
  const all = pageIds.length > 0 && pageIds.every((id) => selected.has(id));
  for (const id of pageIds) {
    if (all) next.delete(id);
    else next.add(id);
  }
  return next;
}

export function allSelected(selected: ReadonlySet<string>, pageIds: readonly string[]): boolean {
  return pageIds.length > 0 && pageIds.every((id) => selected.has(id));
}

// ---- groups: each answers the new list, or null when nothing changes

export function createGroup(groups: readonly SkinGroup[], name: string, id: string): SkinGroup[] | null {
  const trimmed = name.trim();
  return trimmed === "" ? null : [...groups, { id, name: trimmed, skinIds: [] }];
}

export function renameGroup(groups: readonly SkinGroup[], id: string, name: string): SkinGroup[] | null {
  const trimmed = name.trim();
  if (trimmed === "" || !groups.some((group) => group.id === id)) return null;
  return groups.map((group) => (group.id === id ? { ...group, name: trimmed } : group));
}

export function deleteGroup(groups: readonly SkinGroup[], id: string): SkinGroup[] | null {
  return groups.some((group) => group.id === id) ? groups.filter((group) => group.id !== id) : null;
}

export function addToGroup(groups: readonly SkinGroup[], id: string, ids: Iterable<string>): SkinGroup[] | null {
  if (!groups.some((group) => group.id === id)) return null;
  return groups.map((group) => {
    if (group.id !== id) return group;
    const skinIds = [...group.skinIds];
    for (const skin of ids) if (!skinIds.includes(skin)) skinIds.push(skin);
    return { ...group, skinIds };
  });
}

export function removeFromGroup(groups: readonly SkinGroup[], id: string, ids: Iterable<string>): SkinGroup[] | null {
  if (!groups.some((group) => group.id === id)) return null;
  const gone = new Set(ids);
  return groups.map((group) => (group.id === id ? { ...group, skinIds: group.skinIds.filter((skin) => !gone.has(skin)) } : group));
}

// The part of "@" shown beside a skin: the first two dot-separated parts.
export function verifiedShort(value: string): string {
  return value.split(".").slice(0, 2).join(".");
}

// The names a delete confirmation lists: at most eight, then how many more.
export function deleteNames(ids: readonly string[], themes: readonly ThemeEntry[], shown = 8) {
  const names = ids.map((id) => themes.find((theme) => theme.id === id)?.name || id);
  return { names: names.slice(0, shown), more: Math.max(0, names.length - shown) };
}
