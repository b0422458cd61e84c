(async () => {
  const api = window.__jxoThemeSettingsV1;
  if (!api) return { ok: false, error: "api not initialized" };
  const entries = __JXO_SETTING_ENTRIES__;
  for (const [key, value] of entries) {
    try {
      await api.write({ key }, value);
    } catch (error) {
      return { ok: false, error: key + ": " + String(error) };
    }
  }
  return { ok: true };
})()
