// The interface: appearance, texts and window mode around the views, which
// a crash boundary guards, and the native shell beside them, which keeps the
// quit dialog and the readiness handshake alive whatever the views do.
import { I18nProvider } from "../i18n";
import { ThemeProvider } from "../ui/appearance";
import { AppViews } from "./AppViews";
import { CrashBoundary } from "./CrashBoundary";
import { NativeShell } from "./NativeShell";
import { WindowModeProvider } from "./windowMode";

export default function App() {
  return (
    <ThemeProvider>
      <I18nProvider>
        <WindowModeProvider>
          <CrashBoundary>
            <AppViews />
          </CrashBoundary>
          <NativeShell />
        </WindowModeProvider>
      </I18nProvider>
    </ThemeProvider>
  );
}
