// The settings view: every committed edit is saved at once through the
// settings store; besides the stored settings it switches start at sign-in,
// chooses the theme and the language, repairs the back end's two state
// files and leads to the skins, configuration, about and uninstall views.
import { memo, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { useChosenLanguage, useI18n } from "../../i18n";
import { LANGUAGES, type Lang } from "../../i18n/languages";
import { errorMessage, managerApi, normalizeSettings, type FrontendSettings } from "../../api/client";
import { isWindows } from "../../ui/platform";
import { NavBar } from "../../ui/bars";
import { useTheme, type ThemeMode } from "../../ui/appearance";
import {
  Banner,
  Icon,
  ltrIsland,
  moveRadioSelection,
  prefersReducedMotion,
  samePath,
  Segmented,
  Sheet,
  StatusRing,
  Toggle,
} from "../../ui";
import type { IconName } from "../../ui";
import {
  HEALTHY,
  INTERVAL_PRESETS,
  intervalLabel,
  intervalWithField,
  needsAttention,
  SettingsStore,
  splitInterval,
  topBanners,
  useSettingsStore,
  type IntervalParts,
} from "./settingsStore";
import type { HealthAnswer } from "../../api/records/settings";
import type { ViewProps } from "../types";

type Which = "settings" | "provenance";
type RepairKind = "restore" | "reset";
interface Repair {
  kind: RepairKind;
  which: Which;
}

const itemTitleKey = (which: Which) => (which === "settings" ? "settings.health.settings" : "settings.health.provenance");

function readHealth(answer: unknown): HealthAnswer {
  return { ...HEALTHY, ...(answer && typeof answer === "object" ? (answer as Partial<HealthAnswer>) : {}) };
}

// A radio group of rows: a title, a description and an optional tag per
// option; arrow keys move the choice.
function RadioRows<K extends string>({
  label,
  options,
  value,
  onChoose,
}: {
  label: string;
  options: { key: K; title: string; desc?: string | null; tag?: string | null }[];
  value: K;
  onChoose: (key: K) => void;
}) {
  const group = useRef<HTMLDivElement>(null);
  const keys = options.map((option) => option.key);
  return (
    <div
      ref={group}
      className="list"
      role="radiogroup"
      aria-label={label}
      onKeyDown={(event) => {
        const next = moveRadioSelection(keys, value, event, group.current);
        if (next !== null && next !== value) onChoose(next);
      }}
    >
      {options.map((option) => {
        const checked = option.key === value;
        return (
          <button
            key={option.key}
            type="button"
            className="row"
            role="radio"
            aria-checked={checked}
            tabIndex={checked || (!keys.includes(value) && option.key === keys[0]) ? 0 : -1}
            onClick={() => {
              if (!checked) onChoose(option.key);
            }}
          >
            <span className="radio" aria-hidden="true" />
            <span className="rtext">
              <span className="rtitle">{option.title}</span>
              {option.tag && <span className="tag ok settings-tag">{option.tag}</span>}
              {option.desc && <span className="rsub settings-block">{option.desc}</span>}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function SwitchRow({
  title,
  sub,
  checked,
  onChange,
}: {
  title: string;
  sub?: string;
  checked: boolean;
  onChange: (next: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="row">
      <span className="rtext">
        <span id={id} className="rtitle settings-block">
          {title}
        </span>
        {sub && <span className="rsub settings-block">{sub}</span>}
      </span>
      <Toggle checked={checked} onChange={onChange} ariaLabelledBy={id} />
    </div>
  );
}

function LinkRow({
  icon,
  title,
  sub,
  value,
  danger = false,
  onClick,
  children,
}: {
  icon: IconName;
  title: string;
  sub?: ReactNode;
  value?: ReactNode;
  danger?: boolean;
  onClick: () => void;
  children?: ReactNode;
}) {
  return (
    <button type="button" className={danger ? "row settings-danger" : "row"} onClick={onClick}>
      <span className="ricon">
        <Icon name={icon} />
      </span>
      <span className="rtext">
        <span className="rtitle settings-block">{title}</span>
        {sub && <span className="rsub settings-block">{sub}</span>}
      </span>
      {value !== undefined && <span className="rval">{value}</span>}
      {children}
      <Icon name="chevron" className="chev" />
    </button>
  );
}

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="group">
      <h2 className="group-h">{title}</h2>
      {children}
    </section>
  );
}

// What the groups below do with the view's state. One object for the life
// of the view (a new one only with a new language), so that a group whose
// own values did not change is not drawn again when another one's did: a
// switch clicked redraws its group and the banners, not the whole page.
interface SettingsActions {
  edit(change: Partial<FrontendSettings>): void;
  chooseSource(source: string): void;
  typeCustomUrl(typed: string): void;
  leaveCustomUrl(typed: string): void;
  chooseProxy(proxyMode: FrontendSettings["proxyMode"]): void;
  typeProxyUrl(typed: string): void;
  leaveProxyUrl(typed: string): void;
  switchAutostart(enabled: boolean): void;
  setCustomInterval(on: boolean): void;
  pickRoot(): Promise<void>;
  resetRoot(): Promise<void>;
  openLanguage(): void;
  toggleRepair(): void;
  confirm(repair: Repair): void;
  navigate: ViewProps["navigate"];
}

const SourceGroup = memo(function SourceGroup({
  source,
  customUrl,
  validation,
  windows,
  actions,
}: {
  source: string;
  customUrl: string;
  validation: string | null;
  windows: boolean;
  actions: SettingsActions;
}) {
  const { t } = useI18n();
  const sourceOptions = [
    { key: "auto", title: t("settings.source.auto"), desc: t("settings.source.autoDesc"), tag: t("settings.source.recommended") },
    { key: "mirror", title: t("settings.source.mirror"), desc: t("settings.source.mirrorDesc") },
    ...(windows ? [] : [{ key: "official", title: t("settings.source.official"), desc: t("settings.source.officialDesc") }]),
    { key: "custom", title: t("settings.source.custom") },
  ];
  return (
    <Group title={t("settings.source.header")}>
      <RadioRows label={t("settings.source.header")} options={sourceOptions} value={source} onChoose={actions.chooseSource} />
      {source === "custom" && (
        <div className="settings-field">
          <input
            type="url"
            className="settings-input"
            aria-label={t("settings.source.custom")}
            aria-invalid={validation !== null && customUrl.trim() === ""}
            placeholder={t("settings.source.customPlaceholder")}
            value={customUrl}
            spellCheck={false}
            onChange={(event) => actions.typeCustomUrl(event.target.value)}
            onBlur={(event) => actions.leaveCustomUrl(event.target.value)}
          />
          {customUrl.trim() === "" && <p className="rsub settings-hint">{t("settings.source.customRequired")}</p>}
        </div>
      )}
    </Group>
  );
});

const GeneralGroup = memo(function GeneralGroup({
  checkOnStartup,
  periodicCheck,
  interval,
  customInterval,
  askBefore,
  disableMorvaSelfUpdates,
  autostart,
  confirmClose,
  actions,
}: {
  checkOnStartup: boolean;
  periodicCheck: boolean;
  interval: number;
  customInterval: boolean;
  askBefore: boolean;
  disableMorvaSelfUpdates: boolean;
  autostart: boolean;
  confirmClose: boolean;
  actions: SettingsActions;
}) {
  const { t } = useI18n();
  const isPreset = INTERVAL_PRESETS.some((preset) => preset.seconds === interval);
  const intervalChoice = customInterval || !isPreset ? "custom" : String(interval);
  const parts = splitInterval(interval);
  const setIntervalField = (field: keyof IntervalParts, typed: string) =>
    actions.edit({ periodicCheckIntervalSeconds: intervalWithField(interval, field, typed) });
  return (
    <Group title={t("settings.general.header")}>
      <div className="list">
        <SwitchRow
          title={t("settings.general.checkOnStartup")}
          checked={checkOnStartup}
          onChange={(on) => actions.edit({ checkOnStartup: on })}
        />
        <SwitchRow
          title={t("settings.general.periodicCheck")}
          sub={t("settings.general.periodicCheckNote")}
          checked={periodicCheck}
          onChange={(on) => actions.edit({ autoCheck: on, periodicCheck: on })}
        />
        <div className="row settings-schedule" hidden={!periodicCheck} inert={!periodicCheck}>
          <span className="rtext">
            <span className="settings-schedule-head">
              <span className="rtitle">{t("settings.general.checkFrequency")}</span>
              <span className="tag">{t("settings.general.intervalEvery", { interval: intervalLabel(interval, t) })}</span>
            </span>
            <Segmented
              ariaLabel={t("settings.general.checkFrequency")}
              items={[
                ...INTERVAL_PRESETS.map((preset) => ({ key: String(preset.seconds), label: t(preset.key) })),
                { key: "custom", label: t("settings.general.customInterval") },
              ]}
              value={intervalChoice}
              onChange={(key) => {
                if (key === "custom") {
                  actions.setCustomInterval(true);
                  return;
                }
                actions.setCustomInterval(false);
                actions.edit({ periodicCheckIntervalSeconds: Number(key) });
              }}
            />
            {intervalChoice === "custom" && (
              <span className="settings-interval">
                {(["hours", "minutes", "seconds"] as const).map((field) => (
                  <label key={field} className="settings-interval-field">
                    <input
                      type="number"
                      className="settings-input"
                      data-field={field}
                      min={0}
                      max={field === "hours" ? 168 : 59}
                      value={parts[field]}
                      onChange={(event) => setIntervalField(field, event.target.value)}
                    />
                    <span>
                      {t(
                        field === "hours"
                          ? "settings.general.intervalHours"
                          : field === "minutes"
                            ? "settings.general.intervalMinutes"
                            : "settings.general.intervalSeconds",
                      )}
                    </span>
                  </label>
                ))}
              </span>
            )}
          </span>
        </div>
        <SwitchRow title={t("settings.general.askBefore")} checked={askBefore} onChange={(on) => actions.edit({ askBefore: on })} />
        <SwitchRow
          title={t("settings.general.disableMorvaSelfUpdates")}
          checked={disableMorvaSelfUpdates}
          onChange={(on) => actions.edit({ disableMorvaSelfUpdates: on })}
        />
        <SwitchRow
          title={t("settings.general.autostart")}
          sub={t("settings.general.autostartNote")}
          checked={autostart}
          onChange={actions.switchAutostart}
        />
        <SwitchRow
          title={t("settings.general.confirmClose")}
          checked={confirmClose}
          onChange={(on) => actions.edit({ confirmClose: on })}
        />
      </div>
    </Group>
  );
});

const ReminderGroup = memo(function ReminderGroup({
  skipped,
  actions,
}: {
  skipped: FrontendSettings["skippedMorvaUpdate"];
  actions: SettingsActions;
}) {
  const { t } = useI18n();
  return (
    <Group title={t("settings.updateReminder.header")}>
      <div className="list">
        {skipped ? (
          <div className="row">
            <span className="rtext">
              <span className="rtitle settings-block">{t("settings.updateReminder.skippedVersion")}</span>
              <span className="rsub settings-block">
                {t("settings.updateReminder.quiet")} · {ltrIsland(skipped.version)}
              </span>
            </span>
            <button type="button" className="btn sm" onClick={() => actions.edit({ skippedMorvaUpdate: null })}>
              {t("settings.updateReminder.restore")}
            </button>
          </div>
        ) : (
          <div className="row">
            <span className="rsub">{t("settings.updateReminder.none")}</span>
          </div>
        )}
      </div>
    </Group>
  );
});

const WindowsGroup = memo(function WindowsGroup({
  mode,
  installRoot,
  rootIsDefault,
  actions,
}: {
  mode: string;
  installRoot: string;
  rootIsDefault: boolean;
  actions: SettingsActions;
}) {
  const { t } = useI18n();
  return (
    <Group title={t("settings.windows.header")}>
      <RadioRows
        label={t("settings.windows.header")}
        value={mode}
        onChoose={(next) => actions.edit({ windowsInstallMode: next })}
        options={[
          {
            key: "msix",
            title: t("settings.windows.msix"),
            desc: t("settings.windows.msixDesc"),
            tag: t("settings.source.recommended"),
          },
          {
            key: "portable",
            title: t("settings.windows.portable"),
            desc: t(rootIsDefault ? "settings.windows.portableDescDefault" : "settings.windows.portableDescCustom"),
          },
        ]}
      />
      {mode === "portable" && (
        <div className="list">
          <div className="row data-path-row settings-install-root">
            <span className="settings-schedule-head">
              <span className="rtitle">{t("settings.windows.installRoot")}</span>
              <span className="tag">
                {t(rootIsDefault ? "settings.windows.installRootDefault" : "settings.windows.installRootCustom")}
              </span>
            </span>
            <span className="rsub">{t("settings.windows.installRootDesc")}</span>
            <button type="button" className="install-root-copy mono" data-ltr="" onClick={() => void actions.pickRoot()}>
              {installRoot}
            </button>
            <span className="install-root-actions">
              <button type="button" className="mini-action" disabled={rootIsDefault} onClick={() => void actions.resetRoot()}>
                <Icon name="refresh" />
                {t("settings.windows.installRootReset")}
              </button>
            </span>
          </div>
        </div>
      )}
    </Group>
  );
});

const NetworkGroup = memo(function NetworkGroup({
  proxyMode,
  customProxyUrl,
  validation,
  actions,
}: {
  proxyMode: FrontendSettings["proxyMode"];
  customProxyUrl: string;
  validation: string | null;
  actions: SettingsActions;
}) {
  const { t } = useI18n();
  return (
    <Group title={t("settings.network.header")}>
      <div className="list">
        <div className="row settings-column">
          <span className="rtitle">{t("settings.network.proxy")}</span>
          <Segmented
            ariaLabel={t("settings.network.proxy")}
            items={[
              { key: "system", label: t("settings.network.proxySystem") },
              { key: "direct", label: t("settings.network.proxyDirect") },
              { key: "custom", label: t("settings.network.proxyCustom") },
            ]}
            value={proxyMode}
            onChange={actions.chooseProxy}
          />
          {proxyMode === "system" && <span className="rsub">{t("settings.network.proxySystemDesc")}</span>}
          {proxyMode === "custom" && (
            <div className="settings-field">
              <input
                type="url"
                className="settings-input"
                aria-label={t("settings.network.proxyCustom")}
                aria-invalid={validation !== null && customProxyUrl.trim() === ""}
                placeholder={t("settings.network.proxyPlaceholder")}
                value={customProxyUrl}
                spellCheck={false}
                onChange={(event) => actions.typeProxyUrl(event.target.value)}
                onBlur={(event) => actions.leaveProxyUrl(event.target.value)}
              />
              {customProxyUrl.trim() === "" && (
                <p className="rsub settings-hint">{t("settings.network.proxyRequired")}</p>
              )}
            </div>
          )}
        </div>
      </div>
    </Group>
  );
});

const AppearanceGroup = memo(function AppearanceGroup({
  themeMode,
  setThemeMode,
  actions,
}: {
  themeMode: ThemeMode;
  setThemeMode: (mode: ThemeMode) => void;
  actions: SettingsActions;
}) {
  const { t } = useI18n();
  const chosen = useChosenLanguage();
  const currentLanguage = LANGUAGES.find((language) => language.code === chosen)?.name ?? chosen;
  const navigate = actions.navigate;
  return (
    <Group title={t("settings.appearance.header")}>
      <div className="list">
        <div className="row settings-column">
          <span className="rtitle">{t("settings.appearance.theme")}</span>
          <Segmented<ThemeMode>
            ariaLabel={t("settings.appearance.theme")}
            items={[
              { key: "system", label: t("settings.appearance.system") },
              { key: "light", label: t("settings.appearance.light") },
              { key: "dark", label: t("settings.appearance.dark") },
            ]}
            value={themeMode}
            onChange={setThemeMode}
          />
        </div>
        <LinkRow
          icon="globe"
          title={t("settings.appearance.language")}
          value={<span lang={chosen}>{currentLanguage}</span>}
          onClick={actions.openLanguage}
        />
        <LinkRow icon="palette" title={t("themes.title")} sub={t("themes.settingsSub")} onClick={() => navigate("themes")} />
      </div>
    </Group>
  );
});

const MoreGroup = memo(function MoreGroup({
  health,
  repairOpen,
  working,
  actions,
}: {
  health: HealthAnswer;
  repairOpen: boolean;
  working: Repair | null;
  actions: SettingsActions;
}) {
  const { t } = useI18n();
  const attention = needsAttention(health);
  const navigate = actions.navigate;
  const confirm = actions.confirm;
  const healthTag = (state: string) =>
    state === "recovered" ? (
      <span className="tag ok">{t("settings.health.recovered")}</span>
    ) : state === "corrupt" ? (
      <span className="tag attention">{t("settings.health.corrupt")}</span>
    ) : (
      <span className="tag ok">{t("settings.health.ok")}</span>
    );
  const itemTitle = (which: Which) => t(itemTitleKey(which));

  const repairItem = (which: Which) => {
    const state = which === "settings" ? health.settingsStatus : health.provenanceStatus;
    const backup = which === "settings" ? health.settingsBackupAvailable : health.provenanceBackupAvailable;
    const busy = (kind: RepairKind) => working?.kind === kind && working.which === which;
    return (
      <div className="row settings-repair" data-which={which}>
        <span className="rtext">
          <span className="rtitle">{itemTitle(which)}</span> {healthTag(state)}
          {!backup && <span className="rsub settings-block">{t("settings.health.noBackup")}</span>}
          <span className="row-actions settings-repair-actions">
            <button
              type="button"
              className="btn sm"
              disabled={working !== null || !backup}
              onClick={() => confirm({ kind: "restore", which })}
            >
              {busy("restore") ? t("settings.health.working") : t("settings.health.restore")}
            </button>
            <button
              type="button"
              className="btn sm danger"
              disabled={working !== null}
              onClick={() => confirm({ kind: "reset", which })}
            >
              {busy("reset")
                ? t("settings.health.working")
                : t(which === "settings" ? "settings.health.reset" : "settings.health.clearProvenance")}
            </button>
          </span>
        </span>
      </div>
    );
  };
  return (
    <Group title={t("settings.more.header")}>
      <div className="list">
        <LinkRow
          icon="shield"
          title={t("settings.health.header")}
          sub={t("settings.health.description")}
          onClick={actions.toggleRepair}
        >
          <span className={attention ? "tag attention" : "tag ok"}>
            {t(attention ? "settings.health.needsAttention" : "settings.health.ok")}
          </span>
        </LinkRow>
        {repairOpen && (
          <div className="settings-repair-panel">
            {repairItem("settings")}
            {repairItem("provenance")}
            {health.unknownSource && (
              <div className="row">
                <span className="rsub">
                  {t("settings.health.unknownSource")}: <span data-ltr="">{health.unknownSource}</span>
                </span>
              </div>
            )}
            {health.detail && (
              <div className="row">
                <span className="rsub">
                  {t("settings.health.detail")}: {health.detail}
                </span>
              </div>
            )}
          </div>
        )}
        <LinkRow icon="sliders" title={t("settings.more.config")} sub={<span data-ltr="">~/.morva/config.toml</span>} onClick={() => navigate("config")} />
        <LinkRow icon="info" title={t("settings.more.about")} onClick={() => navigate("about")} />
        <LinkRow icon="trash" title={t("settings.more.uninstall")} danger onClick={() => navigate("uninstall")} />
      </div>
    </Group>
  );
});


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
