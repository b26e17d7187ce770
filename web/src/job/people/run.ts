// Finding faces on this computer and keeping only where they are and the names given: the
// prints of one search stay in memory and are dropped with it.
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { baseName } from "../../client/paths";
import { askConfirm } from "../../client/native";
import { logActivity } from "../../shell/activity";
import { writeHooks } from "../write/hooks";
import { busyInThisJob } from "../jobTask";
import type { People } from "../jobFile";
import type { PreviewRecord } from "../previews/plan";
import { jpegTwins } from "../records";
import { change, changeKeywords, keywords, lists, state } from "../store";
import { faceId, namesOf, regroup, thresholdFor, type FaceGroup, type FoundFace } from "./grouping";
import { plural } from "../../client/plural";

export const FACE_BATCH = 16;

export const PEOPLE_TEXTS = {
  busy: "Finding faces on this computer",
  stopped: "Stopped finding faces. Nothing was changed.",
  unread: (picture: string, why: string) => `Couldn't read the faces of ${picture}: ${why}`,
  found: (n: number, m: number, k: number, x: number, model: boolean) =>
    `Faces: ${n} found in ${plural(m, "preview")}, ${plural(k, "named person", "named people")} and ${plural(x, "suggested group")}. Found on this computer${model ? " by the face model" : ""}; no face data is kept.`,
  deleteAsk: "Delete this job's face data: the face boxes, the groups and the names given? Names already saved into files stay in them, and Mavikord stops managing them.",
  deleted: "Face data deleted from this job.",
  /** Why "Find faces" can't run: no engine on this computer, so the model pack isn't installed. */
  needsModel: "Finding faces needs the on-device picture model, which isn't installed yet: download it under On-device picture model on this step (free, once).",
  needsModelHint: "Needs the on-device picture model",
  findIn: (n: number, again: boolean) => (again ? `Find faces again (${plural(n, "preview")})` : `Find faces in ${plural(n, "preview")}`),
  seenOnce: (n: number) => `${plural(n, "face seen only once isn't", "faces seen only once aren't")} shown.`,
};

export interface FaceBox { id: string; path: string; image: string; x: number; y: number; w: number; h: number }
export const peopleNow = () => state.value.people as unknown as { on: boolean; faces: FaceBox[]; groups: FaceGroup[]; notIn: Record<string, string[]>; nameKeywords: boolean };

/** The names shown in a file, as the writers save them. */
export function peopleOf(path: string): string[] {
  const p = peopleNow();
  return p.on ? namesOf(path, p.faces, p.groups) : [];
}
writeHooks.peopleOf = peopleOf;

const setPeople = (edit: (p: ReturnType<typeof peopleNow>) => void) =>
  change((s) => void edit(s.people as unknown as ReturnType<typeof peopleNow>));

const ms36 = () => Date.now().toString(36);

/** The pictures faces are looked for in: each file's frames or preview, without JPEG twins or sound. */
export function facePictures(): { path: string; image: string }[] {
  const twins = new Set(jpegTwins(lists.value.all));
  const previews = keywords.value.previews;
  const out: { path: string; image: string }[] = [];
  for (const f of lists.value.files) {
    const rec = previews[f.path] as PreviewRecord | undefined;
    if (!rec || twins.has(f.path) || (f as { audioOnly?: boolean }).audioOnly) continue;
    for (const image of rec.frames?.length ? rec.frames : [rec.preview]) out.push({ path: f.path, image });
  }
  return out;
}

interface FacesAnswer { kind?: string; faces?: { x: number; y: number; w: number; h: number; print?: number[]; clear?: boolean }[]; error?: string | null }

/** How long grouping may take in the worker before it is done here instead. */
const GROUPING_LIMIT_MS = 120_000;

/** Groups in a worker so the page keeps drawing; where no worker can start, here. */
function groupOffThread(...args: Parameters<typeof regroup>): Promise<ReturnType<typeof regroup>> {
  if (typeof Worker === "undefined") return Promise.resolve(regroup(...args));
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./groupWorker.ts", import.meta.url), { type: "module" });
    } catch {
      return resolve(regroup(...args));
    }
    const fallback = () => {
      clearTimeout(timer);
      worker.terminate();
      resolve(regroup(...args));
    };
    const timer = setTimeout(fallback, GROUPING_LIMIT_MS);
    worker.onmessage = (e) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(e.data);
    };
    worker.onerror = fallback;
    const [found, old, notIn, threshold, idBase] = args;
    worker.postMessage({ found, old, notIn, threshold, idBase });
  });
}

