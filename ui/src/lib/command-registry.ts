// The registry of named interface commands that the title bar, the shortcuts and the menu run.
import type { ComponentType } from "react";
import { log } from "./log";

export type ToastType = "success" | "error" | "info" | "warning";

export type CommandContext = {
  /** Flips the preferences dialog: a second call closes it. */
  openPreferences: () => void;
  showToast: (message: string, type?: ToastType) => void;
};

export type InterfaceCommand = {
  id: string;
  labelKey: string;
  descriptionKey: string;
  icon?: ComponentType<{ className?: string }>;
  group?: string;
  /** A label only: no key is bound by it. */
  shortcut?: string;
  keywords?: string[];
  execute: (context: CommandContext) => void | Promise<void>;
  isAvailable?: (context: CommandContext) => boolean;
};

export type CommandOutcome = { success: true } | { success: false; error: string };

const registry = new Map<string, InterfaceCommand>();

/** Stores each command under its id; a later command with the same id replaces the earlier. */
export function registerCommands(commands: InterfaceCommand[]): void {
  for (const command of commands) registry.set(command.id, command);
}

export function registeredCommands(): InterfaceCommand[] {
  return [...registry.values()];
}

/** Test hook. */
export function clearCommands(): void {
  registry.clear();
}

export async function executeCommand(id: string, context: CommandContext): Promise<CommandOutcome> {
  const command = registry.get(id);
  if (!command) return { success: false, error: `Command '${id}' not found` };
  if (command.isAvailable && !command.isAvailable(context)) {
    return { success: false, error: `Command '${id}' is not available` };
  }
  try {
    await command.execute(context);
    return { success: true };
  } catch (e) {
    const message = e instanceof Error ? e.message : String(e);
    console.error(`[command:${id}]`, e);
    log.error(`Command ${id} failed`, { error: message });
    return { success: false, error: `Failed to execute command '${id}': ${message}` };
  }
}
