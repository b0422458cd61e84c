// The home view's parts in isolation (gallery.html?page=home&scene=NAME):
// the progress page live and paused, the location, existing-install and
// version picker sheets, and the reattachment. The page brings its own small
// bridge (the browser context has none), whose answers are the scene's; the
// browser cases and benchmarks drive it through `window.__homeGallery`.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ShellBridge, ShellEvent } from "../../src/api/bridge";
import { managerApi } from "../../src/api/client";
import type { OperationSnapshot } from "../../src/api/records/operations";
import { useI18n } from "../../src/i18n";
import { describeFailure, StatusRing, TopBar } from "../../src/ui";
import { ManualExistingEntry, OtherVersionEntry } from "../../src/views/home/HomeParts";
import { InstallLocationSheet } from "../../src/views/home/InstallLocationSheet";
import { ManualExistingSheet } from "../../src/views/home/ManualExistingSheet";
import { MsixRiskBanner } from "../../src/views/home/MsixRiskBanner";
import { OperationProgressView } from "../../src/views/home/OperationProgressView";
import type { PausedContext } from "../../src/views/home/pausedContext";
import { useDownloadProgress } from "../../src/views/home/useDownloadProgress";
import { useOperationReattach } from "../../src/views/home/useOperationReattach";
import { VersionPicker } from "../../src/views/home/VersionPicker";

const MB = 1048576;
const EVENT = "win://download-progress";

interface GalleryControl {
  emit: (payload: unknown) => void;
  // Shows another scene in the same page.
  show: (scene: string) => void;
  snapshotCalls: number[];
  calls: string[];
}

declare global {
  interface Window {
    __homeGallery?: GalleryControl;
  }
}

const RUNNING: OperationSnapshot = {
  id: "op-gallery",
  kind: "update",
  phase: "downloading",
  progress: { downloaded: 63 * MB, total: 180 * MB, source: "releases.morva.example" },
  paused: false,
  historical: null,
  resume: null,
  cancellable: true,
  interruptible: true,
};

const asset = (version: string, size: number) => ({
  name: `Morva-${version}-x64.msix`,
  size,
  architecture: "x64",
  format: "msix",
  packageVersion: `${version}.0`,
});
const CATALOG = {
  repository: "fennick/morva-app-mirror",
  platform: "windows",
  architecture: "x64",
  releases: [
    { tag: "v26.3.1", version: "26.3.1", publishedAt: "2026-11-20T09:00:00Z", assets: [asset("26.3.1", 212 * MB)] },
    { tag: "v26.2.0", version: "26.2.0", publishedAt: "2026-10-02T09:00:00Z", assets: [asset("26.2.0", 208 * MB)] },
    { tag: "v26.1.0", version: "26.1.0", publishedAt: "2026-08-14T09:00:00Z", assets: [asset("26.1.0", 1610612736)] },
    { tag: "v25.12.4", version: "25.12.4", publishedAt: null, assets: [asset("25.12.4", 524288000)] },
  ],
};

let shownScene = "progress";

// The shown scene's answers to the commands the parts make.
function answers(): Record<string, (args: Record<string, unknown> | undefined) => unknown> {
  const scene = shownScene;
  return {
    get_operation_snapshot: () =>
      scene === "reattach" ? RUNNING : { ...RUNNING, cancellable: scene !== "committing" },
    get_paused_operation_snapshot: () => null,
    get_operation_completion: () => null,
    win_pause_download: () => true,
    win_cancel_download: () => true,
    historical_release_catalog: () => CATALOG,
    historical_pick_local_package: () => null,
    win_pick_install_dir: () => null,
  };
}

function installGalleryBridge(show: (scene: string) => void): GalleryControl {
  const listeners = new Map<number, (event: ShellEvent) => void>();
  let nextId = 1;
  const control: GalleryControl = {
    emit(payload) {
      for (const [id, listener] of listeners) listener({ event: EVENT, id, payload });
    },
    show,
    snapshotCalls: [],
    calls: [],
  };
  const bridge: ShellBridge = {
    async invoke(command, args) {
      control.calls.push(command);
      if (command === "get_operation_snapshot") control.snapshotCalls.push(performance.now());
      const answer = answers()[command];
      if (!answer) throw { code: "not_found", message: `Command ${command} not found` };
      return answer(args);
    },
    async listen(event, listener) {
      const id = nextId++;
      if (event === EVENT) listeners.set(id, listener);
      return id;
    },
    async unlisten(_event, id) {
      listeners.delete(id);
      return null;
    },
  };
  if (!window.__JXO_INTERNALS__) window.__JXO_INTERNALS__ = bridge;
  window.__homeGallery = control;
  return control;
}

