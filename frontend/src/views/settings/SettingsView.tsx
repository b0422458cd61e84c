// The settings view: every committed edit is saved at once through the
// settings store; besides the stored settings it switches start at sign-in,
// chooses the theme and the language, repairs the back end's two state
// files and leads to the skins, configuration, about and uninstall views.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorMessage, managerApi, normalizeSettings, type FrontendSettings } from "../../api/client";
import type { HealthAnswer } from "../../api/records/settings";
import { useChosenLanguage, useI18n } from "../../i18n";
import { LANGUAGES, type Lang } from "../../i18n/languages";
import { Banner, moveRadioSelection, NavBar, prefersReducedMotion, samePath, Sheet, StatusRing } from "../../ui";
import { useTheme } from "../../ui/appearance";
import { isWindows } from "../../ui/platform";
import type { ViewProps } from "../types";
import {
  AppearanceGroup,
  GeneralGroup,
  itemTitleKey,
  MoreGroup,
  NetworkGroup,
  ReminderGroup,
  SourceGroup,
  WindowsGroup,
  type Repair,
  type SettingsActions,
} from "./SettingsGroups";
import { HEALTHY, SettingsStore, topBanners, useSettingsStore } from "./settingsStore";
import "./settings.css";

function readHealth(answer: unknown): HealthAnswer {
  return { ...HEALTHY, ...(answer && typeof answer === "object" ? (answer as Partial<HealthAnswer>) : {}) };
}

