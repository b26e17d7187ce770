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
