import { render } from "preact";
import { chooseTransport, useTransport } from "./client/transport";
import { App } from "./shell/App";
import "./styles.css";

useTransport(chooseTransport());
render(<App />, document.getElementById("root")!);
