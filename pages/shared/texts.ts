// `texts`, the page code's reader of the component text tables: the
// components the desktop pages read by key, in the interface language in
// force. The rest of the catalogue (the editor's components and the phrase
// table) is in ./catalogue.ts.
import { getLocale } from "./locale";
import { desktopEn, desktopZh, type DesktopTextTable } from "./catalogue/desktop-tables";

export type { DesktopTextTable } from "./catalogue/desktop-tables";

// The component of the locale in force, chosen at each read: a component map
// kept from an earlier read stays in its language.
export const texts: DesktopTextTable = Object.freeze(
  Object.defineProperties(
    {} as DesktopTextTable,
    Object.fromEntries(
      Object.keys(desktopZh).map((component) => [
        component,
        { enumerable: true, get: () => (getLocale() === "en" ? desktopEn : desktopZh)[component as keyof DesktopTextTable] },
      ]),
    ),
  ),
);
