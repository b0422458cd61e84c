// The skins view's rules without a page: items, search, filters and pages,
// the colour reader and the art drawn from it, the banners a status calls
// for, the local item's action, deletes, selections and groups.
import { describe, expect, it } from "vitest";
import type { CatalogSkin, SkinGroup, ThemeEntry } from "../../../src/api/records/themes";
import {
  addToGroup,
  colourArt,
  createGroup,
  deletableSelection,
  deleteGroup,
  deleteNames,
  droppedPackages,
  filterItems,
  localAction,
  localItems,
  pageOf,
  pagerButtons,
  parseColour,
  presentCategories,
  removeFromGroup,
  renameGroup,
  safePreviewUrl,
  statusBanners,
  storeAction,
  storeItems,
  swatches,
  tagChips,
  themeState,
  toggleAll,
  type SkinFilters,
} from "../../../src/views/themes/skinsModel";
import { themeEntry, themeStatus } from "./fixtures";

const theme = themeEntry;

function skin(id: string, extra: Partial<CatalogSkin> = {}): CatalogSkin {
  return {
    id,
    name: `Skin ${id}`,
    version: "2.0.0",
    description: "",
    author: "ana",
    appearance: "dark",
    license: null,
    tags: [],
    morvaVerified: null,
    bytes: 100,
    sha256: "0".repeat(64),
    pack: `skins/${id}.morvaskin`,
    preview: `skins/${id}.webp`,
    category: "anime",
    ...extra,
  };
}

const status = themeStatus;

const daemon = (themeId: string | null, lastError: string | null = null) => ({
  running: true,
  port: 9345,
  themeId,
  stamp: null,
  connectedTargets: 1,
  lastError,
});

const FILTERS: SkinFilters = { tab: "local", search: "", category: null, tags: new Set(), group: "all" };

describe("items", () => {
  it("lists an id once, the developer copy first, and gives it the Dev origin", () => {
    const items = localItems([theme("a", { origin: "dev", name: "Dev A" }), theme("a"), theme("b")]);
    expect(items.map((i) => [i.id, i.name, i.origin])).toEqual([
      ["a", "Dev A", "dev"],
      ["b", "Name b", "store"],
    ]);
  });

  it("counts a category outside the list, or none, as Other", () => {
    const items = storeItems([skin("x", { category: "cars" }), skin("y", { category: null }), skin("z", { category: "tech" })], []);
    expect(items.map((i) => i.category)).toEqual(["other", "other", "tech"]);
    expect(presentCategories(items)).toEqual(["tech", "other"]);
  });

  it.each([
    ["not installed", [], "install"],
    ["installed in the catalog's version", [theme("s", { meta: { ...theme("s").meta, version: "2.0.0" } })], null],
    ["installed in another version", [theme("s", { meta: { ...theme("s").meta, version: "1.0.0" } })], "update"],
    ["only a developer copy", [theme("s", { origin: "dev", meta: { ...theme("s").meta, version: "2.0.0" } })], "install"],
  ])("offers a store skin %s: %s", (_what, themes, action) => {
    expect(storeAction(storeItems([skin("s")], themes as ThemeEntry[])[0])).toBe(action);
  });
});

describe("search", () => {
  const items = localItems([
    theme("aurora", { name: "Aurora Night", description: "Deep blue", meta: { ...theme("x").meta, author: "Kai", tags: ["Calm"] } }),
    theme("ember", { name: "Ember", meta: { ...theme("x").meta, version: "3.1.0", appearance: "light" } }),
  ]);
  it.each([
    ["", ["aurora", "ember"]],
    ["   ", ["aurora", "ember"]],
    ["AURORA", ["aurora"]],
    ["night blue", ["aurora"]],
    ["kai calm", ["aurora"]],
    ["night ember", []],
    ["3.1", ["ember"]],
    ["LIGHT", ["ember"]],
  ])("%j finds %j", (search, ids) => {
    expect(filterItems(items, { ...FILTERS, search }, []).map((i) => i.id)).toEqual(ids);
  });
});

