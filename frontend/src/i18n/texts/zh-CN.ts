// The interface texts in zh-CN. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "Morva App 管理器",

  "nav.back": "返回",
  "nav.settings": "设置",
  "nav.config": "Morva 配置管理",
  "nav.minimize": "最小化",
  "nav.close": "关闭",
  "nav.expand": "展开工作台",
  "nav.collapse": "收起工作台",
  "nav.maximize": "最大化",

  "rail.home": "主页",
  "rail.nav": "导航",

  "themes.title": "皮肤",
  "themes.select.count": "已选 {n} 项",
  "themes.detail.close": "关闭",

  "home.error.title": "检查失败",
  "home.error.sub": "请稍后重试,或在设置里更换更新源。",
  "home.error.network.title": "无法连接更新服务器",
  "home.error.network.sub": "请检查网络连接后重试。",
  "home.error.details": "查看详情",
  "home.error.hideDetails": "收起详情",
  "home.stale.rechecked": "安装状态已变化,已重新检查——请再次确认。",

  "error.install": "安装未完成。已保留现有 Morva，请展开详情后重试。",
  "error.busy": "已有操作正在进行，请稍后再试。",
  "error.network": "无法连接更新服务器。请检查网络后重试。",
  "error.timeout": "操作超时。请重试并展开详情查看具体原因。",
  "error.disk_space": "磁盘空间不足，请清理后重试。",
  "error.disk_write": "无法写入磁盘。请检查磁盘权限与可用空间后重试。",
  "error.permission": "权限不足。请展开详情，并按提示授权或选择可写入位置后重试。",
  "error.signature": "更新包签名校验失败。已保留现有 Morva，请稍后重试或更换更新源。",
  "error.artifact": "更新包无效或已过期。请稍后重试，或在设置中更换更新源。",
  "error.incompatible": "当前系统环境不支持此安装方式。请尝试其他安装选项。",
  "error.unsupported": "当前平台暂不支持此操作。",
  "error.generic": "操作未完成。请稍后重试；若持续失败，可复制诊断信息反馈。",

  "crash.title": "出了点问题",
  "crash.body": "管理器遇到意外错误。此界面不会改动你已安装的 Morva。",
  "crash.bodyActive": "管理器遇到意外错误。后台仍有安装/更新在进行 — 请点「重新加载」重新连接，或等待完成。",
  "crash.bodyCritical": "管理器在安装/更新的关键步骤出错。请勿强退；点「重新加载」重新连接并等待完成。",
  "crash.bodyPaused": "管理器遇到意外错误。后台有已暂停的下载 — 请点「重新加载」重新连接后继续或取消。",
  "crash.reload": "重新加载",
  "crash.copy": "复制诊断信息",
  "crash.copied": "已复制诊断信息",
  "crash.details": "查看详情",
  "crash.hideDetails": "收起详情",
  "crash.quit": "退出",

  "prov.managed": "已托管",
  "prov.external": "未托管",

  "confirm.title": "更新到 {version}?",
  "confirm.body": "Morva 将自动关闭并重新打开，大约需要一分钟。如果 Morva 请你确认退出，请在那里点击「退出」。",
  "confirm.cancel": "取消",
  "confirm.ok": "更新",

  "close.confirm.title": "关闭管理器?",
  "close.confirm.body": "Morva 会继续运行,只是关掉这个管理器窗口。",
  "close.confirm.ok": "关闭",
  "close.blocked.title": "暂时无法退出",
  "close.blocked.body": "正在执行关键安装步骤,请稍候完成后再关闭。",
  "close.blocked.reason.committing": "正在执行关键文件替换,强行退出可能导致安装不完整。请稍候完成。",
  "close.blocked.reason.finishing": "正在完成安装收尾,请稍候完成后再关闭。",
  "close.blocked.reason.otherProcess": "另一个管理器实例正在执行操作,请稍候完成后再关闭。",
  "close.blocked.ok": "知道了",

  "progress.cancelled": "下载已取消。",

  "settings.title": "设置",
  "settings.more.about": "关于",

  "uninstall.heading": "卸载 Morva",

  "source.auto": "自动",
  "source.mirror": "镜像",
  "source.official": "官方",
  "source.custom": "自定义",
};

export default texts;
