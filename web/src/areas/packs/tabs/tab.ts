// The tabs of a shoot's pack, in the order they are shown, and what each is handed.
import { type Obj, type ShootEntry } from "../shoot";

export const TABS = ["Shoot", "Emergency", "Days", "People & places", "Documents", "Cards & naming", "Security & branding", "Publish",
  "Personal packs", "Who has seen it"] as const;
export type Tab = (typeof TABS)[number];

export interface TabProps {
  index: number;
  entry: ShootEntry;
  draft: Obj;
  ro: boolean;
  /** Sets one section (or a field of one, with `key`) of the draft. */
  set: (section: string, v: unknown, key?: string) => void;
}