describe("filters", () => {
  const locals = localItems([theme("d", { origin: "dev" }), theme("s1"), theme("s2")]);
  const groups: SkinGroup[] = [{ id: "g", name: "Mine", skinIds: ["s2", "gone"] }];
  it.each([
    ["all", ["d", "s1", "s2"]],
    ["store", ["s1", "s2"]],
    ["dev", ["d"]],
    ["g", ["s2"]],
    ["no-such-group", []],
  ])("the group filter %s keeps %j", (group, ids) => {
    expect(filterItems(locals, { ...FILTERS, group }, groups).map((i) => i.id)).toEqual(ids);
  });

  const stores = storeItems(
    [skin("a", { tags: ["red", "cute"] }), skin("b", { tags: ["blue"], category: "games" }), skin("c", { tags: ["red"], category: "games" })],
    [],
  );
  it.each([
    [null, [], ["a", "b", "c"]],
    ["games", [], ["b", "c"]],
    [null, ["red"], ["a", "c"]],
    [null, ["blue", "cute"], ["a", "b"]],
    ["games", ["red"], ["c"]],
  ] as const)("category %s and tags %j keep %j", (category, tags, ids) => {
    const filters = { ...FILTERS, tab: "store" as const, category, tags: new Set<string>(tags) };
    expect(filterItems(stores, filters, []).map((i) => i.id)).toEqual(ids);
  });

  it("lists the tags of what the search and category leave, with the chosen ones, sorted", () => {
    expect(tagChips(stores, "", null, new Set())).toEqual(["blue", "cute", "red"]);
    expect(tagChips(stores, "", "games", new Set(["cute"]))).toEqual(["blue", "cute", "red"]);
    expect(tagChips(stores, "skin b", null, new Set())).toEqual(["blue"]);
    expect(tagChips(storeItems([skin("q", { tags: ["b", "B", "a"] })], []), "", null, new Set())).toEqual(["B", "a", "b"]);
  });
});

describe("pages", () => {
  const thirteen = Array.from({ length: 13 }, (_, i) => i);
  it.each([
    ["13 cards, first page", 0, 12, 2, 12],
    ["13 cards, second page", 1, 12, 2, 1],
    ["13 rows", 0, 20, 1, 13],
    ["13 rows, page 2 asked", 1, 20, 1, 13],
  ])("%s", (_what, index, size, count, length) => {
    const page = pageOf(thirteen, index, size);
    expect([page.count, page.items.length]).toEqual([count, length]);
    expect(page.index).toBe(Math.min(index, count - 1));
  });

  it("makes one empty page of nothing", () => {
    expect(pageOf([], 3, 12)).toEqual({ items: [], index: 0, count: 1 });
  });

  it.each([
    [7, 3, [0, "gap", 2, 3, 4, "gap", 6]],
    [7, 0, [0, 1, "gap", 6]],
    [7, 6, [0, "gap", 5, 6]],
    [3, 1, [0, 1, 2]],
    [4, 1, [0, 1, 2, 3]],
    [5, 0, [0, 1, "gap", 4]],
    [1, 0, [0]],
  ])("%i pages with page %i current show %j", (count, current, buttons) => {
    expect(pagerButtons(count, current)).toEqual(buttons);
  });
});

