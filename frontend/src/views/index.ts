// Every view of the router by its name; each view is a component in a
// folder of its own, with its parts, its rules and its stylesheets.
import type { ComponentType } from "react";
import { AboutView } from "./about/AboutView";
import { ConfigView } from "./config/ConfigView";
import { HomeView } from "./home/HomeView";
import { SettingsView } from "./settings/SettingsView";
import { ThemesView } from "./themes/ThemesView";
import type { ViewName, ViewProps } from "./types";
import { UninstallView } from "./uninstall/UninstallView";

export type { ViewName, ViewProps } from "./types";

export const VIEWS: Record<ViewName, ComponentType<ViewProps>> = {
  home: HomeView,
  settings: SettingsView,
  themes: ThemesView,
  about: AboutView,
  uninstall: UninstallView,
  config: ConfigView,
};
