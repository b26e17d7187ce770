// How the page reaches the program. The desktop window hands calls to a WebKit script message
// handler; `mavikord --serve` answers the same calls over loopback HTTP with server-sent events.
// Nothing above this module knows which one it runs on: everything goes through `invoke` and
// `listen`, and the platform facts come from the program, never from the user agent.
import { CommandFailure } from "./errors";

export type EventHandler = (payload: unknown) => void;

export interface NativeInfo {
  platform: "linux" | "windows" | "mac";
  separator: "/" | "\\";
}

/** What the page says, and every later call fails with, once the program is gone for good. */
export const GONE_TEXT = "Mavikord isn't running. Start it again, then reload this page.";
const NOT_ANSWERING = "Mavikord isn't answering (";

/**
 * The kinds of a call that got no answer at all, not the command's own refusal: the program is
 * gone for good; the page is being left (its calls in flight are refused as the document goes);
 * or no answer came while the program still seems there, a break of a moment.
 */
export type Unanswered = "gone" | "page-left" | "no-answer";
const PAGE_LEFT = "page-left";
const NO_ANSWER = "no-answer";

/** Which of those a call's failure is, by the kind the transport gave it; null for any other failure. */
export function unansweredKind(failure: unknown): Unanswered | null {
  if (failure === GONE_TEXT) return "gone";
  const kind = failure instanceof CommandFailure ? failure.kind : "";
  return kind === PAGE_LEFT || kind === NO_ANSWER ? kind : null;
}

// The page is going (a reload, another address, the window closing): set as it goes; a page
// kept whole by the browser and shown again is back. A reload breaks the event stream and
// refuses the calls in flight as soon as it begins, and the page says it goes only once the next
// one is on its way: from the moment the user asked to leave, a refused call waits longer for it.
let leavingPage = false;
let askedToLeaveAt = -Infinity;
const left = new Set<() => void>();
if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
  window.addEventListener("beforeunload", () => void (askedToLeaveAt = Date.now()));
  window.addEventListener("pagehide", () => {
    leavingPage = true;
    for (const f of [...left]) f();
  });
  window.addEventListener("pageshow", (e) => {
    if (!(e as PageTransitionEvent).persisted) return;
    leavingPage = false;
    askedToLeaveAt = -Infinity;
  });
}
const LEAVING_WAIT_MS = 5000;
const LEFT_TEXT = "This page is being left.";

/** Waits `ms` (longer once the user asked to leave), or until the page says it goes. */
function momentToTellApart(ms: number): Promise<void> {
  const wait = Date.now() - askedToLeaveAt < LEAVING_WAIT_MS ? Math.max(ms, LEAVING_WAIT_MS) : ms;
  return new Promise((resolve) => {
    if (leavingPage) return resolve();
    const done = () => {
      clearTimeout(timer);
      left.delete(done);
      resolve();
    };
    const timer = setTimeout(done, wait);
    left.add(done);
  });
}

/** Whether this page is being left: set as it goes, a moment after its calls in flight were refused. */
export const pageLeaving = (): boolean => leavingPage;

export interface Transport {
  readonly kind: "webkit" | "browser" | "detached";
  /** True once the program behind the page is gone for good; it never comes back for this page. */
  readonly gone: boolean;
  /** Registers a handler called once when the program is gone; the answer removes it again. */
  onGone(handler: () => void): () => void;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for one event; the answer removes it again. */
  listen(event: string, handler: EventHandler): () => void;
  /** Where the shell's asset protocol serves a local file. */
  assetUrl(path: string): string;
  native: NativeInfo;
}

// Listeners by event name; both transports feed their events through one of these.
export class EventHub {
  private handlers = new Map<string, Set<EventHandler>>();
  onFirstListener: (event: string) => void = () => {};

  add(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      this.onFirstListener(event);
    }
    set.add(handler);
    return () => {
      set!.delete(handler);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (err) {
        // One broken listener must not keep the event from the others; the global catcher
        // still hears about it.
        queueMicrotask(() => {
          throw err;
        });
      }
    }
  }

  names(): string[] {
    return [...this.handlers.keys()];
  }
}

