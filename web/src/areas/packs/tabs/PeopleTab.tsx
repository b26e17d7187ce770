// The People & places tab: the crew, the contacts, the places, hospitals and airstrips for evacuation.
import { state as jobState } from "../../../job/store";
import { CREW_ROLES, crewFromJob, memberId, rowId } from "../shoot";
import { } from "../store";
import { str, list, Rows } from "../fields";
import type { TabProps } from "./tab";

const PLACE_KINDS = ["location", "backup", "accommodation", "unitBase", "other"].map((k) => [k, k === "unitBase" ? "Unit base" : k[0]!.toUpperCase() + k.slice(1)] as const);
const GROUPS = ["Location", "Fixer", "Office", "Supplier", "Other"].map((g) => [g, g] as const);

export function PeopleTab({ draft, ro, set }: TabProps) {
  const fromJob = crewFromJob(list(draft.members), jobState.value.crew);
  return (
    <div>
      {fromJob.length > 0 && (
        <p>
          <button disabled={ro} title={fromJob.map((m) => str(m.name)).join(", ")}
            onClick={() => set("members", [...list(draft.members), ...fromJob])}>
            Add the job's crew ({fromJob.map((m) => str(m.name)).join(", ")})
          </button>
        </p>
      )}
      <Rows label="Crew" rows={list(draft.members)} disabled={ro} onSet={(r) => set("members", r)} make={() => ({ id: memberId(), name: "", role: "cinematographer", email: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "role", label: "Role", kind: "select", options: CREW_ROLES }, { key: "email", label: "Email" }]} />
      <Rows label="Contacts" rows={list(draft.contacts)} disabled={ro} onSet={(r) => set("contacts", r)}
        make={() => ({ id: rowId(), name: "", role: "", group: "Location", phone: "", email: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "role", label: "Role" }, { key: "group", label: "Group", kind: "select", options: GROUPS },
          { key: "phone", label: "Phone" }, { key: "email", label: "Email" }]} />
      <Rows label="Places" rows={list(draft.places)} disabled={ro} onSet={(r) => set("places", r)}
        make={() => ({ id: rowId(), name: "", lat: null, lon: null, kind: "location", note: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "lat", label: "Lat", kind: "number" }, { key: "lon", label: "Lon", kind: "number" },
          { key: "kind", label: "Kind", kind: "select", options: PLACE_KINDS }, { key: "note", label: "Note" }]} />
      <Rows label="Hospitals" rows={list(draft.hospitals)} disabled={ro} onSet={(r) => set("hospitals", r)}
        make={() => ({ id: rowId(), name: "", phone: "", hours: "", capability: "", lat: null, lon: null, billing: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "phone", label: "Phone" }, { key: "hours", label: "Hours" }, { key: "capability", label: "Capability" },
          { key: "lat", label: "Lat", kind: "number" }, { key: "lon", label: "Lon", kind: "number" }, { key: "billing", label: "Billing" }]} />
      <Rows label="Airstrips for evacuation" rows={list(draft.airstrips)} disabled={ro} onSet={(r) => set("airstrips", r)}
        make={() => ({ id: rowId(), name: "", lat: null, lon: null, dayOnly: true, lastDeparture: "", note: "" })}
        columns={[{ key: "name", label: "Name" }, { key: "lat", label: "Lat", kind: "number" }, { key: "lon", label: "Lon", kind: "number" },
          { key: "dayOnly", label: "Daylight only", kind: "check" }, { key: "lastDeparture", label: "Last departure", kind: "time" }, { key: "note", label: "Note" }]} />
    </div>
  );
}
