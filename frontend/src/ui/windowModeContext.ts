// The window's shape as the title bars and the rail read it: compact or
// expanded, whether a switch runs, and the way to ask for the other one. The
// shell's window-mode provider fills it.
import { createContext, useContext } from "react";

export type WindowMode = "compact" | "expanded";

export interface WindowModeValue {
  mode: WindowMode;
  switching: boolean;
  setMode: (next: WindowMode) => void;
}

export const WindowModeContext = createContext<WindowModeValue | null>(null);

// Null outside the provider: the buttons that need it then render nothing.
export function useWindowMode(): WindowModeValue | null {
  return useContext(WindowModeContext);
}
