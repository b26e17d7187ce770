// "shoot-sync.json": per shoot, where its shared folder and bundle inbox are on this computer and
// how far the crew relay has been read. Several screens write it, so each write reads the file
// again and changes only the keys it owns: a stale copy in one screen must not undo another's.
import { commandClient } from "../client/commands";

export const SHOOT_SYNC_FILE = "shoot-sync.json";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === "object" && !Array.isArray(v);

export interface AppFiles {
  load(name: string): Promise<string | null>;
  save(name: string, text: string): Promise<unknown>;
}

export const appFiles: AppFiles = {
  load: (name) => commandClient.loadAppFile(name),
  save: (name, text) => commandClient.saveAppFile(name, text),
};

async function readAll(files: AppFiles): Promise<Obj> {
  try {
    const text = await files.load(SHOOT_SYNC_FILE);
    const v: unknown = text ? JSON.parse(text) : {};
    return isObj(v) ? v : {};
  } catch {
    return {};
  }
}

export async function readShootSync(shootId: string, files: AppFiles = appFiles): Promise<Obj> {
  const all = await readAll(files);
  return isObj(all[shootId]) ? (all[shootId] as Obj) : {};
}

/** Merges `patch` into the shoot's entry of the file as it is now on disk (a key set to
 * undefined is removed) and writes the whole file back. */
export async function updateShootSync(shootId: string, patch: Obj, files: AppFiles = appFiles): Promise<Obj> {
  const all = await readAll(files);
  const entry: Obj = { ...(isObj(all[shootId]) ? (all[shootId] as Obj) : {}) };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete entry[k];
    else entry[k] = v;
  }
  all[shootId] = entry;
  await files.save(SHOOT_SYNC_FILE, JSON.stringify(all));
  return entry;
}
