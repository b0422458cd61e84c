// The shell's link to the back end: the quit listeners, registered first,
// then the readiness handshake in the current language; and the quit
// dialog they open. It sits outside the crash boundary, so a failing view
// leaves both in place.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { listenEvent } from "../api/bridge";
import { managerApi } from "../api/client";
import { isDesktopShell } from "../api/windowClient";
import { READINESS_EVENT } from "../boot/readiness";
import { useI18n } from "../i18n";
import { CONFIRM_QUIT_EVENT } from "../ui";
import { useLatest } from "../ui/useLatest";
import { ReadinessHandshake, registerQuitListeners } from "./backendLink";
import { QuitDialog, readQuitBlocked, type QuitForm } from "./QuitDialog";

export function NativeShell() {
  const { lang } = useI18n();
  const [quit, setQuit] = useState<QuitForm | null>(null);
  const handshake = useRef<ReadinessHandshake | null>(null);
  const language = useLatest(lang);

  // The listeners are registered as the first render is committed, not after
  // its first frame and the views' effects, and the handshake starts from
  // their own callback, so that the back end hears from the page as early as
  // the order allows.
  useLayoutEffect(() => {
    if (!isDesktopShell()) return;
    let link: ReadinessHandshake | null = null;
    const arrived = () => link?.readinessArrived();
    const stopListening = registerQuitListeners({
      listen: (event, handler) => listenEvent(event, ({ payload }) => handler(payload)),
      onConfirmQuit: () => setQuit({ form: "confirm" }),
      onQuitBlocked: (payload) => setQuit(readQuitBlocked(payload)),
      onListening: () => {
        link = new ReadinessHandshake(language.current, {
          send: (code, { generation, token }) => managerApi.frontendReady(code, generation, token),
          report: (payload) => void managerApi.reportFrontendError(payload),
        });
        handshake.current = link;
        window.addEventListener(READINESS_EVENT, arrived);
        link.start();
      },
      report: (payload) => void managerApi.reportFrontendError(payload),
    });
    return () => {
      stopListening();
      window.removeEventListener(READINESS_EVENT, arrived);
      link?.dispose();
      handshake.current = null;
    };
  }, []);

  useEffect(() => {
    handshake.current?.setLanguage(lang);
  }, [lang]);

  useEffect(() => {
    const confirm = () => setQuit({ form: "confirm" });
    window.addEventListener(CONFIRM_QUIT_EVENT, confirm);
    return () => window.removeEventListener(CONFIRM_QUIT_EVENT, confirm);
  }, []);

  return <QuitDialog quit={quit} onClose={() => setQuit(null)} />;
}
