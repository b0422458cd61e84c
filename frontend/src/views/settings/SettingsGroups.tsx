// The groups of the settings view, each drawn again only when its own values
// change: the update source, the general switches and the check interval,
// the skipped-update reminder, the Windows install mode and location, the
// network proxy, the appearance and language, and the links and repairs
// under "more".
import { memo } from "react";
import type { FrontendSettings } from "../../api/client";
import type { HealthAnswer } from "../../api/records/settings";
import { useChosenLanguage, useI18n } from "../../i18n";
import { LANGUAGES } from "../../i18n/languages";
import { Group, Icon, LinkRow, ltrIsland, RadioRows, Segmented, SwitchRow } from "../../ui";
import type { ThemeMode } from "../../ui/appearance";
import type { ViewProps } from "../types";
import {
  INTERVAL_PRESETS,
  intervalLabel,
  intervalWithField,
  needsAttention,
  splitInterval,
  type IntervalParts,
} from "./settingsStore";

export type Which = "settings" | "provenance";
export type RepairKind = "restore" | "reset";
export interface Repair {
  kind: RepairKind;
  which: Which;
}

export const itemTitleKey = (which: Which) => (which === "settings" ? "settings.health.settings" : "settings.health.provenance");

// What the groups below do with the view's state. One object for the life
// of the view (a new one only with a new language), so that a group whose
// own values did not change is not drawn again when another one's did: a
// switch clicked redraws its group and the banners, not the whole page.
export interface SettingsActions {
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

export const SourceGroup = memo(function SourceGroup({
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

export const GeneralGroup = memo(function GeneralGroup({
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

export const ReminderGroup = memo(function ReminderGroup({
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

export const WindowsGroup = memo(function WindowsGroup({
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

export const NetworkGroup = memo(function NetworkGroup({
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

export const AppearanceGroup = memo(function AppearanceGroup({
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

export const MoreGroup = memo(function MoreGroup({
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
