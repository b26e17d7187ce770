import { render } from "preact";
import { AREAS } from "./areas/registry";
import { chooseTransport, useTransport } from "./client/transport";
import { installAreas } from "./shell/areas";
import { App } from "./shell/App";
import { recallCutShortRun } from "./job/tagging/cutShort";
import "./styles.css";

useTransport(chooseTransport());
installAreas(AREAS);
render(<App />, document.getElementById("root")!);
void recallCutShortRun();
