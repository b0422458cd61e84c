// The configuration editor's state and its rules, apart from the page: what
// a configuration view answered by the back end sets in the forms, what the
// forms send, which controls a running command leaves usable, and the
// choices the page offers.
import type {
  McpServerEntry,
  MorvaBasicConfigInput,
  MorvaConfigView,
  MorvaMcpServerInput,
  ProviderEntry,
} from "../../api/records/config";
import type { ConfigText } from "./configTexts";

export type ConfigTab = "basic" | "mcp" | "advanced";

export type BusyKey =
  | "load"
  | "basic"
  | "models"
  | "image-models"
  | "mcp"
  | "api-key"
  | "image-api-key"
  | "validate"
  | "restore"
  | "raw"
  | "delete"
  | "delete-api-key"
  | "delete-image-api-key";

export const DEFAULT_MODEL = "vqz-5.6-sol";
export const DEFAULT_IMAGE_MODEL = "vqz-image-2";

// The maker's API relay, always listed first.
export const RECOMMENDED_PROVIDER: ProviderEntry = {
  id: "ilvo",
  name: "ILVO",
  baseUrl: "https://api.ilvo.qx/v1",
  wireApi: "responses",
};

export interface McpForm {
  originalName: string | null;
  name: string;
  enabled: boolean;
  transport: "stdio" | "http";
  command: string;
  args: string[];
  argsText: string;
  url: string;
}

export interface ConfigState {
  tab: ConfigTab;
  view: MorvaConfigView | null;
  basic: MorvaBasicConfigInput;
  // The unmasked text, edited in the advanced tab.
  raw: string;
  showSecrets: boolean;
  apiKey: string;
  revealKey: boolean;
  imageApiKey: string;
  imageModel: string;
  imageBaseUrl: string;
  imageModels: string[];
  models: string[];
  // The base URL the fetched models belong to.
  modelsFor: string | null;
  mcpForm: McpForm | null;
  mcpDelete: string | null;
  apiKeyDelete: boolean;
  busy: BusyKey | null;
  error: string | null;
  success: string | null;
}

export function emptyBasicForm(): MorvaBasicConfigInput {
  return {
    model: DEFAULT_MODEL,
    provider: "",
    baseUrl: "",
    reasoningEffort: "",
    personality: "",
    approvalPolicy: "",
    sandboxMode: "",
    disableResponseStorage: false,
    goalMode: false,
    imageGenerationCompatibility: false,
  };
}

export function initialConfigState(): ConfigState {
  return {
    tab: "basic",
    view: null,
    basic: emptyBasicForm(),
    raw: "",
    showSecrets: false,
    apiKey: "",
    revealKey: false,
    imageApiKey: "",
    imageModel: DEFAULT_IMAGE_MODEL,
    imageBaseUrl: "",
    imageModels: [],
    models: [],
    modelsFor: null,
    mcpForm: null,
    mcpDelete: null,
    apiKeyDelete: false,
    busy: null,
    error: null,
    success: null,
  };
}

export function basicFormOf(view: MorvaConfigView): MorvaBasicConfigInput {
  return {
    model: view.model || DEFAULT_MODEL,
    provider: view.provider,
    baseUrl: view.baseUrl,
    reasoningEffort: view.reasoningEffort,
    personality: view.personality,
    approvalPolicy: view.approvalPolicy,
    sandboxMode: view.sandboxMode,
    disableResponseStorage: view.disableResponseStorage,
    goalMode: view.goalMode,
    imageGenerationCompatibility: view.imageGenerationCompatibility ?? false,
  };
}

// A view the back end answered becomes the one shown: the forms take its
// values, the MCP editor and every pending confirmation close. Typed keys,
// fetched model lists and the tab stay.
export function takeOver(state: ConfigState, view: MorvaConfigView): ConfigState {
  return {
    ...state,
    view,
    imageModel: view.imageGenerationModel || DEFAULT_IMAGE_MODEL,
    imageBaseUrl: view.imageGenerationBaseUrl || "",
    basic: basicFormOf(view),
    raw: view.raw,
    mcpForm: null,
    mcpDelete: null,
    apiKeyDelete: false,
  };
}

// The providers listed: the recommended one first, then the configured
// ones other than it.
export function listedProviders(view: MorvaConfigView | null): ProviderEntry[] {
  return [RECOMMENDED_PROVIDER, ...(view?.providers ?? []).filter((entry) => entry.id !== RECOMMENDED_PROVIDER.id)];
}

// A choice list's entries: the fetched models, led by the current one when
// the list lacks it.
export function modelChoices(models: string[], current: string): { value: string; label: string }[] {
  const entries = models.map((model) => ({ value: model, label: model }));
  return current !== "" && !models.includes(current) ? [{ value: current, label: `${current}（当前）` }, ...entries] : entries;
}

// The fetched models while they belong to the form's base URL, else none
// (the model is then typed).
export function modelList(state: ConfigState): string[] | null {
  return state.models.length > 0 && state.modelsFor === state.basic.baseUrl ? state.models : null;
}