export async function findFaces(): Promise<boolean> {
  const go = busyInThisJob();
  const pictures = facePictures();
  const done = await go(PEOPLE_TEXTS.busy, async (task) => {
    const found: FoundFace[] = [];
    const raw: { pic: (typeof pictures)[number]; faces: NonNullable<FacesAnswer["faces"]>; kind: string }[] = [];
    // Pictures whose answer couldn't be read: what the last search found in them stays.
    const unread = new Set<string>();
    let kind = "";
    for (let i = 0; i < pictures.length; i += FACE_BATCH) {
      if (task.shouldStop()) return false;
      const batch = pictures.slice(i, i + FACE_BATCH);
      let answer: FacesAnswer[];
      try {
        answer = (await commandClient.visionFaces(batch.map((b) => b.image))) as FacesAnswer[];
      } catch (e) {
        logActivity(errorText(e), "error");
        return null;
      }
      batch.forEach((pic, k) => {
        const a = answer?.[k];
        if (a?.error) {
          if (!unread.has(pic.image)) logActivity(PEOPLE_TEXTS.unread(baseName(pic.image), a.error), "warn");
          unread.add(pic.image);
          return;
        }
        if (a?.kind) kind = a.kind;
        raw.push({ pic, faces: a?.faces ?? [], kind: a?.kind ?? "" });
      });
      task.progress(Math.min(i + FACE_BATCH, pictures.length), pictures.length);
    }
    if (task.shouldStop()) return false;
    const sface = kind === "sface";
    for (const r of raw) {
      for (const f of r.faces) {
        if (sface && f.clear === false) continue;
        found.push({
          id: faceId(r.pic.image, f.x, f.y), path: r.pic.path, image: r.pic.image, x: f.x, y: f.y, w: f.w, h: f.h,
          print: Array.isArray(f.print) ? f.print : [],
        });
      }
    }
    const p = peopleNow();
    // Kept without a print: they stay in their named groups and join no other.
    const kept: FoundFace[] = p.faces.filter((f) => unread.has(f.image)).map((f) => ({ ...f, print: [], kept: true }));
    const withFaces = new Set(found.map((f) => f.image)).size;
    const newly = found.length;
    found.push(...kept);
    const out = await groupOffThread(found, p.groups, p.notIn, thresholdFor(kind), `g${ms36()}`);
    setPeople((pp) => {
      pp.faces = found.map(({ print: _print, kept: _kept, ...box }) => box);
      pp.groups = out.groups;
    });
    logActivity(PEOPLE_TEXTS.found(newly, withFaces, out.named, out.suggested, sface));
    return true;
  });
  if (done === false) logActivity(PEOPLE_TEXTS.stopped);
  return done === true;
}

/** Naming a group: a name another group has joins the two, else it renames the group. */
export function nameGroup(id: string, name: string): void {
  setPeople((p) => {
    const g = p.groups.find((x) => x.id === id);
    if (!g) return;
    const clean = name.trim();
    const other = clean ? p.groups.find((x) => x.id !== id && x.name.trim().toLowerCase() === clean.toLowerCase()) : undefined;
    if (other) {
      other.faces = [...new Set([...other.faces, ...g.faces])];
      p.groups = p.groups.filter((x) => x.id !== id);
    } else g.name = clean;
  });
}

/** "Not this person": the face stands alone, and never comes back to a named group it left. */
export function notThisPerson(groupId: string, face: string): void {
  setPeople((p) => {
    const g = p.groups.find((x) => x.id === groupId);
    if (!g) return;
    g.faces = g.faces.filter((f) => f !== face);
    if (g.name.trim()) p.notIn[face] = [...new Set([...(p.notIn[face] ?? []), g.id])];
    const rnd = Array.from({ length: 4 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
    p.groups = [...p.groups.filter((x) => x.faces.length), { id: `g${ms36()}${rnd}`, name: "", faces: [face] }];
  });
}

export async function deleteFaceData(): Promise<void> {
  if (!(await askConfirm(PEOPLE_TEXTS.deleteAsk, { title: "Delete face data", kind: "warning", okLabel: "Delete", cancelLabel: "Cancel" }))) return;
  change((s) => void (s.people = { on: false, faces: [], groups: [], notIn: {}, nameKeywords: true } as People));
  const paths = Object.keys(keywords.value.tags);
  changeKeywords((d) => {
    for (const p of paths) {
      const t = d.tags[p] as { writtenPeople?: string[] };
      if (t && "writtenPeople" in t) {
        const next = { ...t };
        delete next.writtenPeople;
        d.tags[p] = next;
      }
    }
  }, { tags: paths });
  logActivity(PEOPLE_TEXTS.deleted);
}

