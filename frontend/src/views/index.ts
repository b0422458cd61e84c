// Every view of the router by its name; each view is a component in its
// own file.
import type { ComponentType } from "react";
import { AboutView } from "./AboutView";
import { ConfigView } from "./ConfigView";
import { HomeView } from "./HomeView";
import { SettingsView } from "./SettingsView";
import { ThemesView } from "./ThemesView";
import type { ViewName, ViewProps } from "./types";
import { UninstallView } from "./UninstallView";

export type { ViewName, ViewProps } from "./types";

export const VIEWS: Record<ViewName, ComponentType<ViewProps>> = {
  home: HomeView,
  settings: SettingsView,
  themes: ThemesView,
  about: AboutView,
  uninstall: UninstallView,
  config: ConfigView,
};