const DEFAULT_NATIVE: NativeInfo = { platform: "linux", separator: "/" };

/** Where the problem report goes, the maker's site and the download page, as the program's settings say. */
export interface PageAddresses {
  support: string;
  site: string;
  download: string;
}

/** What the program put in `window.__MAVIKORD__` before the page's scripts ran. */
export interface NativeEnv {
  platform?: string;
  sep?: string;
  version?: string;
  window?: string;
  transport?: string;
  assetBase?: string;
  addresses?: Partial<PageAddresses>;
  /** The map's tile servers and the clock page. */
  map?: Partial<Record<"tilesSatellite" | "tilesMap" | "clock", string>>;
  /** The crew relay server a shoot goes online with unless the user names another. */
  crewRelay?: string;
}

declare global {
  interface Window {
    __MAVIKORD__?: NativeEnv;
    __mavikordEvent?: (name: string, payload: unknown) => void;
    __mavikordCloseRequested?: () => boolean;
    webkit?: { messageHandlers?: Record<string, WebkitHandler | undefined> };
  }
}

export function nativeFrom(env: NativeEnv | undefined): NativeInfo {
  const platform = env?.platform === "windows" || env?.platform === "mac" ? env.platform : "linux";
  const separator = env?.sep === "\\" || (!env?.sep && platform === "windows") ? "\\" : "/";
  return { platform, separator };
}

/**
 * Both bridges answer `{ok}` or `{error}`; the promise resolves with the one, rejects with the
 * other: the sentence itself, or a CommandFailure when the answer names a `kind` beside it.
 */
export function settle(command: string, answer: unknown): unknown {
  if (answer && typeof answer === "object") {
    const a = answer as { ok?: unknown; error?: unknown; kind?: unknown };
    if (typeof a.error === "string") throw typeof a.kind === "string" && a.kind ? new CommandFailure(a.error, a.kind) : a.error;
    if ("ok" in a) return a.ok ?? null;
  }
  throw `The answer to ${command} was not understood.`;
}

/**
 * Whether the program behind the page is gone for good. The stream of events and the calls
 * each say a part: the stream breaks the moment the program dies, but it also breaks for a
 * moment and reconnects; a call fails to connect when nothing listens any more, but one slow
 * answer is no failure. Gone is both at once: the stream is down and a call made since could
 * not reach the program (the connection was refused, or the bridge there doesn't know this
 * page's token: the program was started again). Once gone, it stays gone: a program started
 * again has another token, and only a reload of the page reaches it.
 *
 * A page with no stream of events of its own (the window's, whose events come by its message
 * handler) has only the calls to go by: one that can't reach the program says it is gone.
 */
export class Liveness {
  private readonly hasStream: boolean;
  private streamDown: boolean;
  private isGone = false;
  private handlers = new Set<() => void>();

  constructor(options: { stream: boolean } = { stream: true }) {
    this.hasStream = options.stream;
    this.streamDown = !options.stream;
  }

  get gone(): boolean {
    return this.isGone;
  }

  onGone(handler: () => void): () => void {
    this.handlers.add(handler);
    return () => void this.handlers.delete(handler);
  }

  /** The event stream opened (again): a failed call before it was a moment's break. */
  streamOpened(): void {
    if (this.hasStream) this.streamDown = false;
  }

  /** The event stream broke; whether it comes back is for a call to find out. */
  streamBroke(): void {
    this.streamDown = true;
  }

  /** A call couldn't reach the program. Answers whether the program is now gone. */
  unreachable(): boolean {
    if (this.streamDown) this.declareGone();
    return this.isGone;
  }

  private declareGone(): void {
    if (this.isGone) return;
    this.isGone = true;
    for (const h of [...this.handlers]) {
      try {
        h();
      } catch (err) {
        queueMicrotask(() => {
          throw err;
        });
      }
    }
  }
}

