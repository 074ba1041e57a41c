import { describe, expect, it } from "vitest";
import { deliveryOfEvent, givenGeneration } from "./host-input";

describe("deliveryOfEvent", () => {
  const snapshot = { format: "vantrel.backup" };
  it.each<[string, unknown, { snapshot: unknown; generation: number }]>([
    ["the host's envelope", { generation: 4, snapshot }, { snapshot, generation: 4 }],
    ["an envelope with generation 0", { snapshot, generation: 0 }, { snapshot, generation: 0 }],
    ["a bare snapshot", snapshot, { snapshot, generation: 9 }],
    ["an envelope whose generation is text", { snapshot, generation: "4" }, { snapshot: { snapshot, generation: "4" }, generation: 9 }],
    ["an envelope without a generation", { snapshot }, { snapshot: { snapshot }, generation: 9 }],
    ["no detail", null, { snapshot: null, generation: 9 }],
  ])("%s", (_name, detail, delivery) => {
    expect(deliveryOfEvent(detail, 9)).toEqual(delivery);
  });
});

describe("givenGeneration", () => {
  it.each([
    [7, 7],
    [undefined, 1],
    [null, 1],
    ["7", 1],
  ])("%j gives %j", (value, generation) => {
    expect(givenGeneration(value)).toBe(generation);
  });
});
