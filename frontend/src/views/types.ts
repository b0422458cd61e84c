// What the router gives every view: the way to another view.
export type ViewName = "home" | "settings" | "themes" | "about" | "uninstall" | "config";

export interface ViewProps {
  navigate: (to: ViewName) => void;
}
