// The one entry to zod for page code. The content security policy forbids
// eval, so zod must not compile its parsers with Function(); importing z from
// here guarantees that setting is made before any schema is built.
import { z } from "zod";

z.config({ jitless: true });

export { z };
