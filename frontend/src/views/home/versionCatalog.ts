// The rules of the version picker over the historical release catalog:
// architecture names, the order of the list, formats, sizes and dates.
import type {
  CatalogAsset,
  CatalogRelease,
  HistoricalPackage,
  HistoricalSelection,
} from "../../api/records/operations";

export type Architecture = "arm64" | "x64";
export type PickerPlatform = "windows" | "macos";

export interface PickerChoice {
  release: CatalogRelease;
  asset: CatalogAsset;
  source: "github" | "local";
  localPath: string | null;
  localFileName: string | null;
}

export function normalizeArchitecture(value: string | null | undefined): Architecture | null {
  const text = (value ?? "").trim().toLowerCase();
  if (text === "arm64" || text === "aarch64") return "arm64";
  if (text === "x64" || text === "x86_64" || text === "amd64") return "x64";
  return null;
}

export function acceptedFormats(platform: PickerPlatform): string[] {
  return platform === "macos" ? [".dmg", ".zip"] : [".msix"];
}

export function isCurrentRelease(release: CatalogRelease, currentVersion: string, platform: PickerPlatform): boolean {
  if (currentVersion === "") return false;
  if (release.version === currentVersion) return true;
  return platform === "windows" && release.assets.some((asset) => asset.packageVersion === currentVersion);
}

// The catalog's order, with the first current release moved to the front.
export function orderedReleases(
  releases: readonly CatalogRelease[],
  currentVersion: string,
  platform: PickerPlatform,
): CatalogRelease[] {
  const index = releases.findIndex((release) => isCurrentRelease(release, currentVersion, platform));
  if (index <= 0) return [...releases];
  return [releases[index], ...releases.slice(0, index), ...releases.slice(index + 1)];
}

function formatRank(format: string): number {
  const lower = format.toLowerCase();
  if (lower === "dmg") return 0;
  if (lower === "zip") return 1;
  return 2;
}

// Assets in format order; the sort keeps the catalog's order within a format.
export function assetsInFormatOrder(assets: readonly CatalogAsset[]): CatalogAsset[] {
  return assets
    .map((asset, index) => ({ asset, index }))
    .sort((a, b) => formatRank(a.asset.format) - formatRank(b.asset.format) || a.index - b.index)
    .map((entry) => entry.asset);
}

export function preferredAsset(release: CatalogRelease): CatalogAsset | null {
  return assetsInFormatOrder(release.assets)[0] ?? null;
}

export function sizeText(bytes: number): string {
  const megabytes = bytes / 1048576;
  if (megabytes >= 1024) return `${(megabytes / 1024).toFixed(1)} GB`;
  return `${Math.round(megabytes)} MB`;
}

export function dateText(publishedAt: string | null | undefined): string {
  return publishedAt ? publishedAt.slice(0, 10) : "—";
}

export function packageSummary(asset: CatalogAsset): string {
  const parts = [asset.format.toUpperCase(), asset.architecture];
  if (asset.packageVersion) parts.push(asset.packageVersion);
  return parts.join(" · ");
}

export function choiceFromPackage(picked: HistoricalPackage): PickerChoice {
  const asset: CatalogAsset = {
    name: picked.assetName,
    size: picked.size,
    architecture: picked.architecture,
    format: picked.format,
    packageVersion: picked.packageVersion ?? null,
  };
  return {
    release: { tag: picked.releaseTag, version: picked.version, publishedAt: null, assets: [asset] },
    asset,
    source: "local",
    localPath: picked.path,
    localFileName: picked.fileName,
  };
}

export function selectionOf(choice: PickerChoice): HistoricalSelection {
  return {
    releaseTag: choice.release.tag,
    version: choice.release.version,
    assetName: choice.asset.name,
    architecture: choice.asset.architecture,
    format: choice.asset.format,
    packageVersion: choice.asset.packageVersion ?? null,
    localPath: choice.localPath,
    localFileName: choice.localFileName,
  };
}
