// End to end: a document among the user's files, opened through the browser bridge's asset
// protocol, runs no script that reaches a command. Its address carries the bridge token, and
// it is served from the bridge's own origin, so a script in it that ran could act as the page.
//   node e2e/asset-sandbox.e2e.mjs <path to mavikord>
// Exits 77 (skipped) when the program or Chromium is missing.
import { existsSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { check, finishRun, firstPage, launchChromium, openPage, serveProgram, startRun } from "./harness.mjs";

const run = startRun({ limitMs: 180_000, homePrefix: "mavikord-e2e-home-", what: "the run", shots: false });
const { program, home, profile } = run;

/** Starts `mavikord --serve --port 0` and answers the address it prints. */
async function serve() {
  const { origin, token } = await serveProgram(program, home, (c) => (run.child = c));
  return { origin, token };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits a while for `path` to appear; answers whether it did. */
async function appears(path, ms = 1500) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (existsSync(path)) return true;
  return existsSync(path);
}

// What a hostile document would do: take the token from its own address and call a command
// that leaves a mark on disk, and change its title so the test can see that it ran at all.
function hostileScript(marker) {
  return `
    document.title = "the script ran";
    const token = location.pathname.split("/")[2] || new URLSearchParams(location.search).get("token");
    fetch("/ipc/write_text_file", {
      method: "POST",
      headers: { "X-Mavikord-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ path: ${JSON.stringify(marker)}, contents: "a command ran" }),
    });`;
}

async function main() {
  const { origin, token } = await serve();
  const asset = (path) => `${origin}/asset/${token}/${encodeURIComponent(path)}`;
  const marker = join(home, "marker.txt");
  const documents = {
    "notes.html": `<!doctype html><title>asset</title><p>notes</p><script>${hostileScript(marker)}</script>`,
    "drawing.svg": `<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><title>asset</title>` +
      `<script>${hostileScript(marker).replace(/document\.title = [^;]+;/, "")}</script><rect width="10" height="10"/></svg>`,
    "feed.xml": `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>asset</title></head>` +
      `<body><script>${hostileScript(marker).replace(/</g, "&lt;")}</script></body></html>`,
  };
  for (const [name, text] of Object.entries(documents)) writeFileSync(join(home, name), text);
  writeFileSync(
    join(home, "pixel.png"),
    Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64"),
  );

  run.browser = await launchChromium(profile);
  const { page } = await firstPage(run.browser);

  // Opened on its own, each document shows but runs nothing.
  for (const name of Object.keys(documents)) {
    const answer = await openPage(page, asset(join(home, name)));
    check(answer.status() === 200, `${name} is served from the scope`);
    check(answer.headers()["content-security-policy"] === "sandbox", `${name} comes sandboxed`);
    check(!(await appears(marker)), `${name} opened on its own reached no command`);
    if (name.endsWith(".html")) check((await page.title()) === "asset", `${name}'s script did not run`);
  }

  // Framed inside the program's own page, the same document is no way in either.
  await openPage(page, `${origin}/?token=${token}`);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();
  const framed = await page.evaluate(async (src) => {
    const frame = document.createElement("iframe");
    frame.src = src;
    const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
    document.body.append(frame);
    await loaded;
    let reachable = false;
    try {
      reachable = frame.contentDocument !== null && frame.contentDocument.title === "the script ran";
    } catch {
      reachable = false;
    }
    return { reachable, sameOrigin: frame.contentDocument !== null };
  }, asset(join(home, "notes.html")));
  check(!(await appears(marker)), "notes.html framed in the page reached no command");
  check(!framed.reachable && !framed.sameOrigin, "the framed document has no origin of the page's");

  // Pictures are not documents: they still show.
  const width = await page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    return img.naturalWidth;
  }, asset(join(home, "pixel.png")));
  check(width === 1, "a picture from the scope still shows in the page");

  // The same script run by the page itself does reach the command: the marker would show.
  await page.evaluate(hostileScript(marker));
  check(await appears(marker, 5000), "the hostile script, run by the page itself, does reach the command");

  // A page from another loopback port can't frame the program's page to have the user click
  // through it: the browser shows no page in the frame.
  const foreign = createServer((_, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(`<!doctype html><title>foreign</title><iframe src="${origin}/?token=${token}"></iframe>`);
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  try {
    await openPage(page, `http://127.0.0.1:${foreign.address().port}/`);
    const frame = page.frames().find((f) => f !== page.mainFrame());
    check(frame !== undefined, "the foreign page has its frame");
    const shown = await frame
      .getByRole("navigation", { name: "Mavikord" })
      .waitFor({ timeout: 5000 })
      .then(() => true, () => false);
    check(!shown, "the program's page shows in no other page's frame");
  } finally {
    foreign.close();
  }
}

finishRun(run, main);
