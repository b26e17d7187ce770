// The phone link: pairing a phone and taking in its days.
import { notBuiltPanel } from "../../shell/panel";

declare module "../../shell/areas" {
  interface OverlayIds {
    phone: true;
  }
}

export const phoneArea = notBuiltPanel("phone", "Mavikord Field", "Pair a phone and take in its days.");
