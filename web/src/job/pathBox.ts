// Choosing files and folders. The desktop window has its file dialogs; in a browser the
// program answers that it can't show them, and the page asks for full paths in a box of its own.
import { signal } from "@preact/signals";
import { chooseOpen, type OpenOptions } from "../client/native";
import { isFullPath } from "../client/paths";

export interface PathAsk {
  title: string;
  multiple: boolean;
  answer(paths: string[] | null): void;
}

export const pathAsk = signal<PathAsk | null>(null);

/** The paths typed one per line, or the sentence that says which line isn't a full path. */
export function typedPaths(text: string): { paths: string[] } | { error: string } {
  const lines = text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "");
  const bad = lines.find((l) => !isFullPath(l));
  if (bad !== undefined) return { error: `"${bad}" isn't a full path.` };
  return { paths: [...new Set(lines)] };
}

/** The chosen paths, [] when nothing was chosen. */
export async function choosePaths(options: OpenOptions): Promise<string[]> {
  let picked: string | string[] | null;
  try {
    picked = await chooseOpen(options);
  } catch {
    picked = await new Promise<string[] | null>((resolve) => {
      pathAsk.value = {
        title: options.title ?? "Choose",
        multiple: !!options.multiple,
        answer: (paths) => {
          pathAsk.value = null;
          resolve(paths);
        },
      };
    });
  }
  if (!picked) return [];
  return Array.isArray(picked) ? picked : [picked];
}