describe("colours", () => {
  it.each([
    ["#abc", { r: 0xaa, g: 0xbb, b: 0xcc }],
    ["#ABCD", { r: 0xaa, g: 0xbb, b: 0xcc }],
    ["#abcdef", { r: 0xab, g: 0xcd, b: 0xef }],
    ["#abcdef80", { r: 0xab, g: 0xcd, b: 0xef }],
    ["#12345", { r: 0x11, g: 0x22, b: 0x33 }],
    ["rgb(10, 20, 30)", { r: 10, g: 20, b: 30 }],
    ["rgba(10,20,30,0.5)", { r: 10, g: 20, b: 30 }],
    ["rgba(50%, 20%, 10%, 1)", { r: 50, g: 20, b: 10 }],
    [" RGB( 1.5 , 2 , 3 ) ", { r: 1.5, g: 2, b: 3 }],
    ["rgb(300, -5, 0)", { r: 255, g: 0, b: 0 }],
    ["#ab", null],
    ["#abcdefabc", null],
    ["#ggg", null],
    ["abc", null],
    ["rgb(1, 2)", null],
    ["rgb(1, x, 3)", null],
    ["rgb(1, 2, 3); background: url(x)", null],
    ["red", null],
    ["", null],
    [42, null],
  ])("reads %j as %j", (value, rgb) => {
    expect(parseColour(value)).toEqual(rgb);
  });

  it.each([
    ["no readable colour", { a: "junk", b: "url(x)" }, null],
    ["one readable colour", { a: "#102030", b: "junk" }, ["rgb(16, 32, 48)", "rgb(16, 32, 48)", "rgb(16, 32, 48)", "rgb(16, 32, 48)"]],
    ["two readable colours", { a: "#ffffff", b: "#000000" }, ["rgb(0, 0, 0)", "rgb(255, 255, 255)", "rgb(255, 255, 255)", "rgb(255, 255, 255)"]],
    [
      "four colours",
      { bg: "#111111", panel: "#222222", ink: "#eeeeee", accent: "rgb(230, 60, 40)" },
      ["rgb(17, 17, 17)", "rgb(34, 34, 34)", "rgb(238, 238, 238)", "rgb(230, 60, 40)"],
    ],
    ["a tie keeps the first in the theme's order", { a: "#808080", b: "#909090" }, ["rgb(128, 128, 128)", "rgb(144, 144, 144)", "rgb(144, 144, 144)", "rgb(128, 128, 128)"]],
  ])("draws %s", (_what, colors, parts) => {
    const art = colourArt(colors);
    expect(art && [art.backdrop, art.panel, art.ink, art.accent]).toEqual(parts);
  });

  it("gives swatches only of colours that read, as rgb, at most the limit", () => {
    expect(swatches({ a: "#fff", b: "red;x", c: "rgb(1,2,3)", d: "#000" }, 2)).toEqual([
      { key: "a", css: "rgb(255, 255, 255)" },
      { key: "c", css: "rgb(1, 2, 3)" },
    ]);
  });
});

describe("outside input", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:image/jpeg;base64,/9j/4AAQ", true],
    ["data:image/webp;base64,UklGRg==", true],
    ["data:image/svg+xml;base64,PHN2Zz4=", false],
    ["data:text/html;base64,PGI+", false],
    ["javascript:alert(1)", false],
    ["https://example.invalid/x.png", false],
    ["data:image/png;base64,abc\" onerror=\"x", false],
    [null, false],
  ])("uses %j as a preview: %s", (url, used) => {
    expect(safePreviewUrl(url) !== null).toBe(used);
  });

  it("takes only dropped paths ending .morvaskin, in any case", () => {
    expect(droppedPackages(["/a/one.morvaskin", "/a/TWO.MORVASKIN", "/a/pic.png", "/a/x.morvaskin.zip", 7, "/a/three.MorvaSkin"])).toEqual([
      "/a/one.morvaskin",
      "/a/TWO.MORVASKIN",
      "/a/three.MorvaSkin",
    ]);
    expect(droppedPackages(["/a/pic.png", "/a/pic.jpg"])).toEqual([]);
    expect(droppedPackages("not a list")).toEqual([]);
  });
});

describe("the theme state and its banners", () => {
  it.each([
    ["no status", null, [], { active: null, trying: null, live: false, paused: false }],
    ["unsupported", status({ supported: false }), ["unsupported"], { active: null, trying: null, live: false, paused: false }],
    ["a try-on", status({ daemon: daemon("t") }), ["trying"], { active: null, trying: "t", live: false, paused: false }],
    [
      "an active theme with another injected",
      status({ activeTheme: "a", daemon: daemon("t") }),
      ["trying"],
      { active: "a", trying: "t", live: false, paused: false },
    ],
    ["an injected active theme", status({ activeTheme: "a", daemon: daemon("a") }), ["live"], { active: "a", trying: null, live: true, paused: false }],
    ["no daemon", status({ activeTheme: "a" }), ["paused"], { active: "a", trying: null, live: false, paused: true }],
    ["an idle daemon", status({ activeTheme: "a", daemon: daemon(null) }), ["paused"], { active: "a", trying: null, live: false, paused: true }],
    [
      "a recovery",
      status({ activeTheme: "a", daemon: daemon("a"), recoveryRequired: true }),
      ["recovery", "live"],
      { active: "a", trying: null, live: true, paused: false },
    ],
    [
      "a keeper error",
      status({ activeTheme: "a", daemon: daemon("a", "socket closed") }),
      ["keeper", "live"],
      { active: "a", trying: null, live: true, paused: false },
    ],
  ])("%s", (_what, given, banners, state) => {
    expect(statusBanners(given, null, null)).toEqual(banners);
    const derived = themeState(given);
    expect({ active: derived.activeId, trying: derived.tryingId, live: derived.live, paused: derived.paused }).toEqual(state);
  });

  it("hides the keeper error behind the view's error, and a dismissed one until its text changes", () => {
    const failing = (text: string) => status({ activeTheme: "a", daemon: daemon("a", text) });
    expect(statusBanners(failing("x"), "refused", null)).toEqual(["error", "live"]);
    expect(statusBanners(failing("x"), null, "x")).toEqual(["live"]);
    expect(statusBanners(failing("y"), null, "x")).toEqual(["keeper", "live"]);
  });

  it.each([
    ["before the first status", null, "x", "tryOnRestart"],
    ["with the endpoint down", status(), "x", "tryOnRestart"],
    ["with the endpoint up", status({ cdpReady: true }), "x", "tryOn"],
    ["for the active theme", status({ cdpReady: true, activeTheme: "x" }), "x", null],
    ["for the tried-on theme", status({ cdpReady: true, activeTheme: "a", daemon: daemon("x") }), "x", null],
    ["for the active theme while another is tried on", status({ cdpReady: true, activeTheme: "x", daemon: daemon("t") }), "x", null],
  ])("a local item's action %s", (_what, given, id, action) => {
    expect(localAction(localItems([theme(id)])[0], given)).toBe(action);
  });
});

