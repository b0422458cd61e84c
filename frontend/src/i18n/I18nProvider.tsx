// The language provider: holds the current language and gives every view
// `t`. A change of language is stored, published on the document element
// and shown inside a view transition where the web view has them.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { withViewTransition } from "../viewTransition";
import { translate, type TextParams } from "./dictionary";
import type { TextKey } from "./keys";
import { chooseLanguage, LANG_STORAGE_KEY, languageDirection, type Lang } from "./languages";

export interface I18nValue {
  lang: Lang;
  setLang: (code: Lang) => void;
  t: (key: TextKey | (string & {}), params?: TextParams) => string;
}

const I18nContext = createContext<I18nValue | null>(null);

function publish(code: Lang): void {
  const root = document.documentElement;
  root.lang = code;
  root.dir = languageDirection(code);
}

export function I18nProvider({ children, initial }: { children: ReactNode; initial?: Lang }) {
  const [lang, setCurrent] = useState<Lang>(() => initial ?? chooseLanguage());

  useEffect(() => publish(lang), [lang]);

  const setLang = useCallback((code: Lang) => {
    try {
      window.localStorage.setItem(LANG_STORAGE_KEY, code);
    } catch {
      // the choice then lasts for this page only
    }
    publish(code);
    withViewTransition(() => setCurrent(code));
  }, []);

  const value = useMemo<I18nValue>(
    () => ({ lang, setLang, t: (key, params) => translate(lang, key, params) }),
    [lang, setLang],
  );
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within I18nProvider");
  return value;
}
