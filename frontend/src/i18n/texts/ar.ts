// The interface texts in ar. Keys follow the key list; a key without a text
// here falls back to English.
import type { Texts } from "../dictionary";

const texts: Texts = {
  "app.name": "مدير Morva App",

  "nav.back": "رجوع",
  "nav.settings": "الإعدادات",
  "nav.config": "تهيئة Morva",
  "nav.minimize": "تصغير",
  "nav.close": "إغلاق",
  "nav.expand": "توسيع مساحة العمل",
  "nav.collapse": "طيّ مساحة العمل",
  "nav.maximize": "تكبير",

  "rail.home": "الرئيسية",
  "rail.nav": "التنقل",

  "themes.title": "السمات",
  "themes.select.count": "المحدد: {n}",
  "themes.detail.close": "إغلاق",

  "home.error.title": "فشل الفحص",
  "home.error.sub": "أعد المحاولة لاحقًا، أو غيّر مصدر التحديث من الإعدادات.",
  "home.error.network.title": "تعذّر الوصول إلى خادم التحديثات",
  "home.error.network.sub": "تحقّق من اتصالك ثم أعد المحاولة.",
  "home.error.details": "إظهار التفاصيل",
  "home.error.hideDetails": "إخفاء التفاصيل",
  "home.stale.rechecked": "تغيّرت حالة التثبيت — أُعيد الفحص؛ يُرجى التأكيد مرة أخرى.",

  "error.install": "لم يكتمل التثبيت. تم الاحتفاظ بنسخة Morva الحالية؛ افتح التفاصيل ثم أعد المحاولة.",
  "error.busy": "هناك عملية أخرى قيد التنفيذ بالفعل. أعد المحاولة بعد قليل.",
  "error.network": "تعذّر الوصول إلى خادم التحديثات. تحقّق من اتصالك ثم أعد المحاولة.",
  "error.timeout": "انتهت مهلة العملية. أعد المحاولة وافتح التفاصيل لمعرفة السبب المحدد.",
  "error.disk_space": "لا توجد مساحة كافية على القرص. حرّر بعض المساحة ثم أعد المحاولة.",
  "error.disk_write": "تعذّرت الكتابة على القرص. تحقّق من الأذونات والمساحة المتاحة ثم أعد المحاولة.",
  "error.permission": "تم رفض الإذن. افتح التفاصيل، ثم امنح الوصول المطلوب أو اختر موقعًا قابلًا للكتابة.",
  "error.signature": "فشل التحقق من توقيع التحديث. تم الاحتفاظ بنسخة Morva الحالية؛ أعد المحاولة لاحقًا أو غيّر مصدر التحديث.",
  "error.artifact": "حزمة التحديث غير صالحة أو قديمة. أعد المحاولة لاحقًا، أو غيّر مصدر التحديث من الإعدادات.",
  "error.incompatible": "طريقة التثبيت هذه غير مدعومة على هذا النظام. جرّب خيار تثبيت آخر.",
  "error.unsupported": "هذا الإجراء غير مدعوم على هذه المنصة بعد.",
  "error.generic": "لم تكتمل العملية. أعد المحاولة؛ وإذا استمر الفشل، فانسخ معلومات التشخيص وأرسل ملاحظاتك.",

  "crash.title": "حدث خطأ ما",
  "crash.body": "واجه المدير خطأً غير متوقع. لم تغيّر هذه الشاشة تثبيت Morva لديك.",
  "crash.bodyActive": "واجه المدير خطأً غير متوقع. لا يزال تثبيت Morva أو تحديثه جاريًا في الخلفية — استخدم «إعادة التحميل» لإعادة الاتصال، أو انتظر حتى ينتهي.",
  "crash.bodyCritical": "واجه المدير خطأً غير متوقع بينما يمرّ تثبيت Morva أو تحديثه بخطوة حرجة. لا تفرض الإغلاق؛ استخدم «إعادة التحميل» لإعادة الاتصال وانتظر حتى ينتهي.",
  "crash.bodyPaused": "واجه المدير خطأً غير متوقع. هناك تنزيل متوقف مؤقتًا في الخلفية — استخدم «إعادة التحميل» لإعادة الاتصال ثم استأنفه أو ألغِه.",
  "crash.reload": "إعادة التحميل",
  "crash.copy": "نسخ معلومات التشخيص",
  "crash.copied": "تم نسخ معلومات التشخيص",
  "crash.details": "إظهار التفاصيل",
  "crash.hideDetails": "إخفاء التفاصيل",
  "crash.quit": "خروج",

  "prov.managed": "مُدار",
  "prov.external": "غير مُدار",

  "confirm.title": "هل تريد التحديث إلى {version}؟",
  "confirm.body": "سيُغلق Morva ثم يُعاد فتحه تلقائيًا — يستغرق ذلك دقيقة تقريبًا. إذا طلب منك Morva تأكيد الخروج، فانقر على «خروج» هناك.",
  "confirm.cancel": "إلغاء",
  "confirm.ok": "تحديث",

  "close.confirm.title": "هل تريد إغلاق المدير؟",
  "close.confirm.body": "سيظل Morva قيد التشغيل — لن يُغلق سوى نافذة المدير.",
  "close.confirm.ok": "إغلاق",
  "close.blocked.title": "لا يمكن الخروج الآن",
  "close.blocked.body": "هناك خطوة تثبيت حرجة قيد التنفيذ. يُرجى الانتظار حتى تنتهي.",
  "close.blocked.reason.committing": "يجري استبدال ملفات مهمة. قد يؤدي فرض الخروج إلى تثبيت غير مكتمل.",
  "close.blocked.reason.finishing": "يجري إنهاء التثبيت — يُرجى الانتظار قبل الإغلاق.",
  "close.blocked.reason.otherProcess": "هناك نسخة أخرى من المدير مشغولة. يُرجى الانتظار قبل الإغلاق.",
  "close.blocked.ok": "حسنًا",

  "progress.cancelled": "تم إلغاء التنزيل.",

  "settings.title": "الإعدادات",
  "settings.more.about": "حول",

  "uninstall.heading": "إلغاء تثبيت Morva",

  "source.auto": "تلقائي",
  "source.mirror": "مرآة",
  "source.official": "رسمي",
  "source.custom": "مخصص",
};

export default texts;
