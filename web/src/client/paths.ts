// Path rules of the page, for both path styles. The style is the program's platform: Windows
// paths take either slash and compare without case, POSIX paths split at "/" only (a
// backslash is an ordinary character in a Linux file name) and compare exactly.
import { transport } from "./transport";

export type PathStyle = "windows" | "posix";

export interface PathRules {
  separator: string;
  splitPath(path: string): string[];
  baseName(path: string): string;
  parentFolder(path: string): string;
  isInsideFolder(path: string, folder: string): boolean;
  isFullPath(path: string): boolean;
  fileUrl(path: string, host?: string): string;
}

const encodeComponent = (part: string) => encodeURIComponent(part);

const windowsRules: PathRules = {
  separator: "\\",
  splitPath: (path) => path.split(/[\\/]/).filter((p) => p !== ""),
  baseName(path) {
    const trimmed = path.replace(/[\\/]+$/, "");
    const drive = /^([A-Za-z]):$/.exec(trimmed);
    if (drive) return `Drive ${drive[1].toUpperCase()}`;
    const parts = windowsRules.splitPath(trimmed);
    return parts.length ? parts[parts.length - 1] : trimmed;
  },
  parentFolder(path) {
    // A folder written with a trailing separator still has the same parent.
    const trimmed = path.replace(/(?<=[^\\/])[\\/]+$/, "");
    const cut = Math.max(trimmed.lastIndexOf("\\"), trimmed.lastIndexOf("/"));
    return cut < 0 ? "" : trimmed.slice(0, cut);
  },
  isInsideFolder(path, folder) {
    const p = path.replace(/\//g, "\\").toLowerCase();
    const f = folder.replace(/\//g, "\\").toLowerCase().replace(/\\+$/, "");
    if (f === "") return false;
    return p === f || p.startsWith(`${f}\\`);
  },
  isFullPath: (path) => /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\") || path.startsWith("/"),
  fileUrl(path, host = "") {
    if (path.startsWith("\\\\") || path.startsWith("//")) {
      const [server, ...rest] = windowsRules.splitPath(path);
      return `file://${server}/${rest.map(encodeComponent).join("/")}`;
    }
    const [drive, ...rest] = windowsRules.splitPath(path);
    return `file://${host}/${[drive, ...rest.map(encodeComponent)].join("/")}`;
  },
};

const posixRules: PathRules = {
  separator: "/",
  splitPath: (path) => path.split("/").filter((p) => p !== ""),
  baseName(path) {
    const parts = posixRules.splitPath(path);
    return parts.length ? parts[parts.length - 1] : path.startsWith("/") ? "/" : path;
  },
  parentFolder(path) {
    const trimmed = path.replace(/(?<=[^/])\/+$/, "");
    const cut = trimmed.lastIndexOf("/");
    if (cut < 0) return "";
    return cut === 0 ? "/" : trimmed.slice(0, cut);
  },
  isInsideFolder(path, folder) {
    const f = folder.replace(/\/+$/, "");
    if (f === "") return folder.startsWith("/") && path.startsWith("/");
    return path === f || path.startsWith(`${f}/`);
  },
  isFullPath: (path) => path.startsWith("/") && !/[\0\r\n]/.test(path),
  fileUrl(path, host = "") {
    return `file://${host}/${posixRules.splitPath(path).map(encodeComponent).join("/")}`;
  },
};

export function pathRules(style: PathStyle): PathRules {
  return style === "windows" ? windowsRules : posixRules;
}

function rules(): PathRules {
  return transport().native.platform === "windows" ? windowsRules : posixRules;
}

export const splitPath = (path: string) => rules().splitPath(path);
export const baseName = (path: string) => rules().baseName(path);
export const parentFolder = (path: string) => rules().parentFolder(path);
export const pathSeparator = () => rules().separator;
export const isInsideFolder = (path: string, folder: string) => rules().isInsideFolder(path, folder);
export const isFullPath = (path: string) => rules().isFullPath(path);
export const fileUrl = (path: string, host = "") => rules().fileUrl(path, host);

/** The URL under which the shell's asset protocol serves a local file to the page. */
export const assetUrl = (path: string) => transport().assetUrl(path);
