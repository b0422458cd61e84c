// The configuration editor: the managed app's config.toml, its API key in
// auth.json and the image-generation relay, one configuration view of the
// back end at a time. Every command that changes something answers the
// refreshed view, which the page takes over; one command runs at a time.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorMessage, managerApi } from "../../api/client";
import type { ConfigValidation, McpServerEntry, MorvaConfigView } from "../../api/records/config";
import { useI18n } from "../../i18n";
import { Banner, NavBar, Segmented } from "../../ui";
import type { ViewProps } from "../types";
import { AdvancedTab } from "./AdvancedTab";
import { BasicTab } from "./BasicTab";
import {
  controlDisabled,
  initialConfigState,
  mcpInputOf,
  mcpToggled,
  successText,
  takeOver,
  type BusyKey,
  type ConfigControl,
  type ConfigState,
  type ConfigTab,
} from "./configModel";
import { CONFIG_TEXTS, configTableLanguage, configText, type ConfigText } from "./configTexts";
import { FileBar } from "./FileBar";
import { McpTab } from "./McpTab";
import "./config.css";

export type Patch = Partial<ConfigState> | ((state: ConfigState) => Partial<ConfigState>);

export interface ConfigActions {
  openFolder(): void;
  saveBasic(): void;
  fetchModels(): void;
  saveApiKey(): void;
  deleteApiKey(): void;
  saveImageApiKey(): void;
  deleteImageApiKey(): void;
  fetchImageModels(): void;
  saveMcp(): void;
  toggleMcp(server: McpServerEntry, enabled: boolean): void;
  deleteMcp(name: string): void;
  validate(): void;
  restore(): void;
  saveRaw(): void;
}

// What every part of the page gets: the state, the table's texts, the
// controls' disabled rule, a way to change drafts, and the commands.
export interface ConfigParts {
  state: ConfigState;
  c: ConfigText;
  off: (control: ConfigControl) => boolean;
  patch: (change: Patch) => void;
  actions: ConfigActions;
}

