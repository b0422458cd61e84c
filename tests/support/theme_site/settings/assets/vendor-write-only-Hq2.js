function Ui(n,o){return window.__fixtureSettings.request(n,o)}async function Wo(e,t){await Ui("set-setting",{params:{key:e.key,value:t}})}export{Wo as w};
