// The README's list of what leaves this computer against the program: every outside address
// built into the native code and every address setting must be in it, so a service added
// without telling the user fails here.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const ROOT = join(__dirname, "..", "..", "..", "..");

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(cpp|h)$/.test(name)) out.push(path);
  }
  return out;
}

function section(): string {
  const readme = readFileSync(join(ROOT, "README.md"), "utf8");
  const start = readme.indexOf("## What leaves this computer");
  expect(start).toBeGreaterThan(0);
  const end = readme.indexOf("\n## ", start + 4);
  return readme.slice(start, end < 0 ? undefined : end);
}

describe("what leaves this computer", () => {
  it("lists every built-in outside address and every address setting of the program", () => {
    const text = sources(join(ROOT, "src")).map((f) => readFileSync(f, "utf8")).join("\n");
    const hosts = new Set([...text.matchAll(/"https:\/\/([a-z0-9.-]+)/g)].map((m) => m[1]).filter((h) => !/(^|\.)example\.(org|com)$/.test(h)));
    const settings = new Set([
      ...[...text.matchAll(/MAVIKORD_URL_([A-Z0-9_]+)/g)].map((m) => m[1]),
      ...[...text.matchAll(/service_url\("([A-Z0-9_]+)"/g)].map((m) => m[1]),
    ]);
    expect(hosts.size).toBeGreaterThan(8);
    expect(settings.size).toBeGreaterThan(8);
    const listed = section();
    for (const host of hosts) expect(listed, host).toContain(`https://${host}`);
    for (const name of settings) expect(listed, name).toContain(`MAVIKORD_URL_${name}`);
  });
});
