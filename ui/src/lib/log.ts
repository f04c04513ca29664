// InterfaceLog: the interface's own log. It prints to the web view's console in development
// builds only; the shipped interface is silent and nothing reaches the native log.

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";
export type LogRecord = { level: LogLevel; message: string; time: string; context?: unknown };

const consoleChannel: Record<LogLevel, "debug" | "info" | "warn" | "error"> = {
  trace: "debug",
  debug: "debug",
  info: "info",
  warn: "warn",
  error: "error",
};

const developmentMode = import.meta.env.DEV && import.meta.env.MODE !== "test";
let observer: ((record: LogRecord) => void) | null = null;

/** Test hook: see every record regardless of the build mode. */
export function observeLog(fn: ((record: LogRecord) => void) | null): void {
  observer = fn;
}

function write(level: LogLevel, message: string, context?: unknown): void {
  const record: LogRecord = { level, message, time: new Date().toISOString(), context };
  observer?.(record);
  if (!developmentMode) return;
  const line = `[${record.time}] [${level.toUpperCase()}] ${message}`;
  if (context === undefined) console[consoleChannel[level]](line);
  else console[consoleChannel[level]](line, context);
}

export const log = {
  trace: (message: string, context?: unknown) => write("trace", message, context),
  debug: (message: string, context?: unknown) => write("debug", message, context),
  info: (message: string, context?: unknown) => write("info", message, context),
  warn: (message: string, context?: unknown) => write("warn", message, context),
  error: (message: string, context?: unknown) => write("error", message, context),
};