export function ConfigView({ navigate }: ViewProps) {
  const { t, lang } = useI18n();
  const table = configTableLanguage(lang);
  const c = useMemo(() => configText(CONFIG_TEXTS[table]), [table]);
  const [state, setState] = useState<ConfigState>(initialConfigState);
  const latest = useRef(state);
  latest.current = state;
  const texts = useRef(c);
  texts.current = c;

  const patch = useCallback((change: Patch) => {
    setState((current) => ({ ...current, ...(typeof change === "function" ? change(current) : change) }));
  }, []);

  // One command at a time: the key is taken at once, before the page
  // draws its disabled controls again.
  const running = useRef<BusyKey | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const begin = (busy: BusyKey): boolean => {
    if (running.current !== null) return false;
    running.current = busy;
    patch({ busy, error: null, success: null });
    return true;
  };
  const end = (change: Patch) => {
    running.current = null;
    if (alive.current) patch((current) => ({ ...(typeof change === "function" ? change(current) : change), busy: null }));
  };

  // A command that answers the refreshed configuration view; `after`
  // changes the state further once it is taken over.
  const run = useCallback(
    async (busy: BusyKey, command: () => Promise<MorvaConfigView>, after?: (state: ConfigState) => Partial<ConfigState>) => {
      if (!begin(busy)) return;
      try {
        const view = await command();
        end((current) => {
          const next = takeOver(current, view);
          return { ...next, ...after?.(next), success: successText(busy, view, texts.current) };
        });
      } catch (failure) {
        end({ error: errorMessage(failure) });
      }
    },
    // begin and end only use refs and the stable patch
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  useEffect(() => {
    if (!begin("load")) return;
    managerApi
      .morvaConfigGet<MorvaConfigView>()
      .then((view) => end((current) => takeOver(current, view)))
      .catch((failure) => end({ error: errorMessage(failure) }));
    // mount only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const actions = useMemo<ConfigActions>(() => {
    const current = () => latest.current;
    return {
      openFolder() {
        managerApi.openMorvaHome().catch((failure) => alive.current && patch({ error: errorMessage(failure) }));
      },
      saveBasic: () => void run("basic", () => managerApi.morvaConfigSaveBasic<MorvaConfigView>({ ...current().basic })),
      async fetchModels() {
        const baseUrl = current().basic.baseUrl;
        if (!begin("models")) return;
        try {
          const models = await managerApi.morvaConfigFetchModels<string[]>(baseUrl);
          end({ models, modelsFor: baseUrl, success: texts.current("modelsFetched", { count: models.length }) });
        } catch (failure) {
          end({ error: errorMessage(failure) });
        }
      },
      async fetchImageModels() {
        if (!begin("image-models")) return;
        try {
          const imageModels = await managerApi.morvaConfigFetchImageModels<string[]>();
          end({ imageModels, success: texts.current("modelsFetched", { count: imageModels.length }) });
        } catch (failure) {
          end({ error: errorMessage(failure) });
        }
      },
      saveApiKey: () =>
        void run("api-key", () => managerApi.morvaConfigSetApiKey<MorvaConfigView>(current().apiKey), () => ({
          apiKey: "",
          revealKey: false,
        })),
      deleteApiKey: () => void run("delete-api-key", () => managerApi.morvaConfigDeleteApiKey<MorvaConfigView>()),
      saveImageApiKey() {
        const { imageApiKey, imageModel, imageBaseUrl } = current();
        void run(
          "image-api-key",
          () => managerApi.morvaConfigSetImageGenerationApiKey<MorvaConfigView>(imageApiKey, imageModel, imageBaseUrl),
          () => ({ imageApiKey: "" }),
        );
      },
      deleteImageApiKey: () =>
        void run("delete-image-api-key", () => managerApi.morvaConfigDeleteImageGenerationApiKey<MorvaConfigView>()),
      saveMcp() {
        const form = current().mcpForm;
        if (form) void run("mcp", () => managerApi.morvaConfigUpsertMcp<MorvaConfigView>({ ...mcpInputOf(form) }));
      },
      toggleMcp: (server, enabled) =>
        void run("mcp", () => managerApi.morvaConfigUpsertMcp<MorvaConfigView>({ ...mcpToggled(server, enabled) })),
      deleteMcp: (name) => void run("delete", () => managerApi.morvaConfigDeleteMcp<MorvaConfigView>(name)),
      async validate() {
        const raw = current().raw;
        if (!begin("validate")) return;
        try {
          const answer = await managerApi.morvaConfigValidate<ConfigValidation>(raw);
          end(answer.valid ? { success: texts.current("valid") } : { error: answer.error ?? texts.current("invalid") });
        } catch (failure) {
          end({ error: errorMessage(failure) });
        }
      },
      restore: () => void run("restore", () => managerApi.morvaConfigRestoreBackup<MorvaConfigView>()),
      saveRaw() {
        const raw = current().raw;
        void run("raw", () => managerApi.morvaConfigSaveRaw<MorvaConfigView>(raw));
      },
    };
    // begin, end and run only use refs and the stable patch
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [patch, run]);

  const off = (control: ConfigControl) => controlDisabled(state, control);
  const parts: ConfigParts = { state, c, off, patch, actions };
  const view = state.view;
  const tabs: { key: ConfigTab; label: string }[] = [
    { key: "basic", label: c("basic") },
    { key: "mcp", label: view ? `${c("mcp")} (${view.mcpServers.length})` : c("mcp") },
    { key: "advanced", label: c("advanced") },
  ];

  // The body speaks the table's language; in a right-to-left interface
  // the English table reads left to right.
  return (
    <>
      <NavBar title={t("nav.config")} onBack={() => navigate("settings")} />
      <div
        className="scroll view config-page"
        lang={table === "zh" ? "zh-CN" : "en"}
        dir={table === "en" ? "ltr" : undefined}
        aria-busy={state.busy !== null}
      >
        <div className="config-banners">
          {state.busy === "load" && !view && (
            <Banner tone="info" icon="loader">
              <span className="spinner" aria-hidden="true" /> {c("loading")}
            </Banner>
          )}
          {view && <FileBar view={view} c={c} onOpen={actions.openFolder} />}
          {view?.morvaRunning && <Banner tone="warn">{c("running")}</Banner>}
          {view && view.parseError !== null && (
            <Banner tone="err">
              <button type="button" className="config-banner-link" onClick={() => patch({ tab: "advanced" })}>
                {c("invalid")}
              </button>
            </Banner>
          )}
          {state.error !== null && <Banner tone="err">{state.error}</Banner>}
          {state.success !== null && (
            <Banner tone="ok" icon="check">
              {state.success}
            </Banner>
          )}
        </div>
        <div className="config-tabs">
          <Segmented items={tabs} value={state.tab} onChange={(tab) => patch({ tab })} ariaLabel={t("nav.config")} />
        </div>
        {view && state.tab === "basic" && <BasicTab {...parts} view={view} />}
        {view && state.tab === "mcp" && <McpTab {...parts} view={view} />}
        {view && state.tab === "advanced" && <AdvancedTab {...parts} view={view} />}
      </div>
    </>
  );
}
