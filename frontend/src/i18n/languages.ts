// The interface's languages, in the order of the language picker, and the
// choice of one at start.

export const LANGUAGES = [
  { code: "en", name: "English", dir: "ltr" },
  { code: "zh-CN", name: "简体中文", dir: "ltr" },
  { code: "zh-TW", name: "繁體中文", dir: "ltr" },
  { code: "ja", name: "日本語", dir: "ltr" },
  { code: "ko", name: "한국어", dir: "ltr" },
  { code: "fr", name: "Français", dir: "ltr" },
  { code: "de", name: "Deutsch", dir: "ltr" },
  { code: "es", name: "Español", dir: "ltr" },
  { code: "pt-BR", name: "Português", dir: "ltr" },
  { code: "ru", name: "Русский", dir: "ltr" },
  { code: "ar", name: "العربية", dir: "rtl" },
] as const;

export type Lang = (typeof LANGUAGES)[number]["code"];
export type Direction = "ltr" | "rtl";

export const LANG_STORAGE_KEY = "jxo.lang";

const CODES: readonly string[] = LANGUAGES.map((language) => language.code);

export function isLang(code: unknown): code is Lang {
  return typeof code === "string" && CODES.includes(code);
}

export function languageDirection(code: string): Direction {
  return LANGUAGES.find((language) => language.code === code)?.dir ?? "ltr";
}

// The code one preferred-language tag of the browser gives, if any.
export function matchLanguage(candidate: string): Lang | undefined {
  const lower = candidate.toLowerCase();
  if (!lower) return undefined;
  if (lower.startsWith("zh")) {
    const subtags = lower.split("-");
    return subtags.some((tag) => tag === "tw" || tag === "hk" || tag === "mo" || tag === "hant") ? "zh-TW" : "zh-CN";
  }
  if (isLang(candidate)) return candidate;
  const primary = lower.split("-")[0];
  return LANGUAGES.find((language) => language.code.toLowerCase().split("-")[0] === primary)?.code;
}

export interface LanguageSources {
  stored: string | null;
  languages?: readonly string[] | null;
  language?: string | null;
}

// The stored choice when it is one of the codes; else the first preferred
// language that gives one; else English.
export function pickLanguage({ stored, languages, language }: LanguageSources): Lang {
  if (isLang(stored)) return stored;
  const candidates = languages && languages.length ? languages : [language ?? ""];
  for (const candidate of candidates) {
    const code = matchLanguage(String(candidate ?? ""));
    if (code) return code;
  }
  return "en";
}

export function readStoredLanguage(): string | null {
  try {
    return window.localStorage.getItem(LANG_STORAGE_KEY);
  } catch {
    return null;
  }
}

export function chooseLanguage(): Lang {
  return pickLanguage({
    stored: readStoredLanguage(),
    languages: typeof navigator === "undefined" ? null : navigator.languages,
    language: typeof navigator === "undefined" ? null : navigator.language,
  });
}
