// The credit fields kept on this computer for the next job ("credits.json"; the job reference
// lives in the job file), and the client presets the set-up form offers.
import { computed } from "@preact/signals";
import { appFiles } from "../shell/settings";
import type { Credits } from "./places/credits";

// The credit fields themselves, and their one writer (which reads "credits.json" again before
// each write, so another window's change is kept), are the Credits & places step's.
export { credits, creditsLoaded, loadPlacesFiles, setCredit } from "./places/step";
export { defaultCredits as blankCredits, type Credits } from "./places/credits";
import { SHARED_CREDIT_FIELDS as CREDIT_FIELDS } from "./places/credits";

export interface ClientPreset {
  name: string;
  credits?: Partial<Credits>;
  brief?: string;
  prompt?: string;
  keywords?: string[];
  places?: { name: string }[];
  crew?: { name: string; role: string }[];
  cameraCredit?: Record<string, string>;
  namedPlaces?: { name: string }[];
}

/** The presets of "clients.json" that have a name, sorted by name. */
export function presetsOf(json: unknown): ClientPreset[] {
  if (!Array.isArray(json)) return [];
  return json
    .filter((p): p is ClientPreset => !!p && typeof p === "object" && typeof (p as { name?: unknown }).name === "string" && (p as { name: string }).name.trim() !== "")
    .sort((a, b) => a.name.localeCompare(b.name));
}

export const presets = computed(() => presetsOf(appFiles.clients.value.value));

/** What choosing a preset brings into the job, as the set-up form says it. */
export function presetBrings(p: ClientPreset): string {
  const parts: string[] = [];
  if (p.credits && CREDIT_FIELDS.some((k) => (p.credits?.[k] ?? "").trim())) parts.push("credits");
  if (p.brief?.trim()) parts.push("shoot description");
  if (p.prompt?.trim()) parts.push("tagging instructions");
  const kw = (p.keywords ?? []).length;
  if (kw) parts.push(`${kw} keyword${kw === 1 ? "" : "s"} for every file`);
  const crew = (p.crew ?? []).length;
  if (crew) parts.push(`${crew} crew member${crew === 1 ? "" : "s"}`);
  const places = (p.places ?? []).length + (p.namedPlaces ?? []).length;
  if (places) parts.push(`${places} named place${places === 1 ? "" : "s"}`);
  return parts.length ? `The "${p.name}" preset brings ${parts.join(", ")}.` : `The "${p.name}" preset brings nothing yet.`;
}

/** The copyright placeholder, with this year and the photographer filled in. */
export const copyrightPlaceholder = (year: number, photographer: string) =>
  `© ${year} ${photographer.trim() || "Full Name"}. All rights reserved.`;

export const CREW_ROLES = ["Photographer", "Camera operator", "Drone pilot", "Second shooter", "Assistant", "Sound", "Other"];

/** A new crew row: the first member is the photographer, the rest camera operators. */
export const newCrewMember = (count: number) => ({ name: "", role: count === 0 ? "Photographer" : "Camera operator" });

// --- how cards are copied ---

export const COPY_TOOLS: [id: string, name: string, says: string][] = [
  ["offshoot", "OffShoot (Hedge)", "Mavikord reads OffShoot's MHL when you add the copies to a job; on a Mac, OffShoot Pro can also tell Mavikord when a card is done."],
  ["silverstack", "Silverstack", "Mavikord reads Silverstack's MHL when you add the copies to a job."],
  ["shotput", "ShotPut Pro", "Mavikord reads ShotPut Pro's MHL when you add the copies to a job."],
  ["yoyotta", "YoYotta", "Mavikord reads YoYotta's MHL when you add the copies to a job."],
  ["other", "Another tool", "Mavikord reads ASC MHL (and MHL 1) from any tool that writes it."],
  ["manual", "A manual copy", "Dragging folders in Files. There's no record to check these copies against; Mavikord just reads what's there."],
  ["mavikord", "Mavikord's offload", "Copies each card or drive to two or more drives at once, reads every copy back to prove it, writes ASC MHL and names the roll by the shoot's convention or your own pattern."],
  ["later", "Decide later", 'Change it any time: search "How cards are copied" in the command menu.'],
];

/** The stored copy-tool choice, or null when the question is still open. */
export function copyChoiceOf(json: unknown): string | null {
  const c = json && typeof json === "object" ? (json as { choice?: unknown }).choice : null;
  return typeof c === "string" && COPY_TOOLS.some(([id]) => id === c) ? c : null;
}

/** "offload-setup.json" after an answer: the other tool's name kept only for "other". */
export function copySetupText(previous: unknown, choice: string, otherName: string, at: Date) {
  const preview = !!previous && typeof previous === "object" && (previous as { preview?: unknown }).preview === true;
  return { choice, ...(choice === "other" ? { otherName: otherName.trim() } : {}), preview, at: at.toISOString() };
}

/** A client preset laid into the job: its crew and camera photographers join the job's own. */
export function withPreset<S extends { client: string; crew: { name: string; role: string }[]; cameraCredit: Record<string, string> }>(
  s: S,
  p: ClientPreset,
): S {
  const names = new Set(s.crew.map((c) => c.name.toLowerCase()));
  const crew = [...s.crew, ...(p.crew ?? []).filter((c) => !names.has(c.name.toLowerCase()))];
  const cameraCredit = { ...(p.cameraCredit ?? {}) };
  for (const [k, v] of Object.entries(s.cameraCredit)) if (v.trim()) cameraCredit[k] = v;
  return { ...s, client: p.name, crew, cameraCredit };
}
