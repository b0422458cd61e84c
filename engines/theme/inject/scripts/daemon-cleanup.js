(() => {
  window.__MORVA_THEME_STUDIO_DISABLED__ = true;
  const state = window.__MORVA_THEME_STUDIO__;
  if (state && state.cleanup) return state.cleanup();
  const root = document.documentElement;
  root.classList.remove("morva-theme-studio");
  root.removeAttribute("data-vyt-theme");
  root.removeAttribute("data-vyt-shell");
  for (const element of document.querySelectorAll("[data-vyt-main-surface-compat]")) {
    element.classList.remove("main-surface");
    element.removeAttribute("data-vyt-main-surface-compat");
  }
  for (const element of document.querySelectorAll(".vyt-windows-menu-bar")) {
    element.classList.remove("vyt-windows-menu-bar");
  }
  for (const name of ["data-vyt-menu-region", "data-vyt-composer-overflow", "data-vyt-composer-mode"]) {
    for (const element of document.querySelectorAll("[" + name + "]")) element.removeAttribute(name);
  }
  for (const property of [
    "--vyt-windows-menu-height",
    "--vyt-windows-sidebar-padding-top",
    "--vyt-windows-main-padding-top",
    "--vyt-windows-sidebar-foreground",
    "--vyt-windows-main-foreground",
  ]) {
    root.style.removeProperty(property);
  }
  for (const id of ["vyt-style", "vyt-chrome", "vyt-stage", "vyt-intro"]) {
    const element = document.getElementById(id);
    if (element) element.remove();
  }
  delete window.__MORVA_THEME_STUDIO__;
  return true;
})()