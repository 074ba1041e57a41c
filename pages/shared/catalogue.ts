// The whole text catalogue: both component text tables, the web editor's
// components among them, and every group of the phrase table. The pages do
// not carry it whole; each one's build picks the part it shows (see the
// "#page-catalogue" entry of package.json), and the tests check that part
// against this whole.
import { desktopEn, desktopZh } from "./catalogue/desktop-tables";
import { editorEn, editorZh, type EditorTextTable } from "./catalogue/editor-tables";
import { deepFreeze } from "./catalogue/frozen";
import { controlPhrases, hostPhrases, launcherPhrases, pagePhrases, wallpaperPhrases, webPhrases, type PhraseList } from "./catalogue/phrases";
import type { DesktopTextTable } from "./catalogue/desktop-tables";

export type TextTable = EditorTextTable & DesktopTextTable;
export type TextComponent = keyof TextTable;

// The order of the components is the tables' own; translation lets a later
// component's form of a repeated Chinese text win.
function table(editor: EditorTextTable, desktop: DesktopTextTable): TextTable {
  return deepFreeze({
    help: editor.help,
    layout: editor.layout,
    Home: editor.Home,
    AppearanceControls: editor.AppearanceControls,
    BackgroundControls: editor.BackgroundControls,
    Editor: editor.Editor,
    ScheduleEditor: editor.ScheduleEditor,
    SchedulePasteDialog: editor.SchedulePasteDialog,
    TimePreviewControls: editor.TimePreviewControls,
    useProject: editor.useProject,
    WallpaperPage: editor.WallpaperPage,
    WallpaperScene: desktop.WallpaperScene,
    configSchema: desktop.configSchema,
    scheduleEngine: desktop.scheduleEngine,
    scheduleParser: editor.scheduleParser,
    backup: desktop.backup,
    standaloneHtml: editor.standaloneHtml,
    normalizeImage: desktop.normalizeImage,
    projectRepository: editor.projectRepository,
    entry: editor.entry,
  });
}

export const zhTexts: TextTable = table(editorZh, desktopZh);
export const enTexts: TextTable = table(editorEn, desktopEn);

export const phraseMap: PhraseList = deepFreeze([
  ...hostPhrases,
  ...pagePhrases,
  ...controlPhrases,
  ...wallpaperPhrases,
  ...launcherPhrases,
  ...webPhrases,
]);
