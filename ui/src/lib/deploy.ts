// Pure rules of deploys as the interface shows them: site names, hosts, elapsed times, the
// bounded job log and the notice text for each deploy error.
import type { DeployError } from "../bindings";

/** The service's public domain of managed sites and cloud workspaces. */
export const SITE_DOMAIN = "zorvik.site";
/** Fly.io's public domain of apps. */
export const FLY_APP_DOMAIN = "fly.dev";

/** Where a deploy goes: a managed site of the service, or an app in the user's Fly.io account. */
export type DeployTargetKind = "managed" | "own";

export const NAME_MAX_LENGTH = 56;
export const JOB_LOG_LIMIT = 500;

/**
 * The name a typed text deploys under: lower case, every run of characters other than a-z and
 * 0-9 turned into one "-", one "-" dropped at each end, then cut to 56 characters (so the
 * result may end with "-").
 */
export function normalizeDeployName(raw: string): string {
  let name = raw.toLowerCase().replace(/[^a-z0-9]+/g, "-");
  if (name.startsWith("-")) name = name.slice(1);
  if (name.endsWith("-")) name = name.slice(0, -1);
  return name.slice(0, NAME_MAX_LENGTH);
}

/**
 * The name a deploy goes under: the field's text normalised, or the project's slug when the
 * field is empty. `preview` tells whether normalising changed more than the letter case, which
 * is when the name is shown under the field.
 */
export function chooseDeployName(typed: string, projectSlug: string | undefined): { name: string; preview: boolean } {
  const raw = typed === "" ? (projectSlug ?? "") : typed;
  const name = normalizeDeployName(raw);
  return { name, preview: name !== "" && name !== raw.toLowerCase() };
}

export function domainFor(kind: DeployTargetKind): string {
  return kind === "managed" ? SITE_DOMAIN : FLY_APP_DOMAIN;
}

export function hostFor(kind: DeployTargetKind, name: string): string {
  return `${name}.${domainFor(kind)}`;
}

/** Whole seconds since `startedAt`: "59s", "2m 5s". */
export function formatElapsed(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

/** The log with `line` appended, the oldest line dropped when the limit is reached. */
export function appendLogLine(logs: readonly string[], line: string): string[] {
  const next = logs.length >= JOB_LOG_LIMIT ? logs.slice(logs.length - JOB_LOG_LIMIT + 1) : logs.slice();
  next.push(line);
  return next;
}

export type DeployErrorReport = { text: string; reloadProjects: boolean };

function messageOf(error: unknown): string {
  if (typeof error !== "object" || error === null || !("message" in error)) return "";
  const message = (error as { message: unknown }).message;
  return typeof message === "string" ? message : "";
}

/** The notice for a failed deploy start: a typed error value, or anything a call threw. */
export function deployErrorReport(error: unknown): DeployErrorReport {
  const type =
    typeof error === "object" && error !== null && "type" in error ? (error as { type: unknown }).type : undefined;
  const message = messageOf(error);
  switch (type as DeployError["type"] | undefined) {
    case "NotAuthenticated":
      return { text: "Session expired. Please sign in again.", reloadProjects: false };
    case "SlugTaken":
      return { text: message || "This name is already taken. Please choose another.", reloadProjects: false };
    case "AppNotFound":
      return { text: message || "Fly app no longer exists. Please deploy again.", reloadProjects: true };
    case "NetworkError":
      return { text: `Network error: ${message || "Connection failed"}`, reloadProjects: false };
    case "ServerError":
      return { text: `Deploy failed: ${message || "Unknown error"}`, reloadProjects: false };
    default:
      return { text: "Deploy failed. Please try again.", reloadProjects: false };
  }
}
