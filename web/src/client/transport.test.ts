// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { CommandFailure, errorText, failureKind } from "./errors";
import { browserTransport, EventHub, GONE_TEXT, Liveness, nativeFrom, settle, unansweredKind, webkitTransport } from "./transport";

function fakeFetch(reply: (url: string, init: RequestInit) => { status?: number; body: string }) {
  const seen: { url: string; init: RequestInit }[] = [];
  const impl = (async (url: string, init: RequestInit) => {
    seen.push({ url, init });
    const r = reply(url, init);
    return new Response(r.body, { status: r.status ?? 200 });
  }) as unknown as typeof fetch;
  return { impl, seen };
}

describe("browser bridge", () => {
  it("posts the arguments with the token and resolves with ok", async () => {
    const f = fakeFetch(() => ({ body: '{"ok":{"version":"12.76"}}' }));
    const t = browserTransport({ baseUrl: "http://127.0.0.1:5/", token: "abc", fetchImpl: f.impl });
    await expect(t.invoke("plugin:dialog|open", { title: "x" })).resolves.toEqual({ version: "12.76" });
    expect(f.seen[0].url).toBe("http://127.0.0.1:5/ipc/plugin%3Adialog%7Copen");
    const headers = f.seen[0].init.headers as Record<string, string>;
    expect(headers["X-Mavikord-Token"]).toBe("abc");
    expect(f.seen[0].init.body).toBe('{"title":"x"}');
  });

  it.each([
    ['{"error":"Not a full file path: x"}', 200, "Not a full file path: x"],
    ['{"error":"bad token"}', 403, "bad token"],
    ["Bad Gateway", 502, "Bad Gateway"],
    ['{"other":1}', 200, "The answer to cmd was not understood."],
  ])("rejects %s with the sentence", async (body, status, sentence) => {
    const f = fakeFetch(() => ({ body, status }));
    const t = browserTransport({ baseUrl: "http://h", token: "t", fetchImpl: f.impl });
    await expect(t.invoke("cmd", {})).rejects.toBe(sentence);
  });

  it("says so when the program is gone", async () => {
    const impl = (async () => {
      throw new TypeError("Failed to fetch");
    }) as unknown as typeof fetch;
    const t = browserTransport({ baseUrl: "http://h", token: "t", fetchImpl: impl, tellApartMs: 1 });
    await expect(t.invoke("cmd", {})).rejects.toThrow(/^Mavikord isn't answering \(Failed to fetch\)/);
  });

  it("serves assets under the token", () => {
    const t = browserTransport({ baseUrl: "http://h", token: "t0", fetchImpl: fetch });
    expect(t.assetUrl("/home/u/a b.jpg")).toBe("http://h/asset/t0/%2Fhome%2Fu%2Fa%20b.jpg");
  });
});

// An event stream the test opens and breaks; readyState as a browser's EventSource keeps it.
class FakeSource extends EventTarget {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 2;
  static made: FakeSource[] = [];
  readyState = FakeSource.CONNECTING;
  constructor(readonly url: string) {
    super();
    FakeSource.made.push(this);
  }
  opened(): void {
    this.readyState = FakeSource.OPEN;
    this.dispatchEvent(new Event("open"));
  }
  broke(state = FakeSource.CONNECTING): void {
    this.readyState = state;
    this.dispatchEvent(new Event("error"));
  }
  closed = false;
  close(): void {
    this.closed = true;
    this.readyState = FakeSource.CLOSED;
  }
}

/** The program behind the bridge as the test sets it: answering, refusing connections, slow, or another launch. */
function program() {
  const p = {
    mode: "up" as "up" | "down" | "slow" | "relaunched",
    calls: [] as string[],
    /** What happens around the page as a call is refused. */
    refusing: () => {},
    fetch: (async (url: string) => {
      p.calls.push(decodeURIComponent(url.replace(/^.*\/ipc\//, "")));
      if (p.mode === "down") {
        p.refusing();
        throw new TypeError("Failed to fetch");
      }
      if (p.mode === "slow") return new Promise<Response>(() => {});
      if (p.mode === "relaunched") return new Response('{"error":"The bridge token is missing or wrong."}', { status: 403 });
      return new Response('{"ok":null}');
    }) as unknown as typeof fetch,
  };
  return p;
}

function connect(p: ReturnType<typeof program>) {
  FakeSource.made = [];
  const t = browserTransport({ baseUrl: "http://h", token: "t", fetchImpl: p.fetch, eventSourceImpl: FakeSource as unknown as typeof EventSource, tellApartMs: 5 });
  let goneCalls = 0;
  t.onGone(() => goneCalls++);
  t.listen("scan-progress", () => {});
  const stream = FakeSource.made[0];
  stream.opened();
  return { t, stream, goneCalls: () => goneCalls };
}

const settled = () => new Promise((r) => setTimeout(r, 0));

describe("knowing the program is gone", () => {
  it("is gone once the stream broke and a call can't connect, and then hands nothing on", async () => {
    const p = program();
    const { t, stream, goneCalls } = connect(p);
    p.mode = "down";
    // The stream still looks open: one failed call is no proof yet.
    await expect(t.invoke("save_app_file", {})).rejects.toThrow(/^Mavikord isn't answering/);
    expect(t.gone).toBe(false);
    stream.broke();
    await settled();
    expect(p.calls.at(-1)).toBe("plugin:app|version"); // the stream's break is checked at once
    expect(t.gone).toBe(true);
    expect(goneCalls()).toBe(1);
    expect(stream.closed).toBe(true);
    const before = p.calls.length;
    p.mode = "up"; // even a program answering on that port again is not this page's any more
    await expect(t.invoke("write_text_file", { path: "/j/job.json" })).rejects.toBe(GONE_TEXT);
    expect(p.calls.length).toBe(before);
    stream.broke();
    await settled();
    expect(goneCalls()).toBe(1);
  });

  it.each([
    ["the stream reconnects", "up"],
    ["an answer is slow", "slow"],
  ] as const)("is not gone when %s", async (_, mode) => {
    const p = program();
    const { t, stream, goneCalls } = connect(p);
    p.mode = mode;
    stream.broke();
    await settled();
    stream.opened();
    p.mode = "down";
    await expect(t.invoke("cmd", {})).rejects.toThrow(/^Mavikord isn't answering/);
    expect(t.gone).toBe(false);
    expect(goneCalls()).toBe(0);
  });

  it("is gone when the stream gave up and the bridge there no longer knows the page's token", async () => {
    const p = program();
    const { t, stream } = connect(p);
    p.mode = "relaunched";
    stream.broke(FakeSource.CLOSED);
    await settled();
    expect(t.gone).toBe(true);
  });

  it("is gone at the first call that can't connect while the stream is down", async () => {
    const p = program();
    const { t, stream } = connect(p);
    p.mode = "slow"; // the stream's own check hangs
    stream.broke();
    p.mode = "down";
    await expect(t.invoke("write_text_file", {})).rejects.toBe(GONE_TEXT);
    expect(t.gone).toBe(true);
  });
});

describe("a call that got no answer", () => {
  type Around = "nothing" | "page goes" | "reload" | "stream breaks" | "stream was down";
  // The kind the run and the other callers go by, whatever the sentence says: only a break
  // while the program is still there is worth carrying on after.
  it.each<[string, Around, string | null, boolean]>([
    ["a break while the stream stays up", "nothing", "no-answer", false],
    ["the page going, which refuses its calls a moment before it says so", "page goes", "page-left", false],
    ["a reload, which breaks the stream and refuses the calls well before the page says it goes", "reload", "page-left", true],
    ["the program killed: its stream breaks a moment after the call was refused", "stream breaks", "gone", true],
    ["a call made once the stream broke", "stream was down", "gone", true],
  ])("%s", async (_, around, kind, gone) => {
    const p = program();
    const { t, stream } = connect(p);
    p.mode = "down";
    if (around === "stream was down") {
      p.mode = "slow";
      stream.broke();
      p.mode = "down";
    }
    if (around === "reload") {
      window.dispatchEvent(new Event("beforeunload"));
      p.mode = "slow";
      stream.broke();
      p.mode = "down";
      setTimeout(() => window.dispatchEvent(new Event("pagehide")), 50);
    }
    p.refusing = () => {
      if (around === "page goes") setTimeout(() => window.dispatchEvent(new Event("pagehide")), 1);
      if (around === "stream breaks") setTimeout(() => { p.mode = "slow"; stream.broke(); }, 1);
    };
    try {
      const failure = await t.invoke("tag_image", {}).then(() => null, (e: unknown) => e);
      expect(unansweredKind(failure)).toBe(kind);
      expect(t.gone).toBe(gone);
      if (kind !== "gone") expect(errorText(failure)).toBe("Mavikord isn't answering (Failed to fetch). Is it still running?");
    } finally {
      window.dispatchEvent(new PageTransitionEvent("pageshow", { persisted: true }));
    }
  });

  it("is none of those for the command's own refusal", () => {
    expect(unansweredKind(catchOf(() => settle("tag_image", { error: "Google refused the Gemini key.", kind: "key" })))).toBeNull();
    // The sentence alone names no kind, however it begins.
    expect(unansweredKind("Mavikord isn't answering (Failed to fetch). Is it still running?")).toBeNull();
  });
});

const catchOf = (f: () => unknown): unknown => {
  try {
    f();
  } catch (e) {
    return e;
  }
  return null;
};

describe("liveness", () => {
  type Step = "opened" | "broke" | "unreachable";
  // What each built liveness says after the steps: a page with a stream of its own is gone only
  // when a call fails while that stream is down; one without is gone at the first failed call,
  // whatever it is told of a stream.
  it.each<[string, boolean, Step[], boolean]>([
    ["a failed call while the stream is up", true, ["unreachable"], false],
    ["a failed call once the stream broke", true, ["broke", "unreachable"], true],
    ["a failed call after the stream came back", true, ["broke", "opened", "unreachable"], false],
    ["no stream, a failed call", false, ["unreachable"], true],
    ["no stream, told of one opening", false, ["opened", "unreachable"], true],
    ["no stream, no failed call", false, ["opened"], false],
  ])("%s", (_, stream, steps, gone) => {
    const live = new Liveness({ stream });
    let told = 0;
    live.onGone(() => told++);
    for (const s of steps) {
      if (s === "opened") live.streamOpened();
      else if (s === "broke") live.streamBroke();
      else live.unreachable();
    }
    expect(live.gone).toBe(gone);
    expect(told).toBe(gone ? 1 : 0);
  });
});

describe("the window's program", () => {
  it("is gone once the window's message handler is taken away, not for a command's own failure", async () => {
    const handler = { postMessage: async (m: unknown) => ((m as { cmd: string }).cmd === "bad" ? '{"error":"No."}' : '{"ok":1}') };
    const w = globalThis as unknown as { window?: unknown; webkit?: unknown };
    const hadWindow = "window" in w;
    if (!hadWindow) w.window = globalThis;
    w.webkit = { messageHandlers: { mavikord: handler } };
    try {
      const t = webkitTransport(handler, { platform: "linux", separator: "/" }, "asset://localhost/");
      let gone = 0;
      t.onGone(() => gone++);
      await expect(t.invoke("bad", {})).rejects.toBe("No.");
      await expect(t.invoke("good", {})).resolves.toBe(1);
      expect(t.gone).toBe(false);
      w.webkit = { messageHandlers: {} };
      await expect(t.invoke("good", {})).rejects.toBe(GONE_TEXT);
      expect(t.gone).toBe(true);
      expect(gone).toBe(1);
    } finally {
      delete w.webkit;
      if (!hadWindow) delete w.window;
    }
  });
});

describe("native facts and events", () => {
  it.each([
    [undefined, { platform: "linux", separator: "/" }],
    [{ platform: "linux", sep: "/" }, { platform: "linux", separator: "/" }],
    [{ platform: "windows" }, { platform: "windows", separator: "\\" }],
    [{ platform: "beos", sep: "\\" }, { platform: "linux", separator: "\\" }],
  ])("%j gives %j", (env, native) => expect(nativeFrom(env)).toEqual(native));

  it("settles null results", () => expect(settle("x", { ok: null })).toBeNull());

  it("rejects with the sentence, or with its kind beside it when the answer names one", () => {
    expect(() => settle("x", { error: "No." })).toThrow("No.");
    try {
      settle("x", { error: "No.", kind: "" });
    } catch (e) {
      expect(e).toBe("No.");
    }
    try {
      settle("x", { error: "Worded any way at all.", kind: "dailyLimit" });
      expect.unreachable();
    } catch (e) {
      expect(e).toBeInstanceOf(CommandFailure);
      expect(failureKind(e)).toBe("dailyLimit");
      expect(errorText(e)).toBe("Worded any way at all.");
    }
    expect(failureKind("No.")).toBe("");
  });

  it("delivers to every listener until it is removed", () => {
    const hub = new EventHub();
    const got: unknown[] = [];
    const off = hub.add("scan-progress", (p) => got.push(p));
    hub.add("scan-progress", (p) => got.push(["second", p]));
    hub.emit("scan-progress", 1);
    off();
    hub.emit("scan-progress", 2);
    expect(got).toEqual([1, ["second", 1], ["second", 2]]);
  });
});
