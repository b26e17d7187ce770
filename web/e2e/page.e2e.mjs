// End to end: the real program's browser bridge driven in Debian's Chromium.
//   node e2e/page.e2e.mjs <path to mavikord> <folder for screenshots>
// Exits 77 (skipped) when the program or Chromium is missing or the program has no --serve.
import { createServer } from "node:http";
import { join } from "node:path";
import { check, finishRun, TEST_BUILD, firstPage, launchChromium, openPage, reloadPage, serveOrSkip, startRun, waitFor } from "./harness.mjs";

// The update server as the program sees it in a test build: it records what is asked of it.
const updateAsks = [];
const updates = createServer((req, res) => {
  updateAsks.push(req.url);
  res.writeHead(200, { "Content-Type": "application/json" });
  res.end(JSON.stringify({ version: "0.0.1", url: "https://127.0.0.1/x", signature: "s" }));
});
const run = startRun({
  limitMs: 180_000, homePrefix: "mavikord-e2e-home-", what: "the end-to-end run",
  beforeCleanUp: () => new Promise((r) => { updates.closeAllConnections?.(); updates.close(() => r()); }),
});
const { program, shotsDir, home, profile } = run;


let sentence = "";

async function main() {
  await new Promise((r) => updates.listen(0, "127.0.0.1", r));
  const { url } = await serveOrSkip(run, { MAVIKORD_URL_UPDATE: `http://127.0.0.1:${updates.address().port}/latest.json` });
  run.browser = await launchChromium(profile, { width: 1320, height: 860 });
  const { page, pageErrors } = await firstPage(run.browser);
  // Nothing may leave the loopback address: no fonts, scripts or anything else from elsewhere.
  const foreign = [];
  page.on("request", (r) => {
    if (!r.url().startsWith("http://127.0.0.1:") && !r.url().startsWith("data:")) foreign.push(r.url());
  });
  const shot = (name) => page.screenshot({ path: join(shotsDir, `${name}.png`) });

  await openPage(page, url);  // the first load starts the browser's processes: slow on a busy machine
  const rail = page.getByRole("navigation", { name: "Mavikord" });
  await rail.waitFor();
  check(true, "the page mounts");
  const steps = await rail.locator(".steps .name").allTextContents();
  check(
    JSON.stringify(steps) === JSON.stringify(["Files & track", "Camera clocks", "Check the map", "Save positions",
      "Credits & places", "Previews", "Keywords & captions", "Save keywords", "Deliver stills"]),
    `the rail shows the nine steps (${steps.join(", ")})`,
  );
  await page.waitForFunction(() => !document.querySelector(".rail-foot")?.textContent?.includes("Starting ExifTool"));
  await shot("start");

  // A second window can't be opened from a browser tab: the page says so, and nothing opens.
  const pagesBefore = run.browser.pages().length;
  await page.getByRole("button", { name: "New window", exact: true }).click();
  await page.getByText("Couldn't open another window: A second window isn't available in the browser.").first().waitFor();
  check(run.browser.pages().length === pagesBefore, "New window says a second window isn't available in the browser");

  // The palette: open, search, run an entry.
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.waitFor();
  await shot("palette");
  await page.keyboard.type("features");
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { name: "Everything Mavikord can do" }).waitFor();
  check((await palette.count()) === 0, "Ctrl+K opens the palette and Enter runs the entry");
  await shot("features");

  // Twenty identical failures that nothing caught give one notice with the program's sentence.
  sentence = await page.evaluate(async () => {
    const token = new URLSearchParams(location.search).get("token");
    const call = () =>
      fetch("/ipc/read_text_file", {
        method: "POST",
        headers: { "X-Mavikord-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify({ path: "not/a/full/path.txt" }),
      }).then((r) => r.json());
    const first = await call();
    for (let i = 0; i < 20; i++) {
      void call().then((a) => {
        if (a.error) throw a.error;
      });
    }
    return first.error;
  });
  check(typeof sentence === "string" && sentence.length > 0, `the failing command answers a sentence ("${sentence}")`);
  const failureToast = page.locator(".toast.failure");
  await failureToast.waitFor();
  await page.waitForTimeout(500);
  check((await failureToast.count()) === 1, "one failure notice");
  check((await failureToast.textContent()).includes(sentence), "the notice carries the sentence");
  await page.getByRole("button", { name: "Activity log" }).click();
  const lines = await page.locator(".log li").allTextContents();
  check(lines.filter((l) => l.includes(`Something went wrong: ${sentence}`)).length === 1, "one activity-log line for twenty failures");
  await shot("activity-log");
  await page.getByRole("button", { name: "Report it…" }).click();
  await page.getByRole("dialog", { name: "Report a problem" }).waitFor();
  const report = await page.locator(".dialog .preview").textContent();
  check(report.includes(`What went wrong:\n${sentence}`), "the problem report holds the failure");
  await shot("problem-report");
  await page.keyboard.press("Escape");

  // Every area the rail offers, each with its screenshot.
  for (const [button, name] of [["Offload", "offload"], ["Briefing packs", "briefing-packs"], ["Find in all jobs", "find"]]) {
    await rail.getByRole("button", { name: button, exact: false }).first().click();
    await page.locator(".overlay").waitFor();
    await shot(name);
    await page.keyboard.press("Escape");
    await page.locator(".overlay").waitFor({ state: "detached" });
  }
  await rail.getByRole("button", { name: /Gemini key/ }).click();
  await shot("settings");
  await rail.getByRole("button", { name: "Camera clocks" }).click();
  await page.getByText(/^Step 2 of 9/).waitFor();
  await shot("step");
  await rail.getByRole("button", { name: "Acknowledgements" }).click();
  await shot("acknowledgements");
  await page.keyboard.press("Escape");

  // Saved preferences survive a reload: the tips switch (local storage) and prefs.json (an app
  // file written through the program).
  await rail.getByRole("button", { name: "Hints and tips: on" }).click();
  await page.evaluate(async () => {
    const token = new URLSearchParams(location.search).get("token");
    const r = await fetch("/ipc/save_app_file", {
      method: "POST",
      headers: { "X-Mavikord-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ name: "prefs.json", contents: JSON.stringify({ start: "essentials" }) }),
    }).then((x) => x.json());
    if (r.error) throw new Error(r.error);
  });
  await reloadPage(page);
  await rail.waitFor();
  check((await rail.getByRole("button", { name: "Hints and tips: off" }).count()) === 1, "the tips switch survives a reload");
  await rail.getByRole("button", { name: /^Features/ }).click();
  const watchBadge = await page.locator("#card-watch .badge").textContent();
  const pickBadge = await page.locator("#card-pick .badge").textContent();
  check(watchBadge === "Off" && pickBadge === "Shown", `prefs.json is read after a reload (watch ${watchBadge}, pick ${pickBadge})`);

  check(foreign.length === 0, `nothing was fetched from elsewhere${foreign.length ? `: ${foreign.join(", ")}` : ""}`);
  // The check at start, as the README says: the configured release list, and only that.
  if (TEST_BUILD) {
    await waitFor(() => updateAsks.length > 0, "the update check at start");
    check(updateAsks.every((u) => u === "/latest.json"), `the update check asks for the release list only (${updateAsks.join(", ")})`);
  } else {
    console.log("skip - the update check at start: a release build never reads MAVIKORD_URL_UPDATE");
  }
  // The twenty rejections above were thrown on purpose; anything else is a fault of the page.
  const unexpected = pageErrors.filter((e) => !e.includes(sentence));
  check(unexpected.length === 0, `no other page errors${unexpected.length ? `: ${unexpected.join("; ")}` : ""}`);
}

finishRun(run, main, `screenshots in ${shotsDir}`);
