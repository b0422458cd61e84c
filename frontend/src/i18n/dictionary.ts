// The dictionary: every language's texts under the same keys, and the
// lookup with its fallbacks.
import type { TextKey } from "./keys";
import { languageDirection, type Lang } from "./languages";
import ar from "./texts/ar";
import de from "./texts/de";
import en from "./texts/en";
import es from "./texts/es";
import fr from "./texts/fr";
import ja from "./texts/ja";
import ko from "./texts/ko";
import ptBR from "./texts/pt-BR";
import ru from "./texts/ru";
import zhCN from "./texts/zh-CN";
import zhTW from "./texts/zh-TW";

// A language's texts: every key of the list.
export type Texts = Record<TextKey, string>;
export type TextParams = Record<string, unknown>;

// Looked up key by key, so that a text missing at run time falls back.
export const DICTIONARY: Record<Lang, Partial<Texts>> = {
  en,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  ja,
  ko,
  fr,
  de,
  es,
  "pt-BR": ptBR,
  ru,
  ar,
};

// Fills every "{name}" of the text with the parameter of that name;
// placeholders without a parameter stay as written.
export function fillPlaceholders(text: string, params?: TextParams): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

// A value set into right-to-left text keeps its own direction: a path,
// version, figure or host name reads left to right inside the sentence, a
// word of the page's language right to left (a first-strong isolate).
function isolated(params: TextParams): TextParams {
  return Object.fromEntries(Object.entries(params).map(([name, value]) => [name, `\u2068${String(value)}\u2069`]));
}

// The text of a key in a language, else in English, else the key itself.
export function translate(lang: Lang, key: TextKey | (string & {}), params?: TextParams): string {
  const text = DICTIONARY[lang]?.[key as TextKey] ?? DICTIONARY.en[key as TextKey] ?? key;
  return fillPlaceholders(text, params && languageDirection(lang) === "rtl" ? isolated(params) : params);
}
