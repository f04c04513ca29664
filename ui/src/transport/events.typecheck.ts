// Compiled by `tsc` only (never imported): a misspelt event helper or payload field must not
// type-check. Each line below is an error the compiler must report.
import { events } from "../bindings";

export function misspelt(): void {
  // @ts-expect-error: no such event
  void events.onDeployLogs(() => {});
  // @ts-expect-error: the payload's key is `job_id`
  void events.onDeployStatus((payload) => payload.jobId);
  // @ts-expect-error: a family needs its session id
  void events.onPtyOutput((bytes: Uint8Array) => bytes);
  // @ts-expect-error: terminal output is bytes, not text
  void events.onPtyOutput("pty-1", (text: string) => text);
}
