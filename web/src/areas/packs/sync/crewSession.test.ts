// Crew online as the panel runs it, against the loopback relay: one read at a time, quiet reads
// that stay quiet, and a read the user asked for that always answers.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startRelay, type FakeRelay } from "../../../../e2e/fakes/relay.mjs";
import { installFakeProgram, program } from "../../../job/write/fakeProgram";
import { relaySwitchOn } from "../../../crew/relay/operations";
import { makeIdentity } from "../signing";
import { normaliseSecurity } from "../security";
import type { CurrentShoot } from "../context";
import { crewNote, openSession, readCrew, relayHost, session } from "./crewSession";

let relay: FakeRelay;
const app: Record<string, string> = {};
const secrets: Record<string, string> = {};

beforeAll(async () => {
  installFakeProgram();
  relay = await startRelay();
  program.answers = {
    load_app_file: (a) => app[a.name as string] ?? null,
    save_app_file: (a) => void (app[a.name as string] = a.contents as string),
    crew_relay_save: (a) => void (secrets[a.shootId as string] = a.secret as string),
    crew_relay_load: (a) => secrets[a.shootId as string] ?? null,
  };
  await relaySwitchOn("S1", await makeIdentity("Pat", "coordinator"), relay.url, relayHost);
});
afterAll(() => relay.close());

const shoot: CurrentShoot = {
  shootId: "S1", name: "Dunes", production: "Wild Coast", productionId: "", from: "", to: "", folderProvider: "", folder: "", members: [],
  security: normaliseSecurity(undefined), ownerFingerprint: "", keyVersion: 1, packName: "", version: 1, issued: "", clientPlaces: null,
  branding: null, relay: { url: "", relayId: "" }, days: [], timeZone: "",
};

describe("the crew panel's reads", () => {
  it("runs one read at a time, answers a read asked for, and keeps automatic reads quiet", async () => {
    await openSession(shoot);
    expect(session.value?.secret).not.toBeNull();
    crewNote.value = null;
    const first = readCrew(false);
    expect(await readCrew(false)).toBeNull();
    expect((await first)?.added).toBe(0);
    expect(crewNote.value).toEqual({ text: "Nothing new.", warn: false });
    crewNote.value = null;
    relay.switches.failNth = relay.requests.length + 1;
    expect(await readCrew(true)).toBeNull();
    expect(crewNote.value).toBeNull();
    relay.switches.failNth = relay.requests.length + 1;
    await readCrew(false);
    expect(crewNote.value).toEqual({ text: "Couldn't read the crew items: Relay fault injected.", warn: true });
    relay.switches.failNth = 0;
  });
});
