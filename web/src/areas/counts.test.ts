// Every sentence where a count meets a noun reads right at one, and keeps its wording at two.
import { describe, expect, it } from "vitest";
import { plural } from "../client/plural";
import { FILES_TEXTS } from "../job/filesActions";
import { PEOPLE_TEXTS } from "../job/people/run";
import { SAVE_STARS_TEXTS } from "../job/picking/saveStars";
import { SELECTS_TEXTS } from "../job/picking/selects";
import { LOOKUP_TEXTS } from "../job/places/lookup";
import { PREVIEW_TEXTS } from "../job/previews/plan";
import { TRASH_TEXTS } from "../job/write/trash";
import { EXPORT_TEXTS } from "../job/picking/develop";
import { PREPARE_TEXTS } from "../job/write/prepare";
import { STILLS_TEXTS } from "../job/write/stills";
import { syncTexts as SHOOT_SYNC_TEXTS } from "./packs/sync/shootSync";
import { findTexts, groupHeading } from "./find/library";

describe("counted nouns", () => {
  it("the one helper says the noun once at one and adds s unless told the plural", () => {
    expect([plural(1, "file"), plural(2, "file"), plural(0, "copy", "copies"), plural(1, "copy", "copies")])
      .toEqual(["1 file", "2 files", "0 copies", "1 copy"]);
  });

  const rows: [string, string, string][] = [
    [PREVIEW_TEXTS.make(1), "Make 1 preview", PREVIEW_TEXTS.make(2)],
    [PREVIEW_TEXTS.remaining(1), "Make the remaining 1 preview", PREVIEW_TEXTS.remaining(2)],
    [PREVIEW_TEXTS.allReady(1, 1), "The preview is ready (1 JPEG twin is reviewed with its raw).", PREVIEW_TEXTS.allReady(2, 2)],
    [PREVIEW_TEXTS.summary(1, 0, 0, 0), "1 preview ready.", PREVIEW_TEXTS.summary(2, 0, 0, 0)],
    [PEOPLE_TEXTS.seenOnce(1), "1 face seen only once isn't shown.", PEOPLE_TEXTS.seenOnce(2)],
    [PEOPLE_TEXTS.findIn(1, false), "Find faces in 1 preview", PEOPLE_TEXTS.findIn(2, false)],
    [PEOPLE_TEXTS.found(1, 1, 1, 1, false),
      "Faces: 1 found in 1 preview, 1 named person and 1 suggested group. Found on this computer; no face data is kept.",
      PEOPLE_TEXTS.found(2, 2, 2, 2, false)],
    [SELECTS_TEXTS.copy(1), "Copy 1 preview JPEG", SELECTS_TEXTS.copy(2)],
    [SELECTS_TEXTS.copied(1, "/out", 2048), "1 select copied to /out (preview JPEGs, 2048 px on the long side).", SELECTS_TEXTS.copied(2, "/out", 2048)],
    [TRASH_TEXTS.moved(1, 1, "Trash", 1, "busy"),
      "Moved 1 frame (1 file with backups and sidecars) to the Trash. 1 couldn't be moved and is still in place: busy",
      TRASH_TEXTS.moved(2, 2, "Trash", 2, "busy")],
    [SAVE_STARS_TEXTS.failed(1, "locked"), "1 file didn't get its stars: locked", SAVE_STARS_TEXTS.failed(2, "locked")],
    [FILES_TEXTS.twins(1, 1),
      "1 JPEG sits beside a raw of the same name (the camera was set to raw + JPEG). It is shown as one card with its raw (RAW+JPG): one Gemini request, and saving writes to both files. Leave it out if you don't want the JPEGs tagged at all.",
      FILES_TEXTS.twins(2, 2)],
    [LOOKUP_TEXTS.failedCount(1), "1 lookup failed. Run the lookup again to retry just those.", LOOKUP_TEXTS.failedCount(2)],
    [SAVE_STARS_TEXTS.tagOnlyDone(1), "1 frame without stars left out of the job; bring it back under Previews or Every file › Left out.", SAVE_STARS_TEXTS.tagOnlyDone(2)],
    [EXPORT_TEXTS.message(1, 0), "1 JPEG exported.", EXPORT_TEXTS.message(2, 0)],
    [PREPARE_TEXTS.consent(1, ["Sony Imaging Edge"]), "Writing into 1 raw file, chosen after the warning about Sony Imaging Edge.", PREPARE_TEXTS.consent(2, ["Sony Imaging Edge"])],
    [PREPARE_TEXTS.sidecarsReady(1), "1 XMP sidecar made ready beside the raw.", PREPARE_TEXTS.sidecarsReady(2)],
    [STILLS_TEXTS.insideMode(1).split(".")[0], "1 still", STILLS_TEXTS.insideMode(2).split(".")[0]],
    [groupHeading({ job: "Kenya", client: "", hits: [1] }), "Kenya · 1 file", groupHeading({ job: "Kenya", client: "", hits: [1, 2] })],
    [findTexts.library(1, 1), "Library: 1 job, 1 file", findTexts.library(2, 2)],
  ];
  it.each(rows)("at one: %s", (atOne, expected) => expect(atOne).toBe(expected));

  it("keeps the plural wording for other counts", () => {
    expect(rows.map((r) => r[2])).toEqual([
      "Make 2 previews",
      "Make the remaining 2 previews",
      "All 2 previews are ready (2 JPEG twins are reviewed with their raws).",
      "2 previews ready.",
      "2 faces seen only once aren't shown.",
      "Find faces in 2 previews",
      "Faces: 2 found in 2 previews, 2 named people and 2 suggested groups. Found on this computer; no face data is kept.",
      "Copy 2 preview JPEGs",
      "2 selects copied to /out (preview JPEGs, 2048 px on the long side).",
      "Moved 2 frames (2 files with backups and sidecars) to the Trash. 2 couldn't be moved and are still in place: busy",
      "2 files didn't get their stars: locked",
      "2 JPEGs sit beside raws of the same name (the camera was set to raw + JPEG). 2 of them are shown as one card with their raw (RAW+JPG): one Gemini request, and saving writes to both files. Leave them out if you don't want the JPEGs tagged at all.",
      "2 lookups failed. Run the lookup again to retry just those.",
      "2 frames without stars left out of the job; bring them back under Previews or Every file › Left out.",
      "2 JPEGs exported.",
      "Writing into 2 raw files, chosen after the warning about Sony Imaging Edge.",
      "2 XMP sidecars made ready beside the raws.",
      "2 stills",
      "Kenya · 2 files",
      "Library: 2 jobs, 2 files",
    ]);
  });

  it("a shoot folder for one crew member, and the share list pointed to the tab that holds the crew", () => {
    expect(SHOOT_SYNC_TEXTS.folderReady("/s", 1, false)).toContain("a folder for the 1 crew member, the pack");
    expect(SHOOT_SYNC_TEXTS.folderReady("/s", 3, true)).toContain("a folder for each of the 3 crew, the pack");
    expect(SHOOT_SYNC_TEXTS.folderReady("/s", 3, false)).toContain("add the crew's emails under Briefing packs › People & places to get a share list");
    expect(SHOOT_SYNC_TEXTS.noEmails).toBe("No emails in the pack yet: add them under Briefing packs › People & places for a share list.");
  });
});
