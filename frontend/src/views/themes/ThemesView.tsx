// The skins view: the installed themes and the online catalog, import by
// picker or drop, installs, deletes, the store and developer folders, the
// managed app's current theme with its try-on, and the user's groups. One
// changing action runs at a time (the busy key); after each the view reads
// the list, the status and the settings again.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorMessage, listenEvent, managerApi, SETTINGS_CHANGED_EVENT, type FrontendSettings } from "../../api/client";
import type { CatalogSkin, StoreMoveResult, ThemeEntry, ThemeStatus } from "../../api/records/themes";
import { isDesktopShell } from "../../api/windowClient";
import { useI18n } from "../../i18n";
import { Banner, Group, Icon, NavBar, Segmented, StatusRing } from "../../ui";
import type { ViewProps } from "../types";
import {
  DeleteSheet,
  DetailSheet,
  GroupDialog,
  Lightbox,
  Pager,
  SkinArt,
  SkinBadges,
  SkinTile,
  type GroupDialogState,
  type PreviewLoader,
} from "./SkinParts";
import {
  addToGroup,
  allSelected,
  CATEGORIES,
  createGroup,
  deletableSelection,
  deleteGroup,
  deleteNames,
  droppedPackages,
  filterItems,
  isDeletable,
  LAYOUT_KEY,
  localAction,
  localItems,
  PAGE_SIZE,
  pageOf,
  presentCategories,
  removeFromGroup,
  renameGroup,
  STATUS_POLL_MS,
  statusBanners,
  storeAction,
  storeItems,
  tagChips,
  themeState,
  toggleAll,
  type Category,
  type GroupFilter,
  type SkinItem,
  type SkinLayout,
  type SkinTab,
} from "./skinsModel";
import "./themes.css";

export const DRAG_DROP_EVENT = "window://drag-drop";

function storedLayout(): SkinLayout {
  try {
    return window.localStorage.getItem(LAYOUT_KEY) === "list" ? "list" : "card";
  } catch {
    return "card";
  }
}

const tryOnKey = (id: string) => `tryon:${id}`;
const restartKey = (id: string) => `restart:${id}`;
const applyKey = (id: string) => `apply:${id}`;
const installKey = (id: string) => `install:${id}`;

