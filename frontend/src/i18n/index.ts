export { DICTIONARY, fillPlaceholders, translate, type TextParams, type Texts } from "./dictionary";
export { I18nProvider, useChosenLanguage, useI18n, type I18nValue } from "./I18nProvider";
export { TEXT_KEYS, type TextKey } from "./keys";
export {
  chooseLanguage,
  isLang,
  LANG_STORAGE_KEY,
  LANGUAGES,
  languageDirection,
  pickLanguage,
  type Direction,
  type Lang,
} from "./languages";
