import { commands } from "../../bindings";

type SetupAnswer = Awaited<ReturnType<typeof commands.runSetup>>;

// The run in flight, shared by every setup screen of the page. A code exchange takes the
// screen down and builds it anew while the toolchain is still being installed; the new screen
// must wait for that run, because a second `run_setup` answers success at once while the first
// goes on, which would show the workbench before the tools are there.
let inFlight: Promise<SetupAnswer> | null = null;

export function runSetupShared(): Promise<SetupAnswer> {
  if (!inFlight) {
    const run = commands.runSetup();
    inFlight = run;
    const clear = () => {
      if (inFlight === run) inFlight = null;
    };
    run.then(clear, clear);
  }
  return inFlight;
}

/** Test hook: forget a run that a test left hanging. */
export function resetSetupRun(): void {
  inFlight = null;
}
