// The version picker over a stand-in bridge: architectures, the order and
// badges of the list, formats, sizes and dates, late catalog answers, the
// local package and the hand-over to the home view.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogRelease, HistoricalCatalog } from "../../../src/api/records/operations";
import { I18nProvider, translate } from "../../../src/i18n";
import { assetsInFormatOrder, dateText, normalizeArchitecture, sizeText } from "../../../src/views/home/versionCatalog";
import { VersionPicker, type VersionPickerProps } from "../../../src/views/home/VersionPicker";
import { installBridge, matchMediaWith, Refusal, removeBridge, type Answer, type FakeBridge } from "../../fakeBridge";

const t = (key: string, params?: Record<string, string>) => translate("en", key, params);
const MB = 1048576;

const flush = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  });

function release(
  version: string,
  assets: CatalogRelease["assets"],
  publishedAt: string | null = "2026-03-04T10:00:00Z",
) {
  return { tag: `v${version}`, version, publishedAt, assets };
}
const msix = (version: string, size = 200 * MB, packageVersion: string | null = `${version}.0`) => ({
  name: `Morva-${version}-x64.msix`,
  size,
  architecture: "x64",
  format: "msix",
  packageVersion,
});

function catalog(architecture: string, releases: CatalogRelease[]): HistoricalCatalog {
  return { repository: "fennick/morva-app-mirror", platform: "windows", architecture, releases };
}

const RELEASES = ["27.0.0", "26.1.0", "25.9.0"].map((version) => release(version, [msix(version)]));

let bridge: FakeBridge;
beforeEach(() => {
  matchMediaWith(["(prefers-reduced-motion: reduce)"]);
});
afterEach(() => {
  cleanup();
  removeBridge();
});

function open(answers: Record<string, Answer>, over: Partial<VersionPickerProps> = {}) {
  bridge = installBridge(answers);
  const props: VersionPickerProps = {
    open: true,
    platform: "windows",
    currentVersion: "",
    architecture: "x86_64",
    onDismiss: vi.fn(),
    onInstall: vi.fn(async () => {}),
    ...over,
  };
  const view = render(
    <I18nProvider initial="en">
      <VersionPicker {...props} />
    </I18nProvider>,
  );
  const rerender = (next: Partial<VersionPickerProps>) =>
    view.rerender(
      <I18nProvider initial="en">
        <VersionPicker {...props} {...next} />
      </I18nProvider>,
    );
  return { props, rerender };
}

const rows = () => Array.from(document.querySelectorAll<HTMLButtonElement>(".version-option"));
const catalogCalls = () => bridge.calls.filter((call) => call.command === "historical_release_catalog");

