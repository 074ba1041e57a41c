// The stroke icon of an activity card, by the document's icon value.
import { Activity, BookOpen, Circle, Globe, Laptop, NotebookPen, Soup, Video, type LucideIcon } from "lucide-preact";

const icons: Readonly<Record<string, LucideIcon>> = {
  video: Video,
  globe: Globe,
  laptop: Laptop,
  meal: Soup,
  book: BookOpen,
  activity: Activity,
  notebook: NotebookPen,
  dot: Circle,
};

export function TaskIcon({ name }: { name: string }) {
  const Icon = Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : Circle;
  return <Icon size={24} strokeWidth={1.55} aria-hidden="true" focusable="false" />;
}
