(async () => {
  const api = window.__jxoThemeSettingsV1;
  if (!api) return { ok: false, error: "api not initialized" };
  const keys = __JXO_SETTING_KEYS__;
  const values = {};
  try {
    for (const key of keys) values[key] = await api.read({ key });
  } catch (error) {
    return { ok: false, error: String(error) };
  }
  return { ok: true, values };
})()
