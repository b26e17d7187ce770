// Crew online as the panel runs it, against the loopback relay: one read at a time, quiet reads
// that stay quiet, and a read the user asked for that always answers.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startRelay, type FakeRelay } from "../../../../e2e/fakes/relay.mjs";
import { installFakeProgram, program } from "../../../job/write/fakeProgram";
import { inviteLink, joinFromInvite, relaySwitchOn } from "../../../crew/relay/operations";
import { parseSecret } from "../../../crew/relay/secret";
import { CREW_INVITE_PAGE } from "../../../crew/relay/settings";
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
    crew_relay_forget: (a) => void delete secrets[a.shootId as string],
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

  it("takes up a key pasted as an invite link at once, and lets go of one forgotten", async () => {
    await openSession({ ...shoot, shootId: "S2" });
    expect(session.value?.secret).toBeNull();
    const held = parseSecret(secrets.S1)!;
    await joinFromInvite("S2", held.relayId, inviteLink(CREW_INVITE_PAGE, held), relay.url, null, relayHost);
    expect(session.value?.shoot.shootId).toBe("S2");
    expect(session.value?.secret?.relayId).toBe(held.relayId);
    // Another shoot's key leaves this session alone; forgetting this one's takes it away.
    await relayHost.save("S3", secrets.S1);
    expect(session.value?.shoot.shootId).toBe("S2");
    await relayHost.forget("S2");
    expect(session.value?.secret).toBeNull();
  });
});