export interface BrowserOptions {
  baseUrl: string;
  token: string;
  windowLabel?: string;
  native?: NativeInfo;
  fetchImpl?: typeof fetch;
  eventSourceImpl?: typeof EventSource;
  /** How long a call that couldn't connect waits to tell a moment's break from the page going or the program gone. */
  tellApartMs?: number;
}

/** The loopback bridge of `mavikord --serve`. */
export function browserTransport(options: BrowserOptions): Transport {
  const doFetch = options.fetchImpl ?? fetch.bind(globalThis);
  const hub = new EventHub();
  const base = options.baseUrl.replace(/\/+$/, "");
  let source: EventSource | null = null;
  const live = new Liveness();
  // Nothing of this page's program is left to hear from: the browser stops knocking.
  live.onGone(() => source?.close());
  const refusedToken = (r: Response) => r.status === 403;
  const post = (command: string, args: Record<string, unknown>) =>
    doFetch(`${base}/ipc/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        "X-Mavikord-Token": options.token,
        "X-Mavikord-Window": options.windowLabel ?? "main",
      },
      body: JSON.stringify(args ?? {}),
    });
  // When the stream breaks, one harmless call asks whether anything still answers, so the page
  // knows before the user's next edit.
  let probing = false;
  const probe = async () => {
    if (probing || live.gone) return;
    probing = true;
    try {
      const r = await post("plugin:app|version", {});
      if (refusedToken(r)) live.unreachable();
    } catch {
      live.unreachable();
    } finally {
      probing = false;
    }
  };

  const attach = (event: string) => {
    source?.addEventListener(event, (e) => {
      const data = (e as MessageEvent).data;
      let payload: unknown = null;
      if (typeof data === "string" && data !== "") {
        try {
          payload = JSON.parse(data);
        } catch {
          payload = data;
        }
      }
      hub.emit(event, payload);
    });
  };
  hub.onFirstListener = attach;

  const ensureSource = () => {
    if (source) return;
    const ES = options.eventSourceImpl ?? globalThis.EventSource;
    if (!ES) return;
    const label = encodeURIComponent(options.windowLabel ?? "main");
    source = new ES(`${base}/events?token=${encodeURIComponent(options.token)}&window=${label}`);
    source.addEventListener("open", () => live.streamOpened());
    source.addEventListener("error", () => {
      if (source?.readyState === ES.OPEN) return;
      live.streamBroke();
      void probe();
    });
    for (const name of hub.names()) attach(name);
  };

  return {
    kind: "browser",
    native: options.native ?? DEFAULT_NATIVE,
    get gone() {
      return live.gone;
    },
    onGone: (handler) => live.onGone(handler),
    async invoke(command, args) {
      // Nothing is handed on, so nothing is claimed done that the program never heard of.
      if (live.gone) {
        // A reload breaks the stream first: "gone" then may be only the page going.
        if (Date.now() - askedToLeaveAt < LEAVING_WAIT_MS) await momentToTellApart(0);
        if (leavingPage) throw new CommandFailure(LEFT_TEXT, PAGE_LEFT);
        throw GONE_TEXT;
      }
      let response: Response;
      try {
        response = await post(command, args);
      } catch (err) {
        // The banner can say at once that the program is gone; what this call is told waits a
        // moment. A page being left has its stream broken and its calls refused before it says
        // it goes, and a program that died takes its stream down a moment after the call was
        // refused: after that moment, with the stream up, only a break of the connection is left.
        const gone = live.unreachable();
        await momentToTellApart(options.tellApartMs ?? 500);
        const text = `${NOT_ANSWERING}${err instanceof Error ? err.message : String(err)}). Is it still running?`;
        if (leavingPage) throw new CommandFailure(text, PAGE_LEFT);
        if (gone || live.unreachable()) throw GONE_TEXT;
        throw new CommandFailure(text, NO_ANSWER);
      }
      if (refusedToken(response) && live.unreachable()) throw GONE_TEXT;
      const body = await response.text();
      let answer: unknown;
      try {
        answer = JSON.parse(body);
      } catch {
        throw body.trim() || `The answer to ${command} was empty (${response.status}).`;
      }
      return settle(command, answer);
    },
    listen(event, handler) {
      const off = hub.add(event, handler);
      ensureSource();
      return off;
    },
    assetUrl(path) {
      return `${base}/asset/${encodeURIComponent(options.token)}/${encodeURIComponent(path)}`;
    },
  };
}

interface WebkitHandler {
  postMessage(message: unknown): Promise<unknown> | void;
}

/** The desktop window: calls go to the "mavikord" script message handler and answer by reply. */
export function webkitTransport(handler: WebkitHandler, native: NativeInfo, assetBase: string): Transport {
  const hub = new EventHub();
  window.__mavikordEvent = (name, payload) => hub.emit(name, payload);
  // The window's page lives as long as the program's process; it loses the program only when
  // the window's message handler is taken away, and then no call gets anywhere again.
  const live = new Liveness({ stream: false });  // its events come by the handler
  return {
    kind: "webkit",
    native,
    get gone() {
      return live.gone;
    },
    onGone: (h) => live.onGone(h),
    async invoke(command, args) {
      if (live.gone) throw GONE_TEXT;
      if (!window.webkit?.messageHandlers?.mavikord) {
        live.unreachable();
        throw GONE_TEXT;
      }
      let answer: unknown;
      try {
        answer = await handler.postMessage({ cmd: command, args: args ?? {} });
        // The window answers with the text of the answer, so its keys keep their order.
        if (typeof answer === "string") answer = JSON.parse(answer);
      } catch (err) {
        throw err instanceof Error ? err.message : String(err);
      }
      return settle(command, answer);
    },
    listen(event, handler) {
      return hub.add(event, handler);
    },
    assetUrl(path) {
      return `${assetBase}${encodeURIComponent(path)}`;
    },
  };
}

/** For tests and for a page opened without a program behind it. */
export function detachedTransport(native: NativeInfo = DEFAULT_NATIVE): Transport & { hub: EventHub } {
  const hub = new EventHub();
  return {
    kind: "detached",
    native,
    hub,
    gone: false,
    onGone: () => () => {},
    invoke: async () => {
      throw "This window isn't connected to Mavikord.";
    },
    listen: (event, handler) => hub.add(event, handler),
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  };
}

let current: Transport = detachedTransport();

const TOKEN_KEY = "mavikord.token";

/** Picks the transport the page was loaded with. */
export function chooseTransport(): Transport {
  const env = window.__MAVIKORD__;
  const native = nativeFrom(env);
  const handler = window.webkit?.messageHandlers?.mavikord;
  if (handler) return webkitTransport(handler, native, env?.assetBase ?? "asset://localhost/");
  // The token travels in the address the program printed; keep it for reloads that drop it.
  let token = new URLSearchParams(window.location.search).get("token");
  try {
    if (token) sessionStorage.setItem(TOKEN_KEY, token);
    else token = sessionStorage.getItem(TOKEN_KEY);
  } catch {
    // storage refused: the address still carries it
  }
  if (token) {
    return browserTransport({ baseUrl: window.location.origin, token, windowLabel: env?.window, native });
  }
  return detachedTransport(native);
}

/** The token of the program's launch the page talks to through the bridge; "" in the window. */
export function launchToken(): string {
  try {
    return new URLSearchParams(window.location.search).get("token") ?? sessionStorage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

/** The native side's facts: window label and version (either may be missing). */
export function nativeEnv(): NativeEnv {
  return (typeof window !== "undefined" && window.__MAVIKORD__) || {};
}

export function useTransport(transport: Transport): void {
  current = transport;
}

export function transport(): Transport {
  return current;
}

export function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  return current.invoke(command, args);
}

export function listen(event: string, handler: EventHandler): () => void {
  return current.listen(event, handler);
}
