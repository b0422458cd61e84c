// The interface texts in zh-TW. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Morva App 管理工具",

  "nav.back": "返回",
  "nav.settings": "設定",
  "nav.config": "Morva 設定檔管理",
  "nav.minimize": "最小化",
  "nav.close": "關閉",
  "nav.expand": "展開工作區",
  "nav.collapse": "收合工作區",
  "nav.maximize": "最大化",

  "rail.home": "首頁",
  "rail.nav": "導覽",

  "themes.title": "佈景主題",
  "themes.select.count": "已選取 {n} 個",
  "themes.detail.close": "關閉",

  "home.error.title": "檢查失敗",
  "home.error.sub": "請稍後再試，或到設定中更換更新來源。",
  "home.error.network.title": "無法連線到更新伺服器",
  "home.error.network.sub": "請檢查網路連線後再試一次。",
  "home.error.details": "顯示詳細資料",
  "home.error.hideDetails": "隱藏詳細資料",
  "home.stale.rechecked": "安裝狀態已變更，已重新檢查 — 請再確認一次。",

  "error.install": "安裝未完成。已保留目前的 Morva，請展開詳細資料後再試一次。",
  "error.busy": "已有其他作業正在進行，請稍後再試。",
  "error.network": "無法連線到更新伺服器。請檢查網路連線後再試一次。",
  "error.timeout": "作業逾時。請再試一次，並展開詳細資料查看具體原因。",
  "error.disk_space": "磁碟空間不足，請釋放一些空間後再試一次。",
  "error.disk_write": "無法寫入磁碟。請檢查磁碟權限與可用空間後再試一次。",
  "error.permission": "權限不足。請展開詳細資料，依提示授予存取權，或選擇可寫入的位置。",
  "error.signature": "更新套件的簽章驗證失敗。已保留目前的 Morva，請稍後再試或更換更新來源。",
  "error.artifact": "更新套件無效或已過期。請稍後再試，或到設定中更換更新來源。",
  "error.incompatible": "目前的系統環境不支援這種安裝方式。請改用其他安裝選項。",
  "error.unsupported": "目前的平台尚不支援這項操作。",
  "error.generic": "作業未完成。請稍後再試；如果持續失敗，可以複製診斷資訊並回報問題。",

  "crash.title": "發生了一點問題",
  "crash.body": "管理工具發生非預期的錯誤。這個畫面不會變更你已安裝的 Morva。",
  "crash.bodyActive": "管理工具發生非預期的錯誤。背景仍有 Morva 安裝／更新正在進行 — 請按「重新載入」重新連線，或等待作業完成。",
  "crash.bodyCritical": "管理工具在 Morva 安裝／更新的關鍵步驟發生錯誤。請勿強制結束；請按「重新載入」重新連線並等待作業完成。",
  "crash.bodyPaused": "管理工具發生非預期的錯誤。背景有已暫停的下載 — 請按「重新載入」重新連線，再繼續或取消下載。",
  "crash.reload": "重新載入",
  "crash.copy": "複製診斷資訊",
  "crash.copied": "已複製診斷資訊",
  "crash.details": "顯示詳細資料",
  "crash.hideDetails": "隱藏詳細資料",
  "crash.quit": "結束",

  "prov.managed": "受管理",
  "prov.external": "未受管理",

  "confirm.title": "要更新到 {version} 嗎？",
  "confirm.body": "Morva 會自動關閉再重新開啟，大約需要一分鐘。如果 Morva 要求確認結束，請在那裡按「結束」。",
  "confirm.cancel": "取消",
  "confirm.ok": "更新",

  "close.confirm.title": "要關閉管理工具嗎？",
  "close.confirm.body": "Morva 會繼續執行，這只會關閉管理工具的視窗。",
  "close.confirm.ok": "關閉",
  "close.blocked.title": "暫時無法結束",
  "close.blocked.body": "正在執行關鍵的安裝步驟，請等候完成後再關閉。",
  "close.blocked.reason.committing": "正在進行關鍵的檔案取代，強制結束可能導致安裝不完整。",
  "close.blocked.reason.finishing": "正在進行安裝的收尾作業，請稍候再關閉。",
  "close.blocked.reason.otherProcess": "另一個管理工具執行個體正在進行作業，請稍候再關閉。",
  "close.blocked.ok": "知道了",

  "progress.cancelled": "已取消下載。",

  "settings.title": "設定",
  "settings.more.about": "關於",

  "uninstall.heading": "解除安裝 Morva",

  "source.auto": "自動",
  "source.mirror": "鏡像站",
  "source.official": "官方",
  "source.custom": "自訂",
};

export default texts;
