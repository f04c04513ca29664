// Recovery files: emergency saves and crash records, through the recovery commands.
import { commands, type JsonValue, type RecoveryError } from "../bindings";
import { log } from "./log";

export function recoveryErrorText(error: RecoveryError): string {
  switch (error.type) {
    case "FileNotFound":
      return "File not found";
    case "ValidationError":
      return `Validation error: ${error.message}`;
    case "DataTooLarge":
      return `Data too large (max ${error.max_bytes} bytes)`;
    case "IoError":
      return `IO error: ${error.message}`;
    case "ParseError":
      return `Parse error: ${error.message}`;
  }
}

export async function saveEmergencyData(filename: string, data: JsonValue, quiet = false): Promise<void> {
  const result = await commands.saveEmergencyData(filename, data);
  if (result.status === "error") {
    const text = recoveryErrorText(result.error);
    if (!quiet) log.error("Failed to save emergency data", { filename, error: text });
    throw new Error(text);
  }
  if (!quiet) log.info("Saved emergency data", { filename });
}

export async function cleanupOldRecoveryFiles(): Promise<number> {
  const result = await commands.cleanupOldRecoveryFiles();
  if (result.status === "error") throw new Error(recoveryErrorText(result.error));
  return result.data;
}

export type CrashState = { url: string; userAgent: string; timestamp: string };
export type CrashInfo = { error: string; stack: string; componentStack?: string };

/** Stores a crash record as "crash-<epoch ms>"; a failure to store is swallowed. */
export async function saveCrashRecord(state: CrashState, crashInfo: CrashInfo, now = Date.now()): Promise<void> {
  const record = {
    timestamp: now,
    state,
    crashInfo,
    userAgent: navigator.userAgent,
    url: window.location.href,
  };
  try {
    await saveEmergencyData(`crash-${now}`, record as JsonValue, true);
  } catch (e) {
    log.warn("Failed to save crash record", { error: e instanceof Error ? e.message : String(e) });
  }
}
