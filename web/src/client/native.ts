// The shell's own facilities (dialogs, the window, the version, updates, restart), reached
// through the same transport as the commands under their "plugin:" names.
import { invoke, nativeEnv } from "./transport";

const plugin = (name: string, args: Record<string, unknown> = {}) => invoke(`plugin:${name}`, args);

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

/** A native question box; true when the OK (or Yes) button was pressed. */
export async function askConfirm(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const labelled = options.okLabel !== undefined || options.cancelLabel !== undefined;
  const args: Record<string, unknown> = { message, title: options.title ?? "Mavikord", kind: options.kind ?? "info" };
  if (labelled) {
    args.buttons = "okCancel";
    args.okLabel = options.okLabel ?? "Yes";
    args.cancelLabel = options.cancelLabel ?? "No";
  } else {
    args.buttons = "yesNo";
  }
  try {
    return (await plugin("dialog|message", args)) === true;
  } catch {
    // The browser bridge has no native boxes; the browser's own question is the honest stand-in.
    return typeof window !== "undefined" && typeof window.confirm === "function" ? window.confirm(message) : false;
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** The native open dialog: a path, a list of paths (multiple), or null when cancelled. */
export async function chooseOpen(options: OpenOptions = {}): Promise<string | string[] | null> {
  const answer = await plugin("dialog|open", { ...options });
  return (answer as string | string[] | null) ?? null;
}

/** The native save dialog: a path or null. */
export async function chooseSave(
  options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {},
): Promise<string | null> {
  return ((await plugin("dialog|save", { ...options })) as string | null) ?? null;
}

/** The program's version text; the answer of the shell, else what it put in the page at start. */
export async function appVersion(): Promise<string> {
  try {
    const v = await plugin("app|version");
    if (typeof v === "string" && v) return v;
  } catch {
    // fall back to the start-up value below
  }
  const v = nativeEnv().version;
  if (v) return v;
  throw "The program didn't say its version.";
}

export const setWindowTitle = (title: string) => plugin("window|set_title", { title });
export const requestAttention = () => plugin("window|request_user_attention", { value: "informational" });
export const windowLabel = () => nativeEnv().window ?? "main";

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
}

export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const offer = (await plugin("updater|check")) as UpdateOffer | null;
  return offer && typeof offer.version === "string" ? offer : null;
}

/** The payload of "update-progress" while an update downloads; `total` is null while unknown. */
export interface UpdateProgress {
  received: number;
  total: number | null;
}

/**
 * Downloads and installs the offered update. The shell answers once the signed update is in
 * place; meanwhile it sends "update-progress" events.
 */
export const downloadAndInstall = () => plugin("updater|download_and_install");
export const restartProgram = () => plugin("process|restart");
