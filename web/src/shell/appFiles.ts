// The page's memory between runs: named JSON app files read with load_app_file and written
// whole with save_app_file. A missing or unreadable file gives the defaults and never stops a
// screen. A file the program could not read (as opposed to one that is missing or not JSON) is
// never written over: what the user had may still be there and is worth more than a default.
import { signal, type Signal } from "@preact/signals";
import { commandClient } from "../client/commands";

export type LoadState = "pending" | "loaded" | "missing" | "invalid" | "failed";

/** Indent of the written text: 0 compact, 1 or 2 blanks. */
export type Layout = 0 | 1 | 2;

export interface AppFileClient {
  /** The file's text, null when there is none. */
  loadAppFile(name: string): Promise<string | null>;
  saveAppFile(name: string, contents: string): Promise<unknown>;
}

export class AppFile<T> {
  readonly value: Signal<T>;
  state: LoadState = "pending";
  private loading: Promise<void> | null = null;
  private changedBeforeLoad = false;

  constructor(
    readonly name: string,
    readonly defaults: () => T,
    readonly parse: (json: unknown) => T,
    readonly layout: Layout,
    private client: AppFileClient = commandClient,
  ) {
    this.value = signal(defaults());
  }

  /** Reads the file once; later calls share the first read. */
  load(): Promise<void> {
    this.loading ??= this.read();
    return this.loading;
  }

  private async read(): Promise<void> {
    let text: string | null;
    try {
      text = await this.client.loadAppFile(this.name);
    } catch {
      this.state = "failed";
      return;
    }
    if (text === null || text === undefined) {
      this.state = "missing";
      return;
    }
    let parsed: T;
    try {
      parsed = this.parse(JSON.parse(text));
    } catch {
      this.state = "invalid";
      return;
    }
    this.state = "loaded";
    if (!this.changedBeforeLoad) this.value.value = parsed;
  }

  /**
   * Keeps `next` in memory at once and writes the file whole. Answers whether it was written;
   * failures are the caller's to report or ignore.
   */
  async save(next: T): Promise<boolean> {
    this.value.value = next;
    if (this.state === "pending") this.changedBeforeLoad = true;
    await this.load();
    if (this.state === "failed") return false;
    await this.client.saveAppFile(this.name, serialise(this.value.value, this.layout));
    return true;
  }
}

export function serialise(value: unknown, layout: Layout): string {
  return layout === 0 ? JSON.stringify(value) : JSON.stringify(value, null, layout);
}

export const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

/** A file whose owner is another screen: the page root only reads and keeps it. */
export function rawFile(name: string, layout: Layout, client?: AppFileClient): AppFile<unknown> {
  return new AppFile<unknown>(name, () => null, (json) => json, layout, client);
}
