// Schedule documents for deliveries: the sample's template with a title, an
// activity and a revision of the test's choosing, so a test can tell which
// delivery the poster and the state file hold.
import { readFileSync } from "node:fs";

const template = JSON.parse(readFileSync(new URL("../../../pages/shared/sample/template.json", import.meta.url), "utf8"));

export function schedule({ revision, title, activity = "Delivered", exportedAt = new Date().toISOString() }) {
  const document = structuredClone(template);
  document.appVersion = "0.2.14";
  document.exportedAt = exportedAt;
  document.config.revision = revision;
  document.config.updatedAt = exportedAt;
  document.config.appearance.title = title;
  // Every minute of the day falls into one activity, so the poster shows it
  // as the running one whenever the test runs.
  document.config.schedule.items = [
    { id: `delivered-${revision}`, startMinute: 0, endMinute: 1440, title: `${activity}\nE2E`, icon: "notebook" },
  ];
  return document;
}
