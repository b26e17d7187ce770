import { describe, expect, it } from "vitest";
import { pathRules } from "./paths";

const win = pathRules("windows");
const posix = pathRules("posix");

describe("Windows paths", () => {
  it.each([
    ["E:\\", "Drive E"],
    ["e:", "Drive E"],
    ["E:\\Cards\\A001\\", "A001"],
    ["E:/Cards/A001.MOV", "A001.MOV"],
    ["\\\\server\\share\\x.jpg", "x.jpg"],
  ])("baseName(%s) = %s", (path, name) => expect(win.baseName(path)).toBe(name));

  it.each([
    ["D:\\Shoot\\day1\\a.jpg", "d:/shoot/", true],
    ["D:\\Shoot", "D:\\Shoot\\\\", true],
    ["D:\\Shooting\\a.jpg", "D:\\Shoot", false],
    ["D:\\Shoot\\a.jpg", "C:\\", false],
    ["C:\\x\\a.jpg", "C:\\", true],
    ["D:\\a", "", false],
  ])("isInsideFolder(%s, %s) = %s", (path, folder, inside) =>
    expect(win.isInsideFolder(path, folder)).toBe(inside));

  it.each([
    ["C:\\x", true],
    ["c:/x", true],
    ["\\\\nas\\share", true],
    ["/mnt/x", true],
    ["C:x", false],
    ["x\\y", false],
    ["", false],
  ])("isFullPath(%s) = %s", (path, full) => expect(win.isFullPath(path)).toBe(full));

  it("splits at both slashes and drops empty parts", () => {
    expect(win.splitPath("C:\\a//b\\\\c/")).toEqual(["C:", "a", "b", "c"]);
    expect(win.separator).toBe("\\");
  });

  it.each([
    ["C:\\Shoot\\a.jpg", "C:\\Shoot"],
    ["C:\\Shoot\\day1\\", "C:\\Shoot"],
    ["C:/Shoot/x", "C:/Shoot"],
    ["a.jpg", ""],
  ])("parentFolder(%s) = %s", (path, parent) => expect(win.parentFolder(path)).toBe(parent));

  it("writes file URLs for drives and shares", () => {
    expect(win.fileUrl("C:\\My Shoot\\día #1.jpg")).toBe("file:///C:/My%20Shoot/d%C3%ADa%20%231.jpg");
    expect(win.fileUrl("D:\\a", "host")).toBe("file://host/D:/a");
    expect(win.fileUrl("\\\\nas\\share\\a b.jpg")).toBe("file://nas/share/a%20b.jpg");
  });
});

describe("POSIX paths", () => {
  it.each([
    ["/media/card/DCIM/", "DCIM"],
    ["/media/card/a\\b.jpg", "a\\b.jpg"],
    ["/", "/"],
  ])("baseName(%s) = %s", (path, name) => expect(posix.baseName(path)).toBe(name));

  it.each([
    ["/home/u/Shoot/day1/a.jpg", "/home/u/Shoot/", true],
    ["/home/u/Shoot", "/home/u/Shoot", true],
    ["/home/u/Shooting/a.jpg", "/home/u/Shoot", false],
    ["/home/u/shoot/a.jpg", "/home/u/Shoot", false],
    ["/x/a.jpg", "/", true],
  ])("isInsideFolder(%s, %s) = %s", (path, folder, inside) =>
    expect(posix.isInsideFolder(path, folder)).toBe(inside));

  it.each([
    ["/media/card", true],
    ["relative/x", false],
    ["C:\\x", false],
    ["/a\nb", false],
  ])("isFullPath(%j) = %s", (path, full) => expect(posix.isFullPath(path)).toBe(full));

  it.each([
    ["/media/card/a.jpg", "/media/card"],
    ["/media/card/", "/media"],
    ["/media", "/"],
    ["a.jpg", ""],
  ])("parentFolder(%s) = %s", (path, parent) => expect(posix.parentFolder(path)).toBe(parent));

  it("splits at slashes only and writes file URLs", () => {
    expect(posix.splitPath("/a//b\\c/")).toEqual(["a", "b\\c"]);
    expect(posix.fileUrl("/home/u/My Shoot/#1.jpg")).toBe("file:///home/u/My%20Shoot/%231.jpg");
    expect(posix.separator).toBe("/");
  });
});