export function SettingsView({ navigate }: ViewProps) {
  const { t, setLang } = useI18n();
  const lang = useChosenLanguage();
  const theme = useTheme();
  const windows = isWindows();
  const store = useMemo(() => new SettingsStore((value) => managerApi.setSettings(value)), []);
  const { settings, status, error, hydrated } = useSettingsStore(store);

  const [defaultRoot, setDefaultRoot] = useState<string>(settings.installRoot);
  const [autostart, setAutostartShown] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [validation, setValidation] = useState<string | null>(null);
  const [languageOpen, setLanguageOpen] = useState(false);
  const [customInterval, setCustomInterval] = useState(false);
  const [repairOpen, setRepairOpen] = useState(false);
  const [health, setHealth] = useState<HealthAnswer>(HEALTHY);
  const [working, setWorking] = useState<Repair | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Repair | null>(null);
  const shownRepair = useRef<Repair>({ kind: "restore", which: "settings" });
  if (confirming) shownRepair.current = confirming;
  // The button that opened the confirmation is disabled while its action
  // works, so the focus the sheet gives back waits for the end of the work.
  const repairOpener = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (working !== null || !repairOpener.current) return;
    const active = document.activeElement;
    if (!active || active === document.body || active.closest(".sheet")) {
      // A restore that used up the backup leaves its button disabled: the
      // item's other action takes the focus.
      const opener = repairOpener.current;
      const other = opener.closest(".settings-repair")?.querySelector<HTMLElement>("button:not(:disabled)");
      (opener.matches(":disabled") ? other : opener)?.focus({ preventScroll: true });
    }
    repairOpener.current = null;
  }, [working]);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    const alive = () => mounted.current;
    managerApi
      .getSettings()
      .catch(() => normalizeSettings({}))
      .then((loaded) => alive() && store.hydrate(loaded));
    managerApi
      .getAutostart()
      .then((on) => alive() && setAutostartShown(on === true))
      .catch(() => {});
    managerApi
      .getConfigHealth()
      .then((answer) => alive() && setHealth(readHealth(answer)))
      .catch(() => {});
    if (windows)
      managerApi
        .winDefaultInstallRoot<string>()
        .then((root) => alive() && typeof root === "string" && setDefaultRoot(root))
        .catch(() => {});
    return () => {
      mounted.current = false;
    };
  }, [store, windows]);

  const actions = useMemo<SettingsActions>(() => {
    const clearNotes = () => {
      setActionError(null);
      setValidation(null);
    };
    const edit = (change: Partial<FrontendSettings>) => {
      clearNotes();
      store.update({ ...store.snapshot().settings, ...change });
    };
    return {
      edit,
      // --- update source and proxy: an incomplete custom choice is only shown
      chooseSource(source) {
        clearNotes();
        const current = store.snapshot().settings;
        if (source === "custom" && current.customUrl.trim() === "") {
          store.setUnsaved({ ...current, source });
          setValidation(t("settings.source.customRequired"));
          return;
        }
        store.update({ ...current, source });
      },
      typeCustomUrl(typed) {
        setValidation(null);
        store.setUnsaved({ ...store.snapshot().settings, customUrl: typed });
      },
      leaveCustomUrl(typed) {
        setActionError(null);
        const current = store.snapshot().settings;
        if (typed.trim() === "") store.update({ ...current, source: "auto", customUrl: "" });
        else store.update({ ...current, customUrl: typed });
      },
      chooseProxy(proxyMode) {
        clearNotes();
        const current = store.snapshot().settings;
        if (proxyMode === "custom" && current.customProxyUrl.trim() === "") {
          store.setUnsaved({ ...current, proxyMode });
          setValidation(t("settings.network.proxyRequired"));
          return;
        }
        store.update({ ...current, proxyMode });
      },
      typeProxyUrl(typed) {
        setValidation(null);
        store.setUnsaved({ ...store.snapshot().settings, customProxyUrl: typed });
      },
      leaveProxyUrl(typed) {
        setActionError(null);
        const current = store.snapshot().settings;
        if (typed.trim() === "") store.update({ ...current, proxyMode: "system", customProxyUrl: "" });
        else store.update({ ...current, customProxyUrl: typed });
      },
      // --- start at sign-in: optimistic, silently put back on failure
      switchAutostart(enabled) {
        clearNotes();
        setAutostartShown(enabled);
        managerApi.setAutostart(enabled).catch(() => {
          if (mounted.current) setAutostartShown(!enabled);
        });
      },
      setCustomInterval,
      // --- install location
      async pickRoot() {
        setActionError(null);
        try {
          const picked = await managerApi.winPickInstallDir<string | null>();
          if (typeof picked !== "string" || picked === "") return;
          const saved = await managerApi.winSetInstallRoot(picked);
          if (mounted.current) store.reset(saved);
        } catch (failure) {
          if (mounted.current) setActionError(errorMessage(failure));
        }
      },
      async resetRoot() {
        setActionError(null);
        try {
          const saved = await managerApi.winResetInstallRoot();
          if (mounted.current) store.reset(saved);
        } catch (failure) {
          if (mounted.current) setActionError(errorMessage(failure));
        }
      },
      openLanguage: () => setLanguageOpen(true),
      toggleRepair: () => setRepairOpen((open) => !open),
      confirm(repair) {
        repairOpener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        setConfirming(repair);
      },
      navigate,
    };
  }, [store, t, navigate]);

  // --- repair and recovery
  const runRepair = async (repair: Repair) => {
    setConfirming(null);
    setWorking(repair);
    setActionError(null);
    setSuccess(null);
    try {
      const answer =
        repair.kind === "restore"
          ? await managerApi.restoreConfigBackup(repair.which)
          : await managerApi.resetConfig(repair.which);
      if (!mounted.current) return;
      setHealth(readHealth(answer));
      const checked = await managerApi.getConfigHealth();
      if (!mounted.current) return;
      setHealth(readHealth(checked));
      try {
        const loaded = await managerApi.getSettings();
        if (mounted.current) store.reset(loaded);
      } catch {
        // the page keeps what it shows
      }
      if (mounted.current) setSuccess(t("settings.health.verified"));
    } catch (failure) {
      if (!mounted.current) return;
      setActionError(errorMessage(failure));
      managerApi
        .getConfigHealth()
        .then((answer) => mounted.current && setHealth(readHealth(answer)))
        .catch(() => {});
    } finally {
      if (mounted.current) setWorking(null);
    }
  };

  const inert = !hydrated || languageOpen || confirming !== null;
  const banners = topBanners({ store: { settings, status, error, hydrated }, actionError, validation, health, success });

  // An outcome shown at the top (a failure, the attention note, a repair
  // done) is brought into sight, wherever the page was scrolled to: the
  // banners lead the page, so the page goes back to its top. The passing
  // "Saving…" line does not move it, so an edit far down keeps its place.
  const column = useRef<HTMLDivElement>(null);
  const outcomes = banners
    .filter((banner) => banner.kind === "error" || banner.kind === "attention" || banner.kind === "success")
    .map((banner) => `${banner.kind}:${"text" in banner ? banner.text : ""}`)
    .join("\n");
  const shownOutcomes = useRef("");
  useEffect(() => {
    const before = shownOutcomes.current;
    shownOutcomes.current = outcomes;
    if (outcomes === "" || outcomes === before) return;
    column.current?.scrollTo({ top: 0, behavior: prefersReducedMotion() ? "auto" : "smooth" });
  }, [outcomes]);


  const pendingRepair = shownRepair.current;
  const repairTitle =
    pendingRepair.kind === "restore"
      ? t("settings.health.restoreConfirm.title", { which: t(itemTitleKey(pendingRepair.which)) })
      : t("settings.health.resetConfirm.title", { which: t(itemTitleKey(pendingRepair.which)) });
  const repairBody =
    pendingRepair.kind === "restore"
      ? t("settings.health.restoreConfirm.body")
      : pendingRepair.which === "settings"
        ? t("settings.health.resetConfirm.body.settings")
        : t("settings.health.resetConfirm.body.provenance", { action: t("home.external.cta") });
  const repairLabel =
    pendingRepair.kind === "restore"
      ? t("settings.health.restore")
      : t(pendingRepair.which === "settings" ? "settings.health.reset" : "settings.health.clearProvenance");

  const languageGroup = useRef<HTMLDivElement>(null);
  const languageCodes = LANGUAGES.map((language) => language.code);

  return (
    <>
      <NavBar title={t("settings.title")} onBack={() => navigate("home")} />
      <div ref={column} className="scroll view settings-page" inert={inert} aria-busy={!hydrated}>
        <div className="settings-banners">
          {banners.map((banner) => {
            switch (banner.kind) {
              case "loading":
                return (
                  <Banner key="loading" tone="info" icon="loader">
                    <span className="spinner" aria-hidden="true" /> {t("settings.loading")}
                  </Banner>
                );
              case "saving":
                return (
                  <Banner key="saving" tone="info" icon="loader">
                    {t("settings.saving")}
                  </Banner>
                );
              case "error":
                return (
                  <Banner
                    key="error"
                    tone="err"
                    action={
                      banner.retry ? (
                        <button type="button" className="linkbtn" onClick={() => store.retry()}>
                          {t("settings.retry")}
                        </button>
                      ) : undefined
                    }
                  >
                    {banner.retry ? `${t("settings.saveError")}: ${banner.text}` : banner.text}
                  </Banner>
                );
              case "attention":
                return (
                  <Banner key="attention" tone="warn">
                    {t("settings.health.banner")}
                  </Banner>
                );
              case "success":
                return (
                  <Banner key="success" tone="ok" icon="check">
                    {banner.text}
                  </Banner>
                );
            }
          })}
        </div>

        <SourceGroup
          source={settings.source}
          customUrl={settings.customUrl}
          validation={validation}
          windows={windows}
          actions={actions}
        />
        <GeneralGroup
          checkOnStartup={settings.checkOnStartup}
          periodicCheck={settings.periodicCheck}
          interval={settings.periodicCheckIntervalSeconds}
          customInterval={customInterval}
          askBefore={settings.askBefore}
          disableMorvaSelfUpdates={settings.disableMorvaSelfUpdates}
          autostart={autostart}
          confirmClose={settings.confirmClose}
          actions={actions}
        />
        <ReminderGroup skipped={settings.skippedMorvaUpdate} actions={actions} />
        {windows && (
          <WindowsGroup
            mode={settings.windowsInstallMode}
            installRoot={settings.installRoot}
            rootIsDefault={samePath(settings.installRoot, defaultRoot)}
            actions={actions}
          />
        )}
        <NetworkGroup
          proxyMode={settings.proxyMode}
          customProxyUrl={settings.customProxyUrl}
          validation={validation}
          actions={actions}
        />
        <AppearanceGroup themeMode={theme.mode} setThemeMode={theme.setMode} actions={actions} />
        <MoreGroup health={health} repairOpen={repairOpen} working={working} actions={actions} />
      </div>

      <Sheet open={languageOpen} onDismiss={() => setLanguageOpen(false)} labelledBy="language-title" initialFocus="dismiss">
        <h2 id="language-title">{t("settings.appearance.language")}</h2>
        <div
          ref={languageGroup}
          className="langgrid"
          role="radiogroup"
          aria-labelledby="language-title"
          onKeyDown={(event) => {
            const next = moveRadioSelection(languageCodes, lang, event, languageGroup.current);
            if (next !== null && next !== lang) setLang(next as Lang);
          }}
        >
          {LANGUAGES.map((language) => {
            const checked = language.code === lang;
            return (
              <button
                key={language.code}
                type="button"
                className="row settings-lang"
                role="radio"
                aria-checked={checked}
                lang={language.code}
                tabIndex={checked ? 0 : -1}
                onClick={() => {
                  setLanguageOpen(false);
                  if (!checked) setLang(language.code);
                }}
              >
                <span className="radio" aria-hidden="true" />
                {language.name}
              </button>
            );
          })}
        </div>
      </Sheet>

      <Sheet
        open={confirming !== null}
        onDismiss={() => setConfirming(null)}
        labelledBy="repair-title"
        describedBy="repair-body"
        initialFocus="dismiss"
      >
        <StatusRing icon={pendingRepair.kind === "restore" ? "refresh" : "alert"} variant={pendingRepair.kind === "restore" ? "accent" : "danger"} />
        <h2 id="repair-title">{repairTitle}</h2>
        <p id="repair-body" className="desc">
          {repairBody}
        </p>
        <div className="sheet-actions">
          <button
            type="button"
            className={pendingRepair.kind === "restore" ? "btn primary" : "btn danger"}
            onClick={() => confirming && void runRepair(confirming)}
          >
            {repairLabel}
          </button>
          <button type="button" className="btn ghost" onClick={() => setConfirming(null)}>
            {t("confirm.cancel")}
          </button>
        </div>
      </Sheet>
    </>
  );
}
