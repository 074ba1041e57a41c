// What the wallpaper page can show of the text catalogue: its own texts and
// the ones both pages show, and the desktop components of the tables. It
// shows no host message, so it carries none. The page build gives this part
// to `translate` in place of the whole catalogue.
import { desktopEn, desktopZh } from "../shared/catalogue/desktop-tables";
import { pagePhrases, wallpaperPhrases } from "../shared/catalogue/phrases";

export const zhTexts = desktopZh;
export const enTexts = desktopEn;
export const phraseMap = [...pagePhrases, ...wallpaperPhrases];
