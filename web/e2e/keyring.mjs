// A run whose program talks to its own unlocked gnome-keyring on a private session bus, so a
// test's secrets never reach the desktop's keyring. Skips the test (77) when the tools are missing.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { SLOW_MS, skip, startRun } from "./harness.mjs";

/**
 * `startRun` with a bus and keyring that are stopped at clean-up; `privateKeyring()` starts them
 * and answers the bus address. Processes a test starts itself can join `pids` to be stopped
 * with them; `beforeCleanUp` runs after that.
 */
export function startKeyringRun({ limitMs, homePrefix, what, beforeCleanUp }) {
  const has = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
  if (!has("dbus-daemon") || !has("gnome-keyring-daemon") || !has("dbus-send")) skip("dbus-daemon, dbus-send or gnome-keyring-daemon is not installed");

  const busDir = mkdtempSync(join(tmpdir(), "mavikord-e2e-bus-"));
  const pids = [];
  const run = startRun({
    limitMs, homePrefix, what,
    beforeCleanUp: async () => {
      for (const pid of pids) try { process.kill(pid, "SIGTERM"); } catch { /* already gone */ }
      await beforeCleanUp?.();
      rmSync(busDir, { recursive: true, force: true });
    },
  });
  const { home } = run;

  /** A session bus that starts nothing by itself, and an unlocked keyring on it. */
  async function privateKeyring() {
    const config = join(busDir, "bus.conf");
    writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
   "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
  <busconfig><type>session</type><listen>unix:tmpdir=${busDir}</listen><auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
  </busconfig>`);
    const [address, pid] = execFileSync("dbus-daemon", [`--config-file=${config}`, "--fork", "--print-address=1", "--print-pid=1"],
      { encoding: "utf8" }).trim().split("\n");
    pids.push(Number(pid));
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home };
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
    keyring.stdin.end("throwaway-test-keyring");
    pids.push(keyring.pid);
    const ask = (args) => spawnSync("dbus-send", ["--session", "--print-reply", ...args], { env, encoding: "utf8" }).stdout ?? "";
    // A keyring on a loaded machine takes far longer than the second a quiet one needs.
    for (const end = Date.now() + SLOW_MS; Date.now() < end; ) {
      const alias = ask(["--dest=org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default"]);
      if (/object path "\/org\/freedesktop\/secrets\/collection\//.test(alias)) return address;
      await new Promise((r) => setTimeout(r, 100));
    }
    skip("gnome-keyring-daemon didn't open a login keyring on the private bus");
  }
  return { run, privateKeyring, pids };
}
