import { describe, expect, it } from "vitest";
import { browserTransport, EventHub, nativeFrom, settle } from "./transport";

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
    const t = browserTransport({ baseUrl: "http://h", token: "t", fetchImpl: impl });
    await expect(t.invoke("cmd", {})).rejects.toMatch(/^Mavikord isn't answering \(Failed to fetch\)/);
  });

  it("serves assets under the token", () => {
    const t = browserTransport({ baseUrl: "http://h", token: "t0", fetchImpl: fetch });
    expect(t.assetUrl("/home/u/a b.jpg")).toBe("http://h/asset/t0/%2Fhome%2Fu%2Fa%20b.jpg");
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
