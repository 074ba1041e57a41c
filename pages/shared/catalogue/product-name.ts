// The product's name in both languages: a row of three of the editor's
// components, and the control window's heading, which the control page shows
// through `translate` without carrying the editor's components.
export const productName = { chinese: "青岚晨笺", english: "Korvane" } as const;
