// The back end's records of the managed app's configuration: the view that
// every configuration command answers, its providers and MCP servers, a
// validation, and the two inputs the editor sends.

export interface ProviderEntry {
  id: string;
  name: string;
  baseUrl: string;
  wireApi: string;
}

export interface McpServerEntry {
  name: string;
  enabled: boolean;
  transport: "stdio" | "http" | (string & {});
  command: string | null;
  args: string[];
  url: string | null;
  // The server has environment, header or extension values the editor
  // does not show (and keeps as they are).
  hasSensitiveValues: boolean;
}

export interface MorvaConfigView {
  path: string;
  authPath: string;
  exists: boolean;
  raw: string;
  // `raw` with every sensitive value replaced by "********".
  redactedRaw: string;
  parseError: string | null;
  model: string;
  provider: string;
  baseUrl: string;
  reasoningEffort: string;
  personality: string;
  approvalPolicy: string;
  sandboxMode: string;
  disableResponseStorage: boolean;
  goalMode: boolean;
  providers: ProviderEntry[];
  mcpServers: McpServerEntry[];
  backupAvailable: boolean;
  apiKeyConfigured: boolean;
  authError: string | null;
  morvaRunning: boolean;
  imageGenerationCompatibility?: boolean;
  imageGenerationApiKeyConfigured: boolean;
  imageGenerationModel: string | null;
  imageGenerationBaseUrl: string | null;
}

export interface ConfigValidation {
  valid: boolean;
  error: string | null;
}

export interface MorvaBasicConfigInput {
  model: string;
  provider: string;
  baseUrl: string;
  reasoningEffort: string;
  personality: string;
  approvalPolicy: string;
  sandboxMode: string;
  disableResponseStorage: boolean;
  goalMode: boolean;
  imageGenerationCompatibility: boolean;
}

export interface MorvaMcpServerInput {
  // The server's name before a rename; null for a new server.
  originalName: string | null;
  name: string;
  enabled: boolean;
  transport: "stdio" | "http";
  command: string | null;
  args: string[];
  url: string | null;
}
