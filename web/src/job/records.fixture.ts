// Records for the tests of the job's lists: a still, a clip, and generated scans that hold what
// the lists must get right on a real card.
import { clipOf, type MediaRecord } from "./lists";
import type { PhotoRecord } from "../client/answers/photos";

export const still = (path: string, o: Partial<PhotoRecord> = {}): PhotoRecord => ({
  path, fileName: path.split("/").pop()!, make: "Nikon", model: "Z 8", serial: "", captured: "2026:05:01 10:00:00",
  tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false, ...o,
});

export const clip = (path: string, o: Partial<PhotoRecord> = {}): MediaRecord =>
  clipOf({ path, fileName: path.split("/").pop()!, make: "", model: "", serial: "", captured: null, lat: null, lon: null, ...o });

/** A small generator of its own, so every run sees the same scans. */
const generator = (seed: number) => () => {
  seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
  return seed / 2 ** 32;
};
const pick = <T,>(rnd: () => number, list: readonly T[]): T => list[Math.floor(rnd() * list.length)];
const pad = (n: number) => String(n).padStart(2, "0");

const NAMES = ["DSC_1", "dsc_1", "IMG_7", "Äpfel", "äpfel", "clip", "A", "a", "_x", "DSC_449599", "DSC_612382"];
const EXTS = ["NEF", "nef", "JPG", "jpg", "jpeg", "JPEG", "tif", "HEIC", "dng", "MOV", ""];

/**
 * A generated scan: repeated paths between and within photos and clips, many files in one
 * second, times years apart, none, mixed shapes, names in other letter cases and beyond ASCII
 * (and two whose 32-bit FNV numbers meet), and as many rows as asked for.
 */
export function scan(seed: number, rows: number, times: "one shape" | "mixed") {
  const rnd = generator(seed);
  const folders = Array.from({ length: Math.max(2, rows >> 3) }, (_, i) => `/m/${i % 3 ? "card" : "Kärte"}${i}`);
  const someTimes = Array.from({ length: 6 }, () =>
    `${1990 + Math.floor(rnd() * 110)}:${pad(1 + Math.floor(rnd() * 12))}:${pad(1 + Math.floor(rnd() * 28))} ${pad(Math.floor(rnd() * 24))}:${pad(Math.floor(rnd() * 60))}:${pad(Math.floor(rnd() * 60))}`);
  const time = () => {
    const r = rnd();
    if (r < 0.1) return null;
    if (r < 0.13) return "";
    // A camera clock never set: the highest digits apart from every other time.
    if (r < 0.15) return "0000:00:00 00:00:00";
    if (times === "mixed" && r < 0.2) return pick(rnd, ["2026-05-01 10:00:00", "2026:05:01 10:00", "2026:05:01 10:00:00.5"]);
    if (r < 0.7) return pick(rnd, someTimes);
    return `20${pad(Math.floor(rnd() * 30))}:${pad(1 + Math.floor(rnd() * 12))}:01 ${pad(Math.floor(rnd() * 24))}:00:${pad(Math.floor(rnd() * 60))}`;
  };
  const record = (): PhotoRecord => {
    const ext = pick(rnd, EXTS);
    const fileName = `${pick(rnd, NAMES)}${rnd() < 0.5 ? "" : Math.floor(rnd() * 4)}${ext ? `.${ext}` : ""}`;
    return still(`${pick(rnd, folders)}/${fileName}`, {
      fileName, captured: time(), model: pick(rnd, ["Z 8", "Z 9"]), serial: pick(rnd, ["", "A"]),
      lat: rnd() < 0.2 ? 1 : null, lon: rnd() < 0.2 ? 2 : null,
    });
  };
  const photos = Array.from({ length: rows }, record);
  // A third of the clips on a photo's path, a third on an earlier clip's.
  const clips: MediaRecord[] = [];
  for (let i = 0; i < rows >> 2; i++) {
    const r = rnd();
    const path = r < 0.33 ? pick(rnd, photos).path : r < 0.66 && clips.length ? pick(rnd, clips).path : null;
    clips.push(clipOf({ ...record(), ...(path ? { path } : {}) }));
  }
  const excluded = [...photos, ...clips].filter(() => rnd() < 0.1).map((f) => f.path).concat("/not/in/the/job");
  return { photos, clips, excluded };
}

export const SCANS = [
  ["a few rows", 1, 12, "one shape"],
  ["a card", 2, 400, "one shape"],
  ["more rows than the tables start with", 3, 3000, "one shape"],
  ["times of mixed shapes", 4, 400, "mixed"],
  ["one row", 5, 1, "one shape"],
] as const;

/** What a list holds, one line per record: enough to tell a photo row from a clip row and an earlier row from a later one. */
export const rows = (l: MediaRecord[]) => l.map((f) => `${f.path} ${f.kind ?? "still"} ${f.model}`);
