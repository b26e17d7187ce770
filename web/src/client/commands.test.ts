import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { commandClient } from "./commands";
import { detachedTransport, useTransport, type Transport } from "./transport";

// The program's own table is the reference: every page method must send exactly its keys, in
// its order, each from the positional argument of the same place.
const tablePath = fileURLToPath(new URL("../../../src/app/command_table.cpp", import.meta.url));
const rows = [
  ...readFileSync(tablePath, "utf8").matchAll(
    /\{"([a-z0-9_]+)", "([a-z_]+)", Runs::(?:sync|task), \{([^}]*)\}, (?:true|false)\}/g,
  ),
].map((m) => ({ name: m[1], owner: m[2], keys: [...m[3].matchAll(/"(\w+)"/g)].map((k) => k[1]) }));

const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

function recording(): { calls: { command: string; args: Record<string, unknown> }[]; transport: Transport } {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const t = detachedTransport();
  return {
    calls,
    transport: { ...t, invoke: async (command, args) => (calls.push({ command, args }), null) },
  };
}

afterEach(() => useTransport(detachedTransport()));

describe("commandClient", () => {
  it("knows the whole command table", () => {
    expect(rows).toHaveLength(146);
  });

  // The conservation commands have no screen, so the page carries no method for them.
  const pageRows = rows.filter((r) => r.owner !== "conservation");

  it("has one method per page command and nothing else", () => {
    expect(pageRows).toHaveLength(131);
    expect(Object.keys(commandClient).sort()).toEqual(pageRows.map((r) => camel(r.name)).sort());
  });

  it.each(pageRows.map((r) => [r.name, r] as const))("%s sends its keys in table order", async (_n, row) => {
    const rec = recording();
    useTransport(rec.transport);
    const method = (commandClient as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[
      camel(row.name)
    ];
    if (row.name === "tag_image") {
      // Built whole by the caller: extra keys stay out and the order is the table's, whatever
      // order the caller wrote them in.
      const request: Record<string, unknown> = { extra: 1 };
      for (const key of [...row.keys].reverse()) request[key] = `v-${key}`;
      await method(request);
    } else {
      await method(...row.keys.map((k) => `v-${k}`));
    }
    expect(rec.calls).toHaveLength(1);
    expect(rec.calls[0].command).toBe(row.name);
    expect(Object.keys(rec.calls[0].args)).toEqual(row.keys);
    for (const key of row.keys) expect(rec.calls[0].args[key]).toBe(`v-${key}`);
  });

  it("fills the documented defaults", async () => {
    const rec = recording();
    useTransport(rec.transport);
    await commandClient.scanRaws(["/a"]);
    await commandClient.readPhoto("/a.cr3");
    await commandClient.writeTags([], true);
    await commandClient.visionClassify([], 0.3);
    expect(rec.calls.map((c) => c.args)).toEqual([
      { folders: ["/a"], sidecars: false },
      { path: "/a.cr3", sidecars: false },
      { items: [], keepExisting: true, sidecars: false },
      { jobs: [], min: 0.3, words: [] },
    ]);
  });
});

describe("command answers", () => {
  // Every command the program binds today has its answer typed; the rest stay `unknown` until
  // their area lands. Nothing answers `any`.
  const source = readFileSync(fileURLToPath(new URL("./commands.ts", import.meta.url)), "utf8");
  const srcDir = fileURLToPath(new URL("../../../src/", import.meta.url));
  const bound = new Set<string>();
  for (const file of readdirSync(srcDir, { recursive: true }) as string[]) {
    if (!file.endsWith(".cpp") || file.endsWith("command_table.cpp")) continue;
    const text = readFileSync(`${srcDir}${file}`, "utf8");
    for (const m of text.matchAll(/\b(?:bind|on)(?:<[^>]*>)?\(\s*"([a-z0-9_]+)"/g)) bound.add(m[1]);
  }

  it("finds the program's bound commands", () => expect(bound.size).toBeGreaterThanOrEqual(20));

  it("types the answer of every bound command and uses no any", () => {
    expect(source).not.toMatch(/\bany\b/);
    const onPage = (name: string) => rows.some((r) => r.name === name && r.owner !== "conservation");
    const untyped = [...bound].filter((name) => onPage(name) && !new RegExp(`call<[^\\n]+>\\("${name}"`).test(source));
    expect(untyped).toEqual([]);
  });
});