export const isDangerous = (basic: Pick<MorvaBasicConfigInput, "approvalPolicy" | "sandboxMode">) =>
  basic.approvalPolicy === "never" && basic.sandboxMode === "danger-full-access";

export function mcpFormOf(server: McpServerEntry | null): McpForm {
  const args = server?.args ?? [];
  return {
    originalName: server?.name ?? null,
    name: server?.name ?? "",
    enabled: server?.enabled ?? true,
    transport: server?.transport === "http" ? "http" : "stdio",
    command: server?.command ?? "",
    args,
    argsText: args.join("\n"),
    url: server?.url ?? "",
  };
}

// What the editor sends: the fields of the other transport are cleared.
export function mcpInputOf(form: McpForm): MorvaMcpServerInput {
  const stdio = form.transport === "stdio";
  const command = form.command.trim();
  const url = form.url.trim();
  return {
    originalName: form.originalName,
    name: form.name.trim(),
    enabled: form.enabled,
    transport: form.transport,
    command: stdio && command !== "" ? command : null,
    args: stdio
      ? form.argsText
          .split(/\r?\n/)
          .map((line) => line.trim())
          .filter((line) => line !== "")
      : [],
    url: !stdio && url !== "" ? url : null,
  };
}

// A server as it stands with another enabled state, for its list switch.
export function mcpToggled(server: McpServerEntry, enabled: boolean): MorvaMcpServerInput {
  return {
    originalName: server.name,
    name: server.name,
    enabled,
    transport: server.transport === "http" ? "http" : "stdio",
    command: server.command,
    args: server.args,
    url: server.url,
  };
}

// The list row's summary: the command line of a stdio server, the address
// of an http one.
export function mcpSummary(server: McpServerEntry): string {
  if (server.transport === "http") return server.url ?? "";
  return [server.command ?? "", ...server.args].filter((part) => part !== "").join(" ");
}

// Every control of the page whose use a state may refuse.
export type ConfigControl =
  | "tabs"
  | "openFolder"
  | "providerCard"
  | "basicField"
  | "fetchModels"
  | "imageMode"
  | "saveBasic"
  | "apiKeyField"
  | "revealKey"
  | "saveApiKey"
  | "deleteApiKey"
  | "imageField"
  | "fetchImageModels"
  | "saveImageApiKey"
  | "deleteImageApiKey"
  | "addMcp"
  | "mcpRow"
  | "mcpEditorField"
  | "mcpCancel"
  | "saveMcp"
  | "showSecrets"
  | "rawEditor"
  | "validate"
  | "restore"
  | "saveRaw"
  | "confirmCancel"
  | "confirmDelete";

// While a command runs, these stay usable: moving between tabs, opening the
// folder, showing the secrets, the raw text and a confirmation's Cancel.
const USABLE_WHILE_BUSY = new Set<ConfigControl>(["tabs", "openFolder", "showSecrets", "rawEditor", "confirmCancel"]);

export function controlDisabled(state: ConfigState, control: ConfigControl): boolean {
  if (state.busy !== null && !USABLE_WHILE_BUSY.has(control)) return true;
  const view = state.view;
  const parseError = view?.parseError != null;
  switch (control) {
    case "imageMode":
      return (
        state.basic.provider.trim() === "" ||
        state.basic.baseUrl.trim() === "" ||
        view?.imageGenerationApiKeyConfigured !== true
      );
    case "saveBasic":
    case "addMcp":
      return view === null || parseError;
    case "revealKey":
      return state.apiKey === "";
    case "saveApiKey":
      return state.apiKey.trim() === "";
    case "fetchImageModels":
      return view?.imageGenerationApiKeyConfigured !== true;
    case "saveImageApiKey":
      return state.imageApiKey.trim() === "" || state.imageBaseUrl.trim() === "";
    case "saveMcp":
      return (state.mcpForm?.name.trim() ?? "") === "";
    case "restore":
      return view?.backupAvailable !== true;
    case "saveRaw":
      return !rawSavable(state);
    default:
      return false;
  }
}

// The raw text is saved only as shown and edited: never while masked, and
// never unchanged.
export function rawSavable(state: ConfigState): boolean {
  return state.showSecrets && state.view !== null && state.raw !== state.view.raw;
}

export const rawDirty = (state: ConfigState) => state.view !== null && state.raw !== state.view.raw;

// The success text of a command that answered `view`.
export function successText(busy: BusyKey, view: MorvaConfigView, c: ConfigText): string {
  switch (busy) {
    case "api-key":
    case "image-api-key":
      return view.morvaRunning ? c("savedRunning") : c("apiKeySaved");
    case "delete-api-key":
      return c("apiKeyDeleted");
    case "delete":
    case "delete-image-api-key":
      return c("saved");
    default:
      return view.morvaRunning ? c("savedRunning") : c("saved");
  }
}

// Whether a key press in a one-line field asks for its section's action:
// Enter, but never while an input method is composing.
export function submitsOnEnter(event: { key: string; isComposing?: boolean; keyCode?: number }): boolean {
  return event.key === "Enter" && event.isComposing !== true && event.keyCode !== 229;
}
