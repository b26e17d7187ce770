// What every end-to-end run shares: skipping, checks, starting the real program's browser
// bridge, Debian's Chromium with a fresh profile, and checking an offload's copies on disk.
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const SKIP = 77;
export const CHROMIUM = "/usr/bin/chromium";

export function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(SKIP);
}

export function check(ok, what) {
  if (!ok) throw new Error(what);
  console.log(`ok - ${what}`);
}

/**
 * Starts `mavikord --serve --port 0` with `home` as its home folder and answers
 * {url, origin, token} from the address it prints. `onChild` gets the child at once, so a
 * caller can end it even when it never becomes ready.
 */
export function serveProgram(program, home, onChild) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ["--serve", "--port", "0"], {
      stdio: ["ignore", "pipe", "pipe"],
      env: {
        PATH: process.env.PATH,
        HOME: home,
        XDG_DATA_HOME: join(home, ".local/share"),
        XDG_CACHE_HOME: join(home, ".cache"),
        XDG_CONFIG_HOME: join(home, ".config"),
        LANG: "C.UTF-8",
      },
    });
    onChild?.(child);
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`no ready line within 15 s; output: ${out}${err}`)), 15_000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Mavikord is serving at ((http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+))/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], origin: m[2], token: m[3] });
      }
    });
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(Object.assign(new Error(`the program ended (${code}) before it was ready: ${err.trim()}`), { code, err }));
    });
  });
}

/** Headless Chromium on a fresh profile, with everything that would reach beyond loopback off. */
export function launchChromium(profile, viewport) {
  return chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    ...(viewport ? { viewport } : {}),
  });
}

export function listAll(dir, base = dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    return e.isDirectory() ? listAll(p, base) : [p.slice(base.length + 1)];
  });
}

/** Every card file byte for byte on each drive's roll, with its ASC MHL records and reports. */
export function checkCopies(card, files, rollName, drives) {
  for (const drive of drives) {
    const roll = join(drive, rollName);
    for (const [rel, size] of Object.entries(files)) {
      const copy = join(roll, rel);
      if (!existsSync(copy) || statSync(copy).size !== size) throw new Error(`${copy} is missing or of the wrong size`);
      if (!readFileSync(copy).equals(readFileSync(join(card, rel)))) throw new Error(`${copy} differs from the card`);
    }
    check(true, `every file is on ${drive}, byte for byte`);
    const all = listAll(roll);
    check(all.some((p) => /^ascmhl\/.*\.mhl$/.test(p)) && all.includes("ascmhl/ascmhl_chain.xml"), `${drive} holds the ASC MHL manifest and chain`);
    check(!all.some((p) => p.endsWith(".mavikord-part")), `${drive} holds no part files`);
    const reports = all.filter((p) => p.startsWith("Mavikord Offload/"));
    check(["json", "html", "csv"].every((ext) => reports.some((p) => new RegExp(`offload-.*\\.${ext}$`).test(p))),
      `${drive} holds the outcome record and the reports (${reports.join(", ")})`);
  }
}
