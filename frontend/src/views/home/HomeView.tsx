// The home view: the Windows page on Windows hosts, the macOS page
// elsewhere; both get the host's architecture (asked once) and the way to
// the settings.
import { useEffect, useState } from "react";
import { managerApi } from "../../api/client";
import { currentPlatform } from "../../ui/platform";
import type { ViewProps } from "../types";
import { MacHomeView } from "./MacHomeView";
import { WindowsHomeView } from "./WindowsHomeView";

export function HomeView({ navigate }: ViewProps) {
  const [hostArchitecture, setHostArchitecture] = useState<string | null>(null);
  useEffect(() => {
    let mounted = true;
    managerApi.getHostArchitecture().then(
      (architecture) => mounted && setHostArchitecture(architecture),
      () => {},
    );
    return () => {
      mounted = false;
    };
  }, []);
  const onOpenSettings = () => navigate("settings");
  return currentPlatform() === "windows" ? (
    <WindowsHomeView onOpenSettings={onOpenSettings} hostArchitecture={hostArchitecture} />
  ) : (
    <MacHomeView onOpenSettings={onOpenSettings} hostArchitecture={hostArchitecture} />
  );
}
