// What the control page can show of the text catalogue: the host's messages
// (command failures and the status record), the web service's texts that the
// relay passes on, its own texts and the ones both pages show, its heading,
// and the desktop components of the tables (backup import). The page build
// gives this part to `translate` in place of the whole catalogue.
import { desktopEn, desktopZh } from "../shared/catalogue/desktop-tables";
import { controlPhrases, hostPhrases, pagePhrases, webPhrases } from "../shared/catalogue/phrases";
import { productName } from "../shared/catalogue/product-name";

export const zhTexts = desktopZh;
export const enTexts = desktopEn;
export const phraseMap = [
  ...hostPhrases,
  ...pagePhrases,
  ...controlPhrases,
  ...webPhrases,
  [productName.chinese, productName.english] as const,
];