describe("selection and deletes", () => {
  const items = localItems([theme("dev", { origin: "dev" }), theme("active"), theme("a"), theme("b")]);
  it("never counts the active theme or a developer copy among the deletes", () => {
    expect(deletableSelection(new Set(["dev", "active", "a", "b", "gone"]), items, "active")).toEqual(["a", "b"]);
    expect(deletableSelection(new Set(["active"]), items, "active")).toEqual([]);
  });

  it.each([
    ["selects the whole page", ["x"], ["a", "b"], ["x", "a", "b"]],
    ["completes a partial page", ["a"], ["a", "b"], ["a", "b"]],
    ["clears a fully selected page, keeping other pages", ["x", "a", "b"], ["a", "b"], ["x"]],
    ["does nothing on an empty page", ["x"], [], ["x"]],
  ])("Select all %s", (_what, selected, page, after) => {
    expect([...toggleAll(new Set(selected), page)].sort()).toEqual([...after].sort());
  });

  it("names at most eight and counts the rest, by name else id", () => {
    const ids = Array.from({ length: 11 }, (_, i) => `t${i}`);
    const named = deleteNames(ids, [theme("t0"), theme("t1", { name: "" })]);
    expect(named.names).toEqual(["Name t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"]);
    expect(named.more).toBe(3);
    expect(deleteNames(["t0"], []).more).toBe(0);
  });
});

describe("groups", () => {
  const groups: SkinGroup[] = [
    { id: "g1", name: "One", skinIds: ["a"] },
    { id: "g2", name: "Two", skinIds: [] },
  ];
  it.each([
    ["create", () => createGroup(groups, "  New  ", "g3"), [...groups, { id: "g3", name: "New", skinIds: [] }]],
    ["create blank", () => createGroup(groups, "   ", "g3"), null],
    ["rename", () => renameGroup(groups, "g2", " Deux "), [groups[0], { ...groups[1], name: "Deux" }]],
    ["rename to blanks", () => renameGroup(groups, "g2", " \t "), null],
    ["rename a missing group", () => renameGroup(groups, "g9", "x"), null],
    ["delete", () => deleteGroup(groups, "g1"), [groups[1]]],
    ["add without duplicates", () => addToGroup(groups, "g1", ["a", "b", "b"]), [{ ...groups[0], skinIds: ["a", "b"] }, groups[1]]],
    ["remove", () => removeFromGroup(groups, "g1", ["a", "z"]), [{ ...groups[0], skinIds: [] }, groups[1]]],
  ])("%s", (_what, change, after) => {
    expect(change()).toEqual(after);
  });

  it("keeps members an extra key carries", () => {
    const kept = renameGroup([{ id: "g", name: "x", skinIds: [], color: "blue" }], "g", "y");
    expect(kept?.[0]).toEqual({ id: "g", name: "y", skinIds: [], color: "blue" });
  });
});
