// How the cloud sidebar reads a workspace's machine state.
import { hostFor, siteUrl } from "./deploy";

export type StateDot = "green" | "yellow" | "muted" | "red" | "none";

export type MachineStateView = {
  dot: StateDot;
  /** A start or stop is under way at the service: a spinner replaces the menu. */
  transitional: boolean;
  canStart: boolean;
  canStop: boolean;
};

export function machineStateView(state: string): MachineStateView {
  switch (state) {
    case "started":
      return { dot: "green", transitional: false, canStart: false, canStop: true };
    case "starting":
    case "stopping":
      return { dot: "yellow", transitional: true, canStart: false, canStop: false };
    case "stopped":
    case "pending":
      return { dot: "muted", transitional: false, canStart: true, canStop: false };
    case "error":
      return { dot: "red", transitional: false, canStart: false, canStop: false };
    default:
      return { dot: "none", transitional: false, canStart: false, canStop: false };
  }
}

/** A workspace is served under its slug, like a managed site. */
export function workspaceHost(slug: string): string {
  return hostFor("managed", slug);
}

/** The workspace's secure address, or null when its slug is no DNS label. */
export function workspaceUrl(slug: string): string | null {
  return siteUrl("managed", slug);
}
