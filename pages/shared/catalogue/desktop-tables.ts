// The components of the text tables that the desktop pages read by key, in
// both interface languages: the poster scene, the schedule engine, the
// document's own rules, the backup check and the picture check.
//
// Keep every Chinese text here identical, character for character, to the text
// the host or the page produces: `translate` matches whole texts only. No text
// holds a placeholder; where a number or a name belongs in a text, the caller
// joins the pieces, and the pieces carry their own blanks.
import { deepFreeze } from "./frozen";

const chinese = {
  WallpaperScene: {
    text1: "不足 1 分钟",
    text2: "今天暂无安排",
    text3: "今日安排尚未开始",
    text4: "当前没有安排",
    text5: "今日安排已结束",
    text6: "青 岚 晨 笺",
    text7: "每一个平常的日子，",
    text8: "也值得认真度过。",
    text9: "正在进行",
    text10: "留一点空白，给今天。",
    text11: "添加日程后，它们会出现在这里。",
    text12: "预览时间",
    text13: "此刻 · 本地时间",
    text14: "此刻，专注这一件事",
    text15: "留意当下",
    text16: "本时段剩余",
    text17: "明天的第一项",
    text18: "接下来",
    text19: "享受你的自由时间",
    text20: "预览时间 ·",
    text21: "窄屏预览 · 单列滚动",
  },
  configSchema: {
    text1: "最多 12 条日程",
    text2: "图片背景必须引用背景记录；渐变背景必须无图片引用",
    text3: "日程 ID 重复",
    text4: "第一版不支持单条跨午夜，请拆成 23:00–24:00 与 00:00–01:00",
    text5: "结束时间必须晚于开始时间",
    text6: "日程",
  },
  scheduleEngine: {
    text1: "当天秒数必须为 0–86399",
  },
  backup: {
    text1: "背景 Base64 或 MIME 无效。",
    text2: "背景 Base64 无效。",
    text3: "背景 Base64 编码无效。",
    text4: "背景大小元数据不一致。",
    text5: "不是 Korvane 备份格式。",
    text6: "文件版本较新或不受支持，请升级工具。",
    text7: "渐变配置不能附带无引用的背景。",
    text8: "备份缺失所引用的背景。",
    text9: "背景图片不可用。请重新上传或确认移除背景后导出。",
    text10: "备份超过 15 MiB。原配置未更改。",
    text11: "JSON 无法解析。原配置未更改。",
  },
  normalizeImage: {
    text1: "图片尺寸无效",
    text2: "图片损坏或无法解码，请重新选择。",
    text3: "图片实际格式与声明 MIME 不符。",
    text4: "图片超过 40 百万像素或单边 16000px 限制。",
    text5: "图片尺寸元数据不一致。",
    text6: "图片超过 20 MiB，请先缩小图片后再试。",
    text7: "支持 JPG、PNG、WebP；本版暂不支持该格式。",
    text8: "当前浏览器无法处理图片。",
    text9: "优化后的图片仍超过 8 MiB，请先缩小图片。",
    text10: "图片编码失败。",
    text11: "本版仅使用静态首帧。备份包含优化后的背景，不包含原始图片文件。",
    text12: "背景已在本机优化。备份包含优化后的背景，不包含原始图片文件。",
    text13: "图片读取失败",
  },
} as const;

export type DesktopTextTable = {
  readonly [Component in keyof typeof chinese]: { readonly [Key in keyof (typeof chinese)[Component]]: string };
};

// Same components and keys, in the same order, as the Chinese table.
const english = {
  WallpaperScene: {
    text1: "Under 1 min",
    text2: "No activities today",
    text3: "Your day starts soon",
    text4: "Free time",
    text5: "Your day is complete",
    text6: "K O R V A N E",
    text7: "Every ordinary day",
    text8: "is worth living well.",
    text9: "In progress",
    text10: "A little room for today.",
    text11: "Add activities and they will appear here.",
    text12: "Preview time",
    text13: "Now · Local time",
    text14: "Focus on now",
    text15: "A moment to breathe",
    text16: "Time left",
    text17: "First tomorrow",
    text18: "Up next",
    text19: "Enjoy your free time",
    text20: "Preview ·",
    text21: "Narrow preview · Scroll to explore",
  },
  configSchema: {
    text1: "Up to 12 activities",
    text2: "Image backgrounds must reference an image; gradients cannot reference one",
    text3: "Duplicate activity ID",
    text4: "An activity cannot cross midnight. Split it into 23:00–24:00 and 00:00–01:00",
    text5: "End time must be after start time",
    text6: "Activity",
  },
  scheduleEngine: {
    text1: "Seconds of day must be between 0 and 86399",
  },
  backup: {
    text1: "Invalid background Base64 or MIME type.",
    text2: "Invalid background Base64.",
    text3: "Invalid background Base64 encoding.",
    text4: "Background size does not match its metadata.",
    text5: "This is not a Korvane backup.",
    text6: "The backup version is newer or unsupported. Update Korvane.",
    text7: "A gradient cannot include an unreferenced background.",
    text8: "The backup is missing its referenced background.",
    text9: "Background unavailable. Upload it again or confirm removal before export.",
    text10: "The backup exceeds 15 MiB. Existing settings are unchanged.",
    text11: "Invalid JSON. Existing settings are unchanged.",
  },
  normalizeImage: {
    text1: "Invalid image dimensions",
    text2: "Image damaged or undecodable. Choose another image.",
    text3: "The image format does not match its declared MIME type.",
    text4: "The image exceeds 40 million pixels or a 16000px edge.",
    text5: "Image dimensions do not match the metadata.",
    text6: "The image exceeds 20 MiB. Reduce its size and try again.",
    text7: "Supported formats: JPG, PNG and WebP. This format is not supported.",
    text8: "This browser cannot process images.",
    text9: "The optimized image still exceeds 8 MiB. Reduce its size first.",
    text10: "Image encoding failed.",
    text11: "Only the first static frame is used. Backups include the optimized background, not the original file.",
    text12: "Background optimized locally. Backups include the optimized background, not the original file.",
    text13: "Could not read the image",
  },
} as const;

export const desktopZh: DesktopTextTable = deepFreeze(chinese);
export const desktopEn: DesktopTextTable = deepFreeze(english satisfies DesktopTextTable);
