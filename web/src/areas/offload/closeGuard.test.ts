// @vitest-environment jsdom
import { expect, it } from "vitest";
import { detachedTransport, useTransport, type EventHub } from "../../client/transport";
import { installCloseGuard } from "./closeGuard";

const tick = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

it("asks before the window closes while cards are copied, and only then", async () => {
  const base = detachedTransport();
  const calls: [string, unknown][] = [];
  useTransport({
    ...base,
    invoke: async (command, args) => {
      calls.push([command, args]);
      return command === "plugin:dialog|message" ? true : null;
    },
  });
  const hub = base.hub as EventHub;
  installCloseGuard();
  await tick();
  expect(window.__mavikordCloseRequested!()).toBe(false);
  hub.emit("offload-queue", { entries: [], running: true, pauseAfter: false });
  expect(window.__mavikordCloseRequested!()).toBe(true);
  await tick();
  await tick();
  const asked = calls.find(([c]) => c === "plugin:dialog|message")?.[1] as { message: string; title: string; okLabel: string };
  expect(asked).toMatchObject({ title: "Copy in progress", okLabel: "Close" });
  expect(asked.message).toMatch(/^Cards are being copied\. If Mavikord closes now, the copy stops/);
  expect(calls.map(([c]) => c)).toContain("plugin:window|destroy");
  hub.emit("offload-queue", { entries: [], running: false, pauseAfter: false });
  expect(window.__mavikordCloseRequested!()).toBe(false);
});