// The progress page as the home view drives it: the real progress hook,
// started on the scene's snapshot.
function LiveProgress({ scene }: { scene: string }) {
  const { lang } = useI18n();
  const scroll = useRef<HTMLDivElement>(null);
  const [failure, setFailure] = useState<ReturnType<typeof describeFailure> | null>(null);
  const progress = useDownloadProgress({
    eventName: EVENT,
    pause: managerApi.winPauseDownload,
    cancel: managerApi.winCancelDownload,
    readSnapshot: () => managerApi.getOperationSnapshot<OperationSnapshot>(),
    onError: setFailure,
  });
  const { startListening, applySnapshotProgress } = progress;
  useEffect(() => {
    const stop = startListening({ operationId: RUNNING.id, preserveProgress: true });
    if (scene === "finishing")
      applySnapshotProgress({ downloaded: 180 * MB, total: 180 * MB, source: "releases.morva.example" });
    else if (scene !== "preparing" && scene !== "storm") applySnapshotProgress(RUNNING.progress);
    return stop;
  }, [scene, startListening, applySnapshotProgress]);
  return (
    <OperationProgressView
      sceneKey={`${lang}/progress-perform`}
      scrollRef={scroll}
      paused={null}
      progress={progress.progress}
      easedPercent={progress.easedPercent}
      easedBytes={progress.easedBytes}
      easedSpeed={progress.easedSpeed}
      installing={scene === "finishing"}
      stopRequest={progress.stopRequest}
      stopBusy={progress.stopBusy}
      failure={failure}
      onResume={() => {}}
      onPause={() => void progress.requestStop("pause")}
      onCancel={() => void progress.requestStop("cancel")}
    />
  );
}

const PAUSED: PausedContext = {
  kind: "perform",
  dl: { downloaded: 96.4 * MB, total: 180 * MB, source: "releases.morva.example" },
  installRoot: null,
};

function PausedProgress() {
  const { lang } = useI18n();
  const scroll = useRef<HTMLDivElement>(null);
  return (
    <OperationProgressView
      sceneKey={`${lang}/paused-perform`}
      scrollRef={scroll}
      paused={PAUSED}
      progress={null}
      easedPercent={0}
      easedBytes={0}
      easedSpeed={0}
      installing={false}
      stopRequest={null}
      stopBusy={false}
      failure={null}
      onResume={() => {}}
      onPause={() => {}}
      onCancel={() => {}}
    />
  );
}

// The reattachment after a reload: the snapshot shows a running update.
function Reattached() {
  const [busy, setBusy] = useState<string | null>(null);
  const [ended, setEnded] = useState(false);
  const progress = useDownloadProgress({
    eventName: EVENT,
    pause: async () => true,
    cancel: async () => true,
    readSnapshot: async () => null,
    onError: () => {},
  });
  useOperationReattach({
    startListening: progress.startListening,
    applySnapshotProgress: progress.applySnapshotProgress,
    resetStop: progress.resetStop,
    setBusy,
    setPaused: () => {},
    operationEnded: () => setEnded(true),
    isLocallyBusy: () => false,
  });
  return (
    <div className="scroll" data-reattach={busy ?? "none"} data-ended={ended}>
      {busy ? `${busy} ${progress.progress?.downloaded ?? 0}` : "…"}
    </div>
  );
}

// A quiet home page under the sheets.
function HomeBehind({ children }: { children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <>
      <TopBar />
      <div className="scroll">
        <section className="hero">
          <StatusRing icon="download" />
          <h1 className="headline">{t("app.name")}</h1>
        </section>
        {children}
      </div>
    </>
  );
}

const DEFAULT_ROOT = "C:\\Users\\Ana\\AppData\\Local\\Programs\\Morva";

function Sheets({ scene }: { scene: string }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(true);
  const reopen = (
    <button type="button" className="btn" data-gallery="reopen" onClick={() => setOpen(true)}>
      open
    </button>
  );
  if (scene === "location")
    return (
      <HomeBehind>
        <MsixRiskBanner disabled={false} onSwitch={() => {}} />
        {reopen}
        <InstallLocationSheet
          open={open}
          installRoot={DEFAULT_ROOT}
          defaultRoot={DEFAULT_ROOT}
          picking={false}
          onDismiss={() => setOpen(false)}
          onUseRoot={() => {}}
          onBrowse={() => {}}
        />
      </HomeBehind>
    );
  if (scene === "manual")
    return (
      <HomeBehind>
        <ManualExistingEntry disabled={false} onOpen={() => setOpen(true)} />
        <OtherVersionEntry disabled={false} onOpen={() => {}} />
        {reopen}
        <ManualExistingSheet
          open={open}
          candidate={{ path: "D:\\Portable\\Morva", version: "26.1.0", releaseDate: "2026-08-14" }}
          error={t("error.install")}
          busy={null}
          onDismiss={() => setOpen(false)}
          onPick={() => {}}
          onAdopt={() => {}}
        />
      </HomeBehind>
    );
  const architecture = scene === "picker-arm" ? "aarch64" : scene === "picker-unknown" ? "riscv64" : "x86_64";
  return (
    <HomeBehind>
      {reopen}
      <VersionPicker
        open={open}
        platform="windows"
        currentVersion="26.2.0"
        architecture={architecture}
        onDismiss={() => setOpen(false)}
        onInstall={async () => {
          throw { code: "operation_busy", message: t("error.busy") };
        }}
      />
    </HomeBehind>
  );
}

export function HomeGallery({ scene: first }: { scene: string }) {
  const [scene, setScene] = useState(first);
  shownScene = scene;
  useState(() => installGalleryBridge(setScene));
  return (
    <div className="pop" data-gallery="home" data-scene={scene} key={scene}>
      {scene === "paused" ? (
        <PausedProgress />
      ) : scene === "reattach" ? (
        <Reattached />
      ) : ["progress", "finishing", "preparing", "committing", "storm"].includes(scene) ? (
        <LiveProgress scene={scene} />
      ) : (
        <Sheets scene={scene} />
      )}
    </div>
  );
}
