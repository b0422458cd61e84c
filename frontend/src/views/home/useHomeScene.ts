// The scene of a home view, which keys its hero and replays the entrance on
// every change: the interface language, then the paused download, the
// running operation, the done screen (macOS) or the state while checking.
import type { RefObject } from "react";
import { languageDirection } from "../../i18n/languages";
import { useHeroEntrance } from "../../ui";
import type { BusyKind, HomeState } from "./homeModel";
import type { PausedContext } from "./pausedContext";

export interface HomeSceneInputs {
  lang: string;
  paused: PausedContext | null;
  busyKind: BusyKind | null;
  state: HomeState;
  checking: boolean;
  done?: boolean;
}

export function useHomeScene(scrollRef: RefObject<HTMLDivElement | null>, i: HomeSceneInputs): { sceneKey: string; operating: boolean } {
  const operating = i.busyKind === "perform" || i.busyKind === "install";
  const scene = i.paused
    ? `paused-${i.paused.kind}`
    : operating
      ? `progress-${i.busyKind}`
      : i.done
        ? "done"
        : `${i.state}${i.checking ? "-checking" : ""}`;
  const sceneKey = `${i.lang}/${scene}`;
  useHeroEntrance(scrollRef, sceneKey, {
    splitHeadline: !operating && !i.paused && !i.checking && i.state !== "loading" && languageDirection(i.lang) === "ltr",
    success: !i.checking && (i.state === "uptodate" || !!i.done),
  });
  return { sceneKey, operating };
}
