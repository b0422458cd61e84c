const Hn=()=>import("./setting-storage-Brk0.js"),Jn=()=>import("./setting-storage-Dq7Zt1.js");function Yn(){return[Hn,Jn]}document.documentElement.dataset.fixtureLayout="26.715";export{Yn as l};
