// Failure messages sorted into causes, and the failure list's groups and copied text.
import { describe, expect, it } from "vitest";
import { diagnoseFailure, failureGroups, failureListText, type AdviceWords } from "./diagnose";

const linux: AdviceWords = {
  platform: { fileManager: "Files", systemName: "Linux" },
  support: "help@example.test",
  download: "https://example.test/get",
};
const windows: AdviceWords = { ...linux, platform: { fileManager: "File Explorer", systemName: "Windows" } };

describe("diagnoseFailure", () => {
  it.each([
    ["Error opening file - /c/DCIM/A.ARW", "missing"],
    ["/c/A.ARW doesn't exist", "missing"],
    ["Error: File not found - /c/A.ARW", "missing"],
    ["Read-only file system (os error 30)", "readonly"],
    ["EROFS", "readonly"],
    ["Os error 13", "permission"],
    ["Access denied", "permission"],
    ["Operation not permitted (os error 1)", "permission"],
    ["Error renaming temporary file to /c/A.ARW", "permission"],
    ["No space left on device (os error 28)", "space"],
    ["Error: Temporary file already exists: /c/A.ARW_exiftool_tmp", "tempfile"],
    ["Device or resource busy", "busy"],
    ["Error: Not a valid TIFF file", "damaged"],
    ["Warning: Bad IFD1 directory", "damaged"],
    ["Error: [minor] Maker notes could not be parsed: bad offset", "damaged"],
    ["Sorry, Composite:GPSPosition doesn't exist or isn't writable", "notwritable"],
    ["ExifTool wasn't found. Reinstall Mavikord.", "exiftool"],
    ["    0 image files updated", "unchanged"],
    ["1 files weren't updated due to errors", "unchanged"],
    ["File exists (os error 17)", "other"],
    ["", "other"],
  ])("%s → %s", (message, id) => {
    expect(diagnoseFailure(message, linux).id).toBe(id);
  });

  it("speaks of this computer and its file manager here, of Windows there", () => {
    expect(diagnoseFailure("Permission denied", linux).cause).toBe("This computer isn't letting Mavikord change files in this folder.");
    expect(diagnoseFailure("Permission denied", linux).advice).toContain("(Files › Properties › Permissions)");
    expect(diagnoseFailure("Permission denied", windows).cause).toBe("Windows isn't letting Mavikord change files in this folder.");
    expect(diagnoseFailure("x_exiftool_tmp", linux).advice).toBe("In Files, delete the files ending in _exiftool_tmp beside these photos, then retry.");
    expect(diagnoseFailure("no such file", linux).advice).toContain("add it again in Files & track");
  });

  it("names the program's addresses and quotes what it can't place", () => {
    expect(diagnoseFailure("couldn't start exiftool", linux).advice).toBe("Reinstall Mavikord from https://example.test/get, then retry.");
    expect(diagnoseFailure("0 image files updated", linux).advice).toContain("send it to help@example.test with the job's diagnostics");
    expect(diagnoseFailure("  Odd thing  ", linux).cause).toBe("ExifTool said: Odd thing");
    expect(diagnoseFailure(" ", linux).cause).toBe("Something went wrong without a message.");
  });
});

describe("the causes and advice in Windows words, as written", () => {
  it.each([
    ["no such file", "The file isn't where Mavikord last saw it.",
      "Plug the card or drive back in. If you moved or renamed the folder, add it again in Files & track, then retry."],
    ["read-only", "The card or drive is read-only.",
      "If it's an SD card, slide its lock switch up and put it back in. If it's a drive, check it isn't write-protected and that your account can write to the folder (right-click › Properties › Security)."],
    ["Access denied", "Windows isn't letting Mavikord change files in this folder.",
      "Check the folder isn't read-only or owned by another account (right-click › Properties › Security) and that no backup or antivirus tool has it locked, then retry. If the files came from someone else, check you have write access."],
    ["disk full", "The card or drive is full.",
      "Mavikord keeps an untouched copy of each file the first time it saves into it, so it needs room for that. Free some space (or delete Mavikord's backups once you've checked the files) and retry."],
    ["_exiftool_tmp", "A save was interrupted earlier and left a temporary file behind.",
      "In File Explorer, delete the files ending in _exiftool_tmp beside these photos, then retry."],
    ["text file busy", "Another app has the file open.",
      "Close Lightroom, Capture One, Photo Mechanic or File Explorer's preview if they're showing these files, then retry."],
    ["corrupt", "ExifTool can't safely change this file: it looks damaged or is a format it can't write.",
      "Open it in another app to check it's all right. Mavikord leaves it untouched rather than risk it; its keywords still go into exports and the report."],
    ["not writable", "This kind of file can't hold that information.",
      "Nothing is lost: the file is left as it was. For video, the keywords go into the exports in the last step instead."],
    ["perl", "Mavikord's copy of ExifTool couldn't start.", "Reinstall Mavikord from https://example.test/get, then retry."],
    ["weren't updated", "ExifTool ran but didn't change the file, without saying why.",
      "Retry once. If it fails again, use Copy the list and send it to help@example.test with the job's diagnostics (Help menu)."],
    ["File exists (os error 17)", "ExifTool said: File exists (os error 17)",
      "Retry once. If it fails again, use Copy the list and send it to help@example.test."],
  ])("%s", (message, cause, advice) => {
    const d = diagnoseFailure(message, windows);
    expect([d.cause, d.advice]).toEqual([cause, advice]);
  });
});

describe("the failure list", () => {
  const f = (path: string, message: string) => ({ path, message });
  it("groups by cause, others by message, largest group first", () => {
    const items = [
      f("/a/1.ARW", "odd one"), f("/a/2.ARW", "Permission denied"), f("/a/3.ARW", "Access denied"),
      f("/a/4.ARW", "odd two"), f("/a/5.ARW", "odd one"), f("/a/6.ARW", "EACCES"),
    ];
    const groups = failureGroups(items, linux);
    expect(groups.map((g) => [g.diagnosis.id, g.lead, g.items.length])).toEqual([
      ["permission", "3 files: ", 3], ["other", "2 files: ", 2], ["other", "1 file: ", 1],
    ]);
    expect(groups[1].diagnosis.cause).toBe("ExifTool said: odd one");
  });
  it.each([
    [[f("/a/1.ARW", "No space")], "Why: "],
    [[f("/a/1.ARW", "No space"), f("/a/2.ARW", "disk full")], "Why all of them: "],
  ])("one cause for every file: %#", (items, lead) => {
    expect(failureGroups(items, linux)[0].lead).toBe(lead);
  });
  it("copies one path and message a line, tab between", () => {
    expect(failureListText([f("/a/1.ARW", "x"), f("/b/2.NEF", "y z")])).toBe("/a/1.ARW\tx\n/b/2.NEF\ty z");
  });
});
