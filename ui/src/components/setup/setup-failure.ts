// What a failed setup says first: its plain cause. The core's message (often a download
// address) follows as the detail.

export type SetupCause = "offline" | "unavailable" | "checksum" | "disk" | "other";

const CAUSE_TEXT: Record<SetupCause, string> = {
  offline: "Couldn't download the tools. Check your internet connection, then try again.",
  unavailable: "A tool's download server answered with an error. Try again in a while.",
  checksum: "A downloaded tool did not match its published checksum, so it was not installed. Try again.",
  disk: "Couldn't write the tools to disk. Free some space or check that your home folder is writable, then try again.",
  other: "Setup could not finish.",
};

export function setupCause(failure: { type?: string; message?: string }): SetupCause {
  const message = failure.message ?? "";
  if (/checksum/i.test(message)) return "checksum";
  if (/no space left|disk quota|read-only file system|permission denied|failed to (write|create)/i.test(message)) return "disk";
  if (/^failed to download .*: HTTP status \d+/i.test(message)) return "unavailable";
  if (failure.type === "NetworkError" || /^failed to download|could not resolve|connection refused|timed out/i.test(message))
    return "offline";
  return "other";
}

export function setupFailureView(failure: { type?: string; message?: string }): { cause: SetupCause; text: string; detail: string } {
  const cause = setupCause(failure);
  return { cause, text: CAUSE_TEXT[cause], detail: `Setup failed: ${failure.message ?? "Unknown error"}` };
}
