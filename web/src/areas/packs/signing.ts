// The production identity and signed objects live with the crew model, which the relay shares.
export * from "../../crew/signing";
