/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_SKIN_CATALOG_BASE?: string;
  readonly VITEST?: string;
}
