// The Deliver step's stills: where the saved metadata lives for each photo app, the choice
// between writing into the raws and writing sidecars, and sidecars written for every raw on
// request, so apps that read only sidecars see what was written into the raws.
import { commandClient } from "../../client/commands";
import { logActivity, runBusyTask } from "../../shell/activity";
import { showToast } from "../../shell/toast";
import { isClip } from "../records";
import { lists } from "../store";
import { extensionOf } from "./plan";
import { plural } from "../../client/plural";

const FILES_HOLD_THEIR_OWN = new Set(["dng", "jpg", "jpeg", "heic", "heif", "hif", "tif", "tiff"]);

export const STILLS_TEXTS = {
  heading: "Stills: open them in your photo app",
  sidecarMode: (n: number) =>
    `${plural(n, "still")}. Everything you saved (keywords, caption, headline, credits, place, stars and GPS) is in an .xmp sidecar beside each raw, and inside each JPEG, TIFF and HEIF. The raws themselves are untouched. Keep the sidecars beside the raws when you copy them.`,
  insideMode: (n: number) =>
    `${plural(n, "still")}. Everything you saved (keywords, caption, headline, credits, place, stars and GPS) is already inside each file as standard XMP, so any app that reads XMP sees it. Import as usual; there's nothing to export.`,
  inside: "Write metadata into the raw files",
  insideHint:
    "Apps read it from the file itself. The first write keeps an untouched copy of each file until you delete the backups. Camera makers' own software may then refuse the files: Sony Imaging Edge does, so Mavikord asks first.",
  sidecar: "Write XMP sidecars beside them",
  sidecarHint:
    "IMG_0001.xmp beside IMG_0001.IIQ. The raws stay exactly as offloaded, so offload checksums still match. In Capture One choose Image › Load Metadata (or import with the sidecars beside the raws). JPEG, TIFF and HEIF still carry their own. Lightroom doesn't read sidecars for DNG.",
  writeButton: (n: number) => `Write XMP sidecars for ${n} raw files`,
  writeHint:
    "Saves IMG_0001.xmp beside IMG_0001.ARW, the name Lightroom, Capture One and darktable all read. An existing sidecar keeps its develop settings and keywords.",
  busy: "Writing XMP sidecars",
  written: (u: number, n: number) => `${u} of ${n} XMP sidecars written or updated beside the raw files.`,
};

/** The photo apps and where each finds what was saved, by the still-write mode. */
export function photoApps(sidecars: boolean): [string, string][] {
  return [
    ["Capture One", sidecars
      ? "Reads the sidecars on import. Already imported? Select the photos and choose Image › Load Metadata."
      : "Reads it from the files on import."],
    ["Lightroom Classic, Bridge, Camera Raw",
      "JPEG, TIFF, HEIF and DNG: read from the file. Raws from Sony, Canon, Nikon, Fujifilm and others: Adobe reads an .xmp sidecar, so write sidecars below first. Already imported? Select the photos and choose Metadata › Read Metadata from Files."],
    ["Photo Mechanic", "Reads the sidecar first, then the file."],
    ["darktable, DxO PhotoLab", "Read raws' metadata from the sidecar; JPEG, TIFF and DNG from the file."],
    ["Apple Photos", "Title, caption, keywords and location come through from JPEG and HEIF."],
    ["Sony Imaging Edge", sidecars
      ? "Opens the raws, since they're untouched, but doesn't show Mavikord's keywords or GPS."
      : "Won't open Sony raws once Mavikord has written into them (“The file format is not supported”). Use “Write XMP sidecars beside them” for jobs you'll look through in Imaging Edge, or Restore originals."],
    ["Picture libraries and asset managers",
      "PhotoShelter, Bynder, Canto, Adobe Experience Manager and ResourceSpace read embedded metadata on upload."],
    ["Stock agencies", "Adobe Stock picks up the keywords. For Shutterstock use the CSV under Lists for producers and stock."],
  ];
}

/** The job's raws that don't carry their own metadata in a form every app reads. */
export const rawsNeedingSidecars = () =>
  lists.value.files.filter((f) => !isClip(f) && !FILES_HOLD_THEIR_OWN.has(extensionOf(f.path))).map((f) => f.path);

const BATCH = 100;

/** Writes or updates "<stem>.xmp" beside every raw; answers how many were written, or null when it didn't run. */
export async function writeSidecarsForRaws(): Promise<number | null> {
  const raws = rawsNeedingSidecars();
  if (!raws.length) return 0;
  return runBusyTask(STILLS_TEXTS.busy, async (task) => {
    let updated = 0;
    task.progress(0, raws.length);
    for (let i = 0; i < raws.length; i += BATCH) {
      if (task.shouldStop()) break;
      try {
        const run = await commandClient.writeStillSidecars(raws.slice(i, i + BATCH));
        if (run.stderr?.trim()) logActivity(run.stderr.trim(), "warn");
        updated += Number(run.updated) || 0;
      } catch (e) {
        logActivity(typeof e === "string" ? e : String(e), "error");
      }
      task.progress(Math.min(i + BATCH, raws.length), raws.length);
    }
    const text = STILLS_TEXTS.written(Math.min(updated, raws.length), raws.length);
    logActivity(text, updated < raws.length ? "warn" : "info");
    showToast(text);
    return updated;
  });
}