describe("picker rules", () => {
  it.each([
    ["aarch64", "arm64"],
    [" ARM64 ", "arm64"],
    ["x86_64", "x64"],
    ["AMD64", "x64"],
    ["x64", "x64"],
    ["mips", null],
    ["", null],
    [null, null],
  ])("architecture %j reads %j", (text, expected) => {
    expect(normalizeArchitecture(text)).toBe(expected);
  });

  it.each([
    [1610612736, "1.5 GB"],
    [1073741824, "1.0 GB"],
    [524288000, "500 MB"],
    [0, "0 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it("dates are the calendar day, or a dash without one", () => {
    expect(dateText("2026-03-04T10:00:00Z")).toBe("2026-03-04");
    expect(dateText(null)).toBe("—");
  });

  it("orders formats dmg, zip, then the rest, keeping the catalog order within one", () => {
    const asset = (name: string, format: string) => ({ name, size: 1, architecture: "arm64", format });
    const ordered = assetsInFormatOrder([asset("a", "msix"), asset("b", "zip"), asset("c", "dmg"), asset("d", "zip")]);
    expect(ordered.map((a) => a.name)).toEqual(["c", "b", "d", "a"]);
  });
});

describe("browse step", () => {
  it.each([
    { architecture: "aarch64", choice: true, loads: "arm64" },
    { architecture: "x86_64", choice: false, loads: "x64" },
  ])("host $architecture loads $loads", async ({ architecture, choice, loads }) => {
    open({ historical_release_catalog: catalog(loads, RELEASES) }, { architecture });
    await flush();
    expect(catalogCalls().map((call) => call.args)).toEqual([{ architecture: loads }]);
    expect(!!screen.queryByRole("group", { name: t("versionPicker.chooseArchitecture") })).toBe(choice);
    expect(screen.getByText(`Windows · ${loads}`)).toBeTruthy();
    expect(rows()).toHaveLength(3);
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(document.activeElement?.getAttribute("data-release")).toBe("v27.0.0");
  });

  it("an unknown architecture loads nothing until the user picks one", async () => {
    const answer = (args: { architecture?: string } = {}) => catalog(args.architecture!, RELEASES);
    open({ historical_release_catalog: answer }, { architecture: "mips" });
    await flush();
    expect(catalogCalls()).toHaveLength(0);
    expect(screen.getByText(`Windows · ${t("versionPicker.chooseArchitecture")}`)).toBeTruthy();
    const local = document.querySelector<HTMLButtonElement>(".version-offline")!;
    expect(local.disabled).toBe(true);
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(document.activeElement?.getAttribute("data-architecture")).toBe("arm64");
    fireEvent.click(screen.getByRole("button", { name: "x64" }));
    await flush();
    expect(catalogCalls().map((call) => call.args)).toEqual([{ architecture: "x64" }]);
    expect(rows().every((row) => !row.disabled)).toBe(true);
    expect(local.disabled).toBe(false);
  });

  it("lists the current release first, undecidable, and recommends the next", async () => {
    open({ historical_release_catalog: catalog("x64", RELEASES) }, { currentVersion: "26.1.0" });
    await flush();
    const [current, next, last] = rows();
    expect(within(current).getByText("26.1.0")).toBeTruthy();
    expect(within(current).getByText(t("versionPicker.current"))).toBeTruthy();
    expect(current.disabled).toBe(true);
    expect(within(current).queryByText(t("versionPicker.compatible"))).toBeNull();
    expect(within(next).getByText("27.0.0")).toBeTruthy();
    expect(within(next).getByText(t("versionPicker.recommended"))).toBeTruthy();
    expect(next.classList.contains("recommended")).toBe(true);
    expect(within(last).queryByText(t("versionPicker.recommended"))).toBeNull();
  });

  it("on Windows a release is current also by its package version", async () => {
    open({ historical_release_catalog: catalog("x64", RELEASES) }, { currentVersion: "25.9.0.0" });
    await flush();
    expect(within(rows()[0]).getByText("25.9.0")).toBeTruthy();
    expect(rows()[0].disabled).toBe(true);
  });

  it("shows sizes and dates in the meta line", async () => {
    const releases = [
      release("27.0.0", [msix("27.0.0", 1610612736)], null),
      release("26.0.0", [msix("26.0.0", 524288000)]),
      release("25.0.0", []),
    ];
    open({ historical_release_catalog: catalog("x64", releases) });
    await flush();
    const meta = rows().map((row) => row.querySelector(".version-option-meta")!.textContent);
    expect(meta).toEqual([
      "GitHub Releases · — · 1.5 GB",
      "GitHub Releases · 2026-03-04 · 500 MB",
      "GitHub Releases · 2026-03-04 · 0 MB",
    ]);
    fireEvent.click(rows()[2]);
    expect(document.querySelector("[data-step]")?.getAttribute("data-step")).toBe("browse");
  });

  it("drops a late answer of an earlier architecture", async () => {
    const pending: Record<string, (value: HistoricalCatalog) => void> = {};
    open(
      {
        historical_release_catalog: (args: { architecture?: string } = {}) =>
          new Promise((resolve) => (pending[args.architecture!] = resolve)),
      },
      { architecture: "aarch64" },
    );
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "x64" }));
    await flush();
    await act(async () => pending.x64(catalog("x64", [release("27.0.0", [msix("27.0.0")])])));
    await act(async () => pending.arm64(catalog("arm64", RELEASES)));
    await flush();
    expect(rows().map((row) => row.getAttribute("data-release"))).toEqual(["v27.0.0"]);
  });

  // A failure reads as the interface's text for its code, the back end's
  // words behind the details toggle; only a failed catalog is checked again.
  it.each([
    ["the catalog", "network", "curl: (6) Could not resolve host: api.github.com", "error.network", true],
    ["a local package", "signature", "Authenticode 签名无效: NotSigned", "error.signature", false],
  ])("shows a failure of %s by its code with the back end's text as the detail", async (what, code, raw, key, recheck) => {
    let fail = true;
    const refusal = () => new Refusal({ code, message: raw });
    open({
      historical_release_catalog: () => (fail && what === "the catalog" ? refusal() : catalog("x64", RELEASES)),
      historical_pick_local_package: refusal,
    });
    await flush();
    if (what === "a local package") {
      fireEvent.click(document.querySelector(".version-offline")!);
      await flush();
    }
    expect(screen.getByRole("alert").textContent).toBe(t(key));
    expect(document.querySelector(".version-picker-error")?.textContent).not.toContain(raw);
    fireEvent.click(screen.getByRole("button", { name: t("home.error.details") }));
    expect(document.querySelector(".version-picker-error pre")?.textContent).toBe(raw);
    const check = screen.queryByRole("button", { name: t("home.recheck") });
    expect(check !== null).toBe(recheck);
    if (!check) return;
    fail = false;
    fireEvent.click(check);
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(rows()).toHaveLength(3);
  });

  it("a cancelled local picker leaves the browse step as it was", async () => {
    open({ historical_release_catalog: catalog("x64", RELEASES), historical_pick_local_package: null });
    await flush();
    fireEvent.click(document.querySelector(".version-offline")!);
    await flush();
    expect(bridge.calls.at(-1)).toEqual({ command: "historical_pick_local_package", args: { architecture: "x64" } });
    expect(document.querySelector("[data-step]")?.getAttribute("data-step")).toBe("browse");
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("confirm step and install", () => {
  it("preselects the DMG of a macOS release, offers both formats and hands over the selection", async () => {
    const asset = (format: string, size: number) => ({
      name: `Morva-26.0.0-arm64.${format}`,
      size,
      architecture: "arm64",
      format,
      packageVersion: null,
    });
    const releases = [release("26.0.0", [asset("zip", 300 * MB), asset("dmg", 320 * MB)])];
    const { props } = open(
      { historical_release_catalog: { ...catalog("arm64", releases), platform: "macos" } },
      { platform: "macos", architecture: "arm64", currentVersion: "27.1.0" },
    );
    await flush();
    fireEvent.click(rows()[0]);
    const formats = screen.getByRole("group", { name: "DMG · arm64" });
    const buttons = within(formats).getAllByRole("button");
    expect(buttons.map((button) => button.textContent)).toEqual(["DMG320 MB", "ZIP300 MB"]);
    expect(buttons[0].getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("heading").textContent?.replace(/[\u2066\u2069]/g, "")).toBe("Install 26.0.0?");
    fireEvent.click(buttons[1]);
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.click(screen.getByRole("button", { name: t("versionPicker.downloadInstall") }));
    await flush();
    expect(props.onInstall).toHaveBeenCalledWith(
      {
        releaseTag: "v26.0.0",
        version: "26.0.0",
        assetName: "Morva-26.0.0-arm64.zip",
        architecture: "arm64",
        format: "zip",
        packageVersion: null,
        localPath: null,
        localFileName: null,
      },
      false,
    );
  });

  it("installs a picked local package, and shows the home view's refusal", async () => {
    const onInstall = vi.fn(() => Promise.reject({ code: "operation_busy", message: t("error.busy") }));
    open(
      {
        historical_release_catalog: catalog("x64", RELEASES),
        historical_pick_local_package: {
          path: "C:\\Downloads\\Morva-25.1.0-x64.msix",
          fileName: "Morva-25.1.0-x64.msix",
          size: 190 * MB,
          releaseTag: "local-signed-25.1.0",
          version: "25.1.0",
          assetName: "Morva-25.1.0-x64.msix",
          architecture: "x64",
          format: "msix",
          packageVersion: "25.1.0.0",
        },
      },
      { onInstall },
    );
    await flush();
    fireEvent.click(document.querySelector(".version-offline")!);
    await flush();
    expect(screen.getByText(t("versionPicker.localPackage"))).toBeTruthy();
    expect(screen.getByText(t("versionPicker.confirmLocalFreshBody", { target: "\u206625.1.0\u2069" }))).toBeTruthy();
    const install = screen.getByRole("button", { name: t("versionPicker.verifyInstall") }) as HTMLButtonElement;
    fireEvent.click(install);
    await flush();
    expect(onInstall.mock.calls[0]).toEqual([
      {
        releaseTag: "local-signed-25.1.0",
        version: "25.1.0",
        assetName: "Morva-25.1.0-x64.msix",
        architecture: "x64",
        format: "msix",
        packageVersion: "25.1.0.0",
        localPath: "C:\\Downloads\\Morva-25.1.0-x64.msix",
        localFileName: "Morva-25.1.0-x64.msix",
      },
      true,
    ]);
    expect(screen.getByRole("alert").textContent).toBe(t("error.busy"));
    expect(document.querySelector(".version-picker-error .errdetails-toggle")).toBeNull();
    expect(install.disabled).toBe(false);
  });

  it("goes back to browse and starts afresh on the next opening", async () => {
    const { rerender } = open({ historical_release_catalog: catalog("x64", RELEASES) });
    await flush();
    fireEvent.click(rows()[0]);
    fireEvent.click(screen.getByRole("button", { name: t("nav.back") }));
    expect(document.querySelector("[data-step]")?.getAttribute("data-step")).toBe("browse");
    fireEvent.click(rows()[1]);
    rerender({ open: false });
    rerender({ open: true });
    await flush();
    expect(document.querySelector("[data-step]")?.getAttribute("data-step")).toBe("browse");
    expect(catalogCalls()).toHaveLength(2);
  });
});