export function ThemesView({ navigate }: ViewProps) {
  const { t } = useI18n();
  const [themes, setThemes] = useState<ThemeEntry[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [status, setStatus] = useState<ThemeStatus | null>(null);
  const [settings, setSettings] = useState<FrontendSettings | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [storeMessage, setStoreMessage] = useState<string | null>(null);
  const [catalog, setCatalog] = useState<CatalogSkin[] | null>(null);
  const [offline, setOffline] = useState(false);
  const [catalogLoading, setCatalogLoading] = useState(false);
  const [generation, setGeneration] = useState(0);
  const [tab, setTab] = useState<SkinTab>("local");
  const [search, setSearch] = useState("");
  const [layout, setLayout] = useState<SkinLayout>(storedLayout);
  const [page, setPage] = useState(0);
  const [category, setCategory] = useState<Category | null>(null);
  const [tags, setTags] = useState<ReadonlySet<string>>(new Set());
  const [group, setGroup] = useState<GroupFilter>("all");
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [detail, setDetail] = useState<SkinItem | null>(null);
  const [detailOpen, setDetailOpen] = useState(false);
  const [confirmIds, setConfirmIds] = useState<string[] | null>(null);
  const [dialog, setDialog] = useState<GroupDialogState>(null);
  const [devDir, setDevDir] = useState("");
  const [lightbox, setLightbox] = useState<string | null>(null);
  const [focusRequest, setFocusRequest] = useState(0);
  const [dismissedKeeper, setDismissedKeeper] = useState<string | null>(null);

  const alive = useRef(true);
  const running = useRef<string | null>(null);
  const latestSettings = useRef<FrontendSettings | null>(null);
  latestSettings.current = settings;
  const manage = useRef<HTMLButtonElement>(null);
  const reloadGeneration = useRef(0);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // ---- reading

  const reload = useCallback(async () => {
    const mine = ++reloadGeneration.current;
    try {
      const [list, nextStatus, nextSettings] = await Promise.all([
        managerApi.morvaThemeList<ThemeEntry[]>(),
        managerApi.morvaThemeStatus<ThemeStatus>(),
        managerApi.getSettings(),
      ]);
      if (!alive.current || mine !== reloadGeneration.current) return;
      setThemes(Array.isArray(list) ? list : []);
      setStatus(nextStatus);
      setSettings(nextSettings);
      setDevDir(nextSettings.morvaThemeDir ?? "");
    } catch (failure) {
      if (alive.current && mine === reloadGeneration.current) setError(errorMessage(failure));
    } finally {
      if (alive.current) setLoaded(true);
    }
  }, []);

  const loadCatalog = useCallback(async () => {
    setCatalogLoading(true);
    try {
      const skins = await managerApi.morvaThemeCatalog<CatalogSkin[]>();
      if (!alive.current) return;
      setCatalog(Array.isArray(skins) ? skins : []);
      setOffline(false);
      setGeneration((g) => g + 1);
    } catch {
      if (alive.current) setOffline(true);
    } finally {
      if (alive.current) setCatalogLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
    void loadCatalog();
    const onChanged = () => void reload();
    window.addEventListener(SETTINGS_CHANGED_EVENT, onChanged);
    const poll = window.setInterval(() => {
      managerApi
        .morvaThemeStatus<ThemeStatus>()
        .then((next) => alive.current && setStatus(next))
        .catch(() => {});
    }, STATUS_POLL_MS);
    return () => {
      window.removeEventListener(SETTINGS_CHANGED_EVENT, onChanged);
      window.clearInterval(poll);
    };
  }, [reload, loadCatalog]);

  // ---- the busy runner

  const runBusy = useCallback(
    async (key: string, action: () => Promise<unknown>): Promise<boolean> => {
      if (running.current !== null) return false;
      running.current = key;
      setBusy(key);
      setError(null);
      let ok = true;
      try {
        await action();
      } catch (failure) {
        ok = false;
        if (alive.current) setError(errorMessage(failure));
      }
      try {
        await reload();
      } finally {
        running.current = null;
        if (alive.current) setBusy(null);
      }
      return ok;
    },
    [reload],
  );

  // The settings read last, else read now.
  const baseSettings = async () => latestSettings.current ?? (await managerApi.getSettings());

  // ---- drop import

  const importPaths = useCallback(
    (paths: string[]) => {
      if (paths.length === 0) return;
      void runBusy("import", async () => {
        for (const path of paths) await managerApi.morvaThemeImportPath(path);
      });
    },
    [runBusy],
  );
  const latestImport = useRef(importPaths);
  latestImport.current = importPaths;

  useEffect(() => {
    if (!isDesktopShell()) return;
    let closed = false;
    let remove: (() => Promise<void>) | null = null;
    listenEvent<{ type?: string; paths?: unknown }>(DRAG_DROP_EVENT, ({ payload }) => {
      if (payload?.type === "drop") latestImport.current(droppedPackages(payload.paths));
    })
      .then((unlisten) => {
        if (closed) void unlisten().catch(() => {});
        else remove = unlisten;
      })
      .catch(() => {});
    return () => {
      closed = true;
      if (remove) void remove().catch(() => {});
    };
  }, []);

  // ---- focus back to Manage

  useEffect(() => {
    if (focusRequest > 0) manage.current?.focus();
  }, [focusRequest]);

  // ---- derived

  const state = themeState(status);
  const groups = settings?.skinGroups ?? [];
  const locals = useMemo(() => localItems(themes), [themes]);
  const stores = useMemo(() => (catalog ? storeItems(catalog, themes) : []), [catalog, themes]);
  const items = tab === "local" ? locals : stores;
  const shown = useMemo(
    () => filterItems(items, { tab, search, category, tags, group }, groups),
    [items, tab, search, category, tags, group, groups],
  );
  const shownPage = pageOf(shown, page, PAGE_SIZE[layout]);
  const pageIds = shownPage.items.filter((item) => item.kind === "local").map((item) => item.id);
  const deleteIds = deletableSelection(selected, locals, state.activeId);
  const anyBusy = busy !== null;
  const supported = status?.supported === true;
  const groupIsFilter = tab === "local" && groups.some((g) => g.id === group);

  const resetPage = () => setPage(0);
  const changeTab = (next: SkinTab) => {
    setTab(next);
    setCategory(null);
    setTags(new Set());
    setGroup("all");
    setSelecting(false);
    setSelected(new Set());
    resetPage();
  };
  const changeLayout = (next: SkinLayout) => {
    setLayout(next);
    resetPage();
    try {
      window.localStorage.setItem(LAYOUT_KEY, next);
    } catch {
      // the layout is only remembered when storage allows
    }
  };
  const leaveSelection = () => {
    setSelecting(false);
    setSelected(new Set());
  };

  // ---- previews: one load per item and catalog generation

  const previews = useRef(new Map<string, Promise<string | null>>());
  const loadPreview: PreviewLoader = useCallback(
    (item) => {
      const key =
        item.kind === "local" ? `local:${item.id}` : `store:${generation}:${item.preview ?? ""}:${item.version ?? ""}`;
      let pending = previews.current.get(key);
      if (!pending) {
        pending = (
          item.kind === "local"
            ? managerApi.morvaThemePreview<string | null>(item.id)
            : managerApi.morvaThemeCatalogPreview<string | null>(item.preview ?? "", item.version)
        ).catch(() => null);
        previews.current.set(key, pending);
      }
      return pending;
    },
    [generation],
  );
  // An installed theme's preview is read again after the list changes.
  useEffect(() => {
    for (const key of [...previews.current.keys()]) if (key.startsWith("local:")) previews.current.delete(key);
  }, [themes]);

  // ---- actions

  const saveGroups = (next: ReturnType<typeof createGroup>, after?: () => void) => {
    if (next === null) return;
    void runBusy("groups", async () => {
      const base = await baseSettings();
      await managerApi.setSettings({ ...base, skinGroups: next });
    }).then((ok) => ok && alive.current && after?.());
  };

  const submitGroup = (name: string) => {
    const current = dialog;
    setDialog(null);
    setFocusRequest((n) => n + 1);
    if (!current || running.current !== null) return;
    if (current.mode === "create") {
      const id = crypto.randomUUID();
      saveGroups(createGroup(groups, name, id), () => {
        setGroup(id);
        resetPage();
      });
    } else if (current.mode === "rename") {
      saveGroups(renameGroup(groups, current.id, name));
    } else {
      saveGroups(deleteGroup(groups, current.id), () => {
        setGroup("all");
        resetPage();
      });
    }
  };
  const closeDialog = () => {
    setDialog(null);
    setFocusRequest((n) => n + 1);
  };

  const confirmDelete = () => {
    const ids = confirmIds;
    if (!ids) return;
    void runBusy("delete", async () => {
      for (const id of ids) await managerApi.morvaThemeDelete(id);
    }).then(() => {
      if (!alive.current) return;
      setConfirmIds(null);
      leaveSelection();
      setDetailOpen(false);
      setFocusRequest((n) => n + 1);
    });
  };

  const changeStore = () => {
    void runBusy("store", async () => {
      const moved = await managerApi.morvaThemePickStoreDir<StoreMoveResult | null>();
      if (moved && alive.current) {
        setError(null);
        const skipped = moved.skipped.length > 0 ? t("themes.storage.skipped", { m: moved.skipped.length }) : "";
        setStoreMessage(t("themes.storage.migrated", { n: moved.moved.length, skipped }));
      }
    });
  };

  const saveDevDir = () => {
    const text = devDir.trim();
    if (text === (settings?.morvaThemeDir ?? "")) return;
    void runBusy("devdir", async () => {
      const base = await baseSettings();
      await managerApi.setSettings({ ...base, morvaThemeDir: text === "" ? null : text });
    });
  };

  const tryOn = (item: SkinItem) => {
    const action = localAction(item, status);
    if (action === "tryOn") void runBusy(tryOnKey(item.id), () => managerApi.morvaThemeTryOn(item.id));
    else if (action === "tryOnRestart")
      void runBusy(restartKey(item.id), () => managerApi.morvaThemeTryOnRestart(item.id));
  };

  // ---- rendering

  const primaryAction = (item: SkinItem): ReactNode => {
    if (item.kind === "store") {
      const action = storeAction(item);
      if (!action) return null;
      const installing = busy === installKey(item.id);
      return (
        <button
          type="button"
          className="btn sm primary"
          disabled={anyBusy}
          onClick={() => void runBusy(installKey(item.id), () => managerApi.morvaThemeInstallOnline(item.id))}
        >
          {installing
            ? t("themes.online.installing")
            : action === "update"
              ? t("themes.online.update", { v: item.version ?? "" })
              : t("themes.online.install")}
        </button>
      );
    }
    const action = localAction(item, status);
    if (!action) return null;
    const running = busy === tryOnKey(item.id) || busy === restartKey(item.id);
    return (
      <button type="button" className="btn sm primary" disabled={anyBusy || !supported} onClick={() => tryOn(item)}>
        {running ? t("themes.busy.tryOn") : action === "tryOn" ? t("themes.tryOn") : t("themes.tryOnRestart")}
      </button>
    );
  };

  const deleteButton = (item: SkinItem) =>
    isDeletable(item, state.activeId) ? (
      <button type="button" className="btn sm ghost danger-text" disabled={anyBusy} onClick={() => setConfirmIds([item.id])}>
        <Icon name="trash" />
        {t("themes.delete")}
      </button>
    ) : null;

  const art = (item: SkinItem, large = false) => (
    <SkinArt item={item} loadPreview={loadPreview} generation={generation} onZoom={setLightbox} large={large} />
  );
  const badges = (item: SkinItem) => <SkinBadges item={item} activeId={state.activeId} tryingId={state.tryingId} />;

  const tile = (item: SkinItem) => (
    <SkinTile
      key={`${item.kind}:${item.id}`}
      item={item}
      layout={layout}
      active={item.kind === "local" && item.id === state.activeId}
      art={art(item)}
      badges={badges(item)}
      selectBox={
        selecting && item.kind === "local" ? (
          <label className="skin-check" title={t("themes.select")}>
            <input
              type="checkbox"
              aria-label={t("themes.select")}
              checked={selected.has(item.id)}
              onChange={() =>
                setSelected((current) => {
                  const next = new Set(current);
                  if (next.has(item.id)) next.delete(item.id);
                  else next.add(item.id);
                  return next;
                })
              }
            />
          </label>
        ) : null
      }
      actions={
        <>
          {primaryAction(item)}
          <button
            type="button"
            className="btn sm ghost skin-details"
            onClick={() => {
              setDetail(item);
              setDetailOpen(true);
            }}
          >
            {t("themes.details")}
          </button>
          {deleteButton(item)}
        </>
      }
    />
  );

  const name = (id: string | null) => (id ? (themes.find((theme) => theme.id === id)?.name ?? id) : "");
  const restoreFull = status?.nativeBackupPresent ? (
    <button
      type="button"
      className="btn sm ghost"
      disabled={anyBusy}
      onClick={() => void runBusy("offfull", () => managerApi.morvaThemeOff(true))}
    >
      {t("themes.restoreFull")}
    </button>
  ) : null;

  const banners = statusBanners(status, error, dismissedKeeper).map((kind) => {
    switch (kind) {
      case "unsupported":
        return (
          <Banner key={kind} tone="info">
            {t("themes.status.unsupported")}
          </Banner>
        );
      case "error":
        return (
          <Banner key={kind} tone="err" onClose={() => setError(null)}>
            {error}
          </Banner>
        );
      case "keeper":
        return (
          <Banner key={kind} tone="warn" onClose={() => setDismissedKeeper(status?.daemon?.lastError ?? null)}>
            {t("themes.status.daemonError", { error: status?.daemon?.lastError ?? "" })}
          </Banner>
        );
      case "trying":
        return (
          <Banner
            key={kind}
            tone="info"
            icon="sliders"
            action={
              <span className="banner-actions">
                <button
                  type="button"
                  className="btn sm primary"
                  disabled={anyBusy}
                  onClick={() => state.tryingId && void runBusy("keep", () => managerApi.morvaThemeKeep(state.tryingId!))}
                >
                  {t("themes.keep")}
                </button>
                <button
                  type="button"
                  className="btn sm ghost"
                  disabled={anyBusy}
                  onClick={() => void runBusy("cancel", () => managerApi.morvaThemeCancel())}
                >
                  {t("themes.revert")}
                </button>
              </span>
            }
          >
            {t("themes.status.tryingOn", { name: name(state.tryingId) })}
          </Banner>
        );
      case "recovery":
        return (
          <Banner key={kind} tone="err">
            {t("themes.status.recovery")}
          </Banner>
        );
      case "live":
        return (
          <Banner
            key={kind}
            tone="ok"
            action={
              <span className="banner-actions">
                <button
                  type="button"
                  className="btn sm ghost"
                  disabled={anyBusy}
                  onClick={() => void runBusy("offlive", () => managerApi.morvaThemeOff(false))}
                >
                  {t("themes.turnOff")}
                </button>
                {restoreFull}
              </span>
            }
          >
            {t("themes.status.active", { name: name(state.activeId) })}
          </Banner>
        );
      case "paused":
        return (
          <Banner
            key={kind}
            tone="info"
            action={
              <span className="banner-actions">
                <button
                  type="button"
                  className="btn sm primary"
                  disabled={anyBusy || !supported}
                  onClick={() =>
                    state.activeId && void runBusy(applyKey(state.activeId), () => managerApi.morvaThemeApply(state.activeId!))
                  }
                >
                  {state.activeId && busy === applyKey(state.activeId) ? t("themes.busy.tryOn") : t("themes.enable")}
                </button>
                {restoreFull}
              </span>
            }
          >
            {t("themes.status.paused", { name: name(state.activeId) })}
          </Banner>
        );
    }
  });

  const storeCategories = presentCategories(stores);
  const tagList = tab === "store" ? tagChips(stores, search, category, tags) : [];
  const hasOrigin = (origin: "store" | "dev") => locals.some((item) => item.origin === origin);
  const empty = tab === "local" ? loaded && locals.length === 0 : catalog !== null && catalog.length === 0;
  const restarting = busy?.startsWith("restart:") === true;
  const savedDevDir = settings?.morvaThemeDir ?? "";
  const detailItem = detail
    ? ((detail.kind === "local" ? locals : stores).find((item) => item.id === detail.id) ?? detail)
    : null;
  const confirmNames = deleteNames(confirmIds ?? [], themes);

  const chip = (key: string, label: ReactNode, pressed: boolean, onClick: () => void, disabled = false) => (
    <button key={key} type="button" className="chip" aria-pressed={pressed} disabled={disabled} onClick={onClick}>
      {label}
    </button>
  );

  return (
    <>
      <NavBar title={t("themes.title")} onBack={() => navigate("settings")} disableBack={restarting}>
        <button
          type="button"
          className="iconbtn"
          aria-label={t("themes.import")}
          title={t("themes.import")}
          disabled={anyBusy}
          onClick={() => void runBusy("import", () => managerApi.morvaThemeImport())}
        >
          <Icon name="download" />
        </button>
      </NavBar>
      <div className="scroll view skins-page" aria-busy={anyBusy}>
        <div className="skins-banners">{banners}</div>

        <div className="skins-toolbar">
          <Segmented
            items={[
              { key: "local", label: t("themes.tab.local") },
              { key: "store", label: t("themes.tab.store") },
            ]}
            value={tab}
            onChange={changeTab}
            ariaLabel={t("themes.title")}
          />
          <label className="skins-search">
            <Icon name="search" />
            <input
              type="search"
              value={search}
              dir="auto"
              placeholder={t("themes.search")}
              aria-label={t("themes.search")}
              onChange={(event) => {
                setSearch(event.target.value);
                resetPage();
              }}
            />
          </label>
          <div className="skins-layout" role="group" aria-label={t("themes.view")}>
            {(["card", "list"] as const).map((key) => (
              <button
                key={key}
                type="button"
                className="iconbtn"
                aria-pressed={layout === key}
                aria-label={t(key === "card" ? "themes.view.card" : "themes.view.list")}
                title={t(key === "card" ? "themes.view.card" : "themes.view.list")}
                onClick={() => changeLayout(key)}
              >
                <Icon name={key === "card" ? "grid" : "list"} />
              </button>
            ))}
          </div>
          {tab === "local" ? (
            <button
              ref={manage}
              type="button"
              className="btn sm ghost skins-manage"
              aria-pressed={selecting}
              onClick={() => (selecting ? leaveSelection() : setSelecting(true))}
            >
              {selecting ? t("themes.select.done") : t("themes.select.manage")}
            </button>
          ) : (
            <button
              type="button"
              className={`btn sm ghost skins-refresh${catalogLoading ? " is-loading" : ""}`}
              disabled={catalogLoading}
              onClick={() => void loadCatalog()}
            >
              <Icon name="refresh" />
              {t("themes.refresh")}
            </button>
          )}
        </div>

        {tab === "local" && (locals.length > 0 || groups.length > 0) && (
          <div className="skins-chips" role="group" aria-label={t("themes.group.label")}>
            <span className="chips-label">{t("themes.group.label")}</span>
            {chip("all", t("themes.group.all"), group === "all", () => (setGroup("all"), resetPage()))}
            {hasOrigin("store") && chip("store", t("themes.group.store"), group === "store", () => (setGroup("store"), resetPage()))}
            {hasOrigin("dev") && chip("dev", t("themes.group.dev"), group === "dev", () => (setGroup("dev"), resetPage()))}
            {groups.map((g) =>
              chip(
                `g:${g.id}`,
                <>
                  <span dir="auto">{g.name}</span> <span className="chip-count">{g.skinIds.length}</span>
                </>,
                group === g.id,
                () => (setGroup(g.id), resetPage()),
              ),
            )}
            {chip("new", t("themes.group.new"), false, () => setDialog({ mode: "create" }), anyBusy)}
            {selecting && groupIsFilter && (
              <>
                <button type="button" className="btn sm ghost" disabled={anyBusy} onClick={() => setDialog({ mode: "rename", id: group })}>
                  {t("themes.group.rename")}
                </button>
                <button type="button" className="btn sm ghost danger-text" disabled={anyBusy} onClick={() => setDialog({ mode: "delete", id: group })}>
                  {t("themes.group.delete")}
                </button>
              </>
            )}
          </div>
        )}

        {tab === "local" && selecting && (
          <div className="skins-selection">
            <label className="skins-select-all">
              <input
                type="checkbox"
                checked={allSelected(selected, pageIds)}
                onChange={() => setSelected((current) => toggleAll(current, pageIds))}
              />
              {t("themes.select.all")}
            </label>
            <span className="skins-count">{t("themes.select.count", { n: selected.size })}</span>
            {groups.length > 0 && (
              <select
                className="skins-add-to"
                aria-label={t("themes.group.addTo")}
                value=""
                disabled={anyBusy || selected.size === 0}
                onChange={(event) => {
                  const id = event.target.value;
                  if (id) saveGroups(addToGroup(groups, id, selected), leaveSelection);
                }}
              >
                <option value="">{t("themes.group.addTo")}</option>
                {groups.map((g) => (
                  <option key={g.id} value={g.id}>
                    {g.name}
                  </option>
                ))}
              </select>
            )}
            {groupIsFilter && (
              <button
                type="button"
                className="btn sm ghost"
                disabled={anyBusy || selected.size === 0}
                onClick={() => saveGroups(removeFromGroup(groups, group, selected), leaveSelection)}
              >
                {t("themes.group.removeFrom")}
              </button>
            )}
            <button
              type="button"
              className="btn sm danger"
              disabled={anyBusy || deleteIds.length === 0}
              onClick={() => setConfirmIds(deleteIds)}
            >
              {t("themes.select.delete", { n: deleteIds.length })}
            </button>
            <button type="button" className="btn sm ghost" onClick={leaveSelection}>
              {t("themes.select.cancel")}
            </button>
          </div>
        )}

        {tab === "store" && offline && <Banner tone="info">{t("themes.online.offline")}</Banner>}
        {tab === "store" && catalog === null && !offline && <p className="skins-loading">{t("themes.online.loading")}</p>}
        {tab === "store" && catalog !== null && catalog.length > 0 && (
          <>
            <div className="skins-chips" role="group" aria-label={t("themes.category.label")}>
              <span className="chips-label">{t("themes.category.label")}</span>
              {chip("all", t("themes.category.all"), category === null, () => (setCategory(null), setTags(new Set()), resetPage()))}
              {CATEGORIES.filter((c) => storeCategories.includes(c)).map((c) =>
                chip(c, t(`themes.category.${c}`), category === c, () => {
                  setCategory(category === c ? null : c);
                  setTags(new Set());
                  resetPage();
                }),
              )}
            </div>
            {tagList.length > 0 && (
              <div className="skins-chips tags">
                {tagList.map((tag) =>
                  chip(`t:${tag}`, <span dir="auto">#{tag}</span>, tags.has(tag), () => {
                    setTags((current) => {
                      const next = new Set(current);
                      if (next.has(tag)) next.delete(tag);
                      else next.add(tag);
                      return next;
                    });
                    resetPage();
                  }),
                )}
              </div>
            )}
          </>
        )}

        {empty ? (
          <div className="hero skins-empty">
            <StatusRing icon="sliders" variant="muted" />
            <div className="headline">{t("themes.empty.title")}</div>
            <div className="sub">{t("themes.empty.sub")}</div>
          </div>
        ) : (
          (tab === "local" ? loaded : catalog !== null) &&
          shown.length === 0 && <p className="skins-none">{t("themes.noResults")}</p>
        )}
        {shownPage.items.length > 0 && <ul className={`skins-items ${layout}`}>{shownPage.items.map(tile)}</ul>}
        <Pager count={shownPage.count} index={shownPage.index} onPage={setPage} />

        {tab === "local" && (
          <>
            <Group title={t("themes.storage.header")}>
              <div className="list">
                <div className="row skins-store-row">
                  <span className="ricon">
                    <Icon name="folder" />
                  </span>
                  <span className="rtext">
                    <span className="rtitle">{t("themes.storage.title")}</span>
                    <span className="rsub mono skins-storage-path" dir="ltr">
                      {status?.storeDir ?? "…"}
                    </span>
                  </span>
                  <span className="row-actions">
                    <button type="button" className="btn sm ghost" disabled={anyBusy} onClick={changeStore}>
                      {t("themes.storage.change")}
                    </button>
                    <button
                      type="button"
                      className="btn sm ghost"
                      onClick={() => managerApi.morvaThemeOpenStore().catch((failure) => setError(errorMessage(failure)))}
                    >
                      {t("themes.storage.open")}
                    </button>
                  </span>
                </div>
              </div>
              {storeMessage && (
                <p className="skins-store-message" role="status">
                  {storeMessage}
                </p>
              )}
            </Group>
            <Group title={t("themes.devdir.title")}>
              <div className="list">
                <div className="row skins-devdir">
                  <span className="rtext">
                    <span className="rsub">{t("themes.devdir.sub")}</span>
                    <span className="skins-devdir-field">
                      <input
                        type="text"
                        dir="ltr"
                        value={devDir}
                        aria-label={t("themes.devdir.title")}
                        placeholder={t("themes.devdir.placeholder")}
                        onChange={(event) => setDevDir(event.target.value)}
                        onKeyDown={(event) => {
                          if (event.key === "Enter" && !event.nativeEvent.isComposing && !anyBusy) saveDevDir();
                        }}
                      />
                      <button
                        type="button"
                        className="btn sm primary"
                        disabled={anyBusy || devDir.trim() === savedDevDir}
                        onClick={saveDevDir}
                      >
                        {t("themes.devdir.save")}
                      </button>
                    </span>
                  </span>
                </div>
              </div>
            </Group>
          </>
        )}
      </div>

      <DetailSheet
        item={detailItem}
        open={detailOpen}
        art={detailItem ? art(detailItem, true) : null}
        badges={detailItem ? badges(detailItem) : null}
        actions={
          detailItem ? (
            <>
              {primaryAction(detailItem)}
              {deleteButton(detailItem)}
            </>
          ) : null
        }
        onClose={() => setDetailOpen(false)}
      />
      <DeleteSheet
        ids={confirmIds}
        names={confirmNames.names}
        more={confirmNames.more}
        deleting={busy === "delete"}
        onCancel={() => setConfirmIds(null)}
        onConfirm={confirmDelete}
      />
      <GroupDialog dialog={dialog} groups={groups} busy={anyBusy} onClose={closeDialog} onSubmit={submitGroup} />
      {lightbox && <Lightbox url={lightbox} onClose={() => setLightbox(null)} />}
    </>
  );
}
