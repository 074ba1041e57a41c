// Catalogue pieces are frozen all the way down: a page that changed a text in
// place would change it for every later lookup.
export function deepFreeze<T extends object>(value: T): T {
  for (const inner of Object.values(value)) if (typeof inner === "object" && inner !== null) deepFreeze(inner);
  return Object.freeze(value);
}
