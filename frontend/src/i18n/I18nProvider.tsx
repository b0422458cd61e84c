// The language provider: holds the current language and gives every view
// `t`. A change of language is stored and shows as the chosen language at
// once; once that has been painted, the language is published on the
// document element and the texts change inside a view transition where the
// web view has them.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useSwitchAfterPaint } from "../ui/viewTransition";
import { translate, type TextParams } from "./dictionary";
import type { TextKey } from "./keys";
import { chooseLanguage, LANG_STORAGE_KEY, languageDirection, type Lang } from "./languages";

export interface I18nValue {
  lang: Lang;
  setLang: (code: Lang) => void;
  t: (key: TextKey | (string & {}), params?: TextParams) => string;
}

const I18nContext = createContext<I18nValue | null>(null);
// The language chosen last: a choice shows at once, and the texts follow a
// frame later. A context of its own, so that a choice redraws only what
// shows it.
const ChosenLanguageContext = createContext<Lang | null>(null);

function publish(code: Lang): void {
  const root = document.documentElement;
  root.lang = code;
  root.dir = languageDirection(code);
}

export function I18nProvider({ children, initial }: { children: ReactNode; initial?: Lang }) {
  const [lang, setCurrent] = useState<Lang>(() => initial ?? chooseLanguage());
  const [chosen, setChosen] = useState<Lang>(lang);

  useEffect(() => publish(lang), [lang]);

  // Every text of the page changes with the language: that work starts
  // once the choice itself has been painted.
  const switchAfterPaint = useSwitchAfterPaint();
  const setLang = useCallback(
    (code: Lang) => {
      try {
        window.localStorage.setItem(LANG_STORAGE_KEY, code);
      } catch {
        // the choice then lasts for this page only
      }
      setChosen(code);
      switchAfterPaint(() => {
        publish(code);
        setCurrent(code);
      });
    },
    [switchAfterPaint],
  );

  const value = useMemo<I18nValue>(
    () => ({ lang, setLang, t: (key, params) => translate(lang, key, params) }),
    [lang, setLang],
  );
  return (
    <I18nContext.Provider value={value}>
      <ChosenLanguageContext.Provider value={chosen}>{children}</ChosenLanguageContext.Provider>
    </I18nContext.Provider>
  );
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within I18nProvider");
  return value;
}

// The language chosen last, which the texts may not be in yet.
export function useChosenLanguage(): Lang {
  const chosen = useContext(ChosenLanguageContext);
  if (!chosen) throw new Error("useChosenLanguage must be used within I18nProvider");
  return chosen;
}
