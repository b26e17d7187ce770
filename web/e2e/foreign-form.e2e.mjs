// End to end: a page of another local web server, open in the same browser as the program's
// tab, posts a hidden form to the browser bridge whose body is the start of a request of its own.
// The browser keeps one pool of connections to 127.0.0.1 for every page of that site, whatever
// the port, so the tab's next call may go out on the very connection the form used: it must be
// answered as itself, and the form's request must run nothing.
//   node e2e/foreign-form.e2e.mjs <path to mavikord>
// Exits 77 (skipped) when the program or Chromium is missing.
import { createServer } from "node:http";
import { check, finishRun, firstPage, launchChromium, openPage, serveProgram, startRun } from "./harness.mjs";

const run = startRun({ limitMs: 180_000, homePrefix: "mavikord-e2e-home-", what: "the run", shots: false });
const { program, home, profile } = run;

const ROUNDS = 5;

/** A page whose form, sent as text, makes a body that reads as a request for the program's name. */
function formPage(origin) {
  const smuggled = "POST /ipc/plugin%3Aapp%7Cname HTTP/1.1&#13;&#10;X-Pad: a";
  return `<!doctype html><title>foreign</title>
    <form method="POST" action="${origin}/ipc/take_opened_files" enctype="text/plain">
      <input type="hidden" name="${smuggled}" value="b">
    </form>`;
}

async function main() {
  const { origin, token } = await serveProgram(program, home, (c) => (run.child = c));
  run.browser = await launchChromium(profile);
  const { page } = await firstPage(run.browser);
  await openPage(page, `${origin}/?token=${token}`);
  await page.getByRole("navigation", { name: "Mavikord" }).waitFor();

  const foreign = createServer((_, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end(formPage(origin));
  });
  await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));
  const other = await run.browser.newPage();
  try {
    const answers = [];
    for (let round = 0; round < ROUNDS; round++) {
      await openPage(other, `http://127.0.0.1:${foreign.address().port}/`);
      const [answer] = await Promise.all([
        other.waitForNavigation({ url: (u) => u.href.startsWith(`${origin}/ipc/`) }),
        other.evaluate(() => document.forms[0].submit()),
      ]);
      check(answer?.status() === 403, `round ${round + 1}: the foreign form is refused`);
      // The tab's next calls, as its own transport makes them.
      answers.push(
        await page.evaluate(async (t) => {
          const r = await fetch("/ipc/plugin%3Aapp%7Cversion", {
            method: "POST",
            headers: { "Content-Type": "application/json", "X-Mavikord-Token": t, "X-Mavikord-Window": "main" },
            body: "{}",
          });
          return r.text();
        }, token),
      );
    }
    check(answers.every((a) => a === '{"ok":"0.9.1"}'), `the tab's calls are answered as themselves: ${answers.join(" ")}`);
    check(run.child.exitCode === null, "the program runs on");
  } finally {
    foreign.close();
  }
}

finishRun(run, main);
