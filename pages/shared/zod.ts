// The one entry to zod for page code, imported as `import * as z`. It is
// zod's tree-shakable form, so a bundle carries only the schema kinds and
// checks the pages build, and of zod's messages only the English ones that
// the documents' issues are reported in. The content security policy forbids
// eval, so zod must not compile its parsers with Function(); importing zod
// from here guarantees that setting is made before any schema is built.
import { config } from "zod/mini";
import en from "zod/v4/locales/en.js";

config({ ...en(), jitless: true });

export * from "zod/mini";
