(() => {
  const has = (selector) => document.querySelector(selector) !== null;
  const markers = {
    shell: has("main[data-app-shell-main-surface], main.main-surface"),
    sidebar: has(".app-shell-left-panel"),
    composer: has(".composer-surface-chrome"),
    main: has('[role="main"]'),
  };
  const shell = markers.shell && markers.sidebar && (markers.composer || markers.main);
  const titled = /morva|dorvane/i.test(document.title) && location.protocol === "app:";
  return { title: document.title, href: location.href, markers, morva: shell || titled };
})()