// Pure rules of deploys as the interface shows them: site names, hosts, elapsed times, the
// bounded job log and the notice text for each deploy error.
import type { DeployError, DeployKind, Project } from "../bindings";

/** The service's public domain of managed sites and cloud workspaces. */
export const SITE_DOMAIN = "zorvik.site";
/** Fly.io's public domain of apps. */
export const FLY_APP_DOMAIN = "fly.dev";

/** Where a deploy goes: a managed site of the service, or an app in the user's Fly.io account. */
export type DeployTargetKind = DeployKind;

export const NAME_MAX_LENGTH = 56;
export const JOB_LOG_LIMIT = 500;

/**
 * The name a typed text deploys under: lower case, every run of characters other than a-z and
 * 0-9 turned into one "-", one "-" dropped at each end, then cut to 56 characters. A "-" left
 * at the end by the cut goes too, so every name is a DNS label.
 */
export function normalizeDeployName(raw: string): string {
  let name = raw.toLowerCase().replace(/[^a-z0-9]+/g, "-");
  if (name.startsWith("-")) name = name.slice(1);
  name = name.slice(0, NAME_MAX_LENGTH);
  if (name.endsWith("-")) name = name.slice(0, -1);
  return name;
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

const DNS_LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

/** One lower-case DNS label: what a site name or app name must be to become a host. */
export function isSiteName(name: string): boolean {
  return DNS_LABEL.test(name);
}

/**
 * The secure address of a site or app, or null when `name` is no DNS label. The address is
 * parsed back and its host compared, so no text in `name` can point anywhere else.
 */
export function siteUrl(kind: DeployTargetKind, name: string): string | null {
  if (!isSiteName(name)) return null;
  const host = hostFor(kind, name);
  let url: URL;
  try {
    url = new URL(`https://${host}/`);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.hostname !== host || url.port !== "" || url.username !== "") return null;
  return url.href;
}

/** How a project's link was made; "unknown" for links recorded before the kind was. */
export type LinkKind = DeployTargetKind | "unknown";

export function linkKindOf(project: Project): LinkKind | null {
  if (!project.deployed_slug) return null;
  return project.deployed_kind ?? "unknown";
}

/** What a deploy form shows for one linked project. */
export type FormLink = {
  project: Project;
  name: string;
  kind: LinkKind;
  /** The link's host in this form's domain, shown as text. */
  host: string;
  /** The address the link opens; null when the name is no DNS label. */
  url: string | null;
  /** A removal runs only after the user confirmed what it removes and where. */
  confirmRemoval: boolean;
};

function formLink(form: DeployTargetKind, project: Project): FormLink | null {
  const kind = linkKindOf(project);
  if (kind === null || (kind !== "unknown" && kind !== form)) return null;
  const name = project.deployed_slug!;
  return { project, name, kind, host: hostFor(form, name), url: siteUrl(form, name), confirmRemoval: kind === "unknown" };
}

/**
 * What a form lists under "Deployed Sites": the links of its own kind, and those of unknown
 * kind; a link made by the other form is never listed, so it is never acted on from here.
 */
export function formLinks(form: DeployTargetKind, projects: readonly Project[]): FormLink[] {
  return projects.flatMap((p) => formLink(form, p) ?? []);
}

/**
 * The active project's link as a form sees it: `redeploy` when the form offers "Deploy to
 * <host>", which is when it made the link, or for a link of unknown kind in the managed form
 * (the service only finds the user's own site of that name; nothing else is touched). Else
 * `other`: the form offers a new name, so an own-account deploy never reuses an app of that
 * name on a guess.
 */
export function currentLink(
  form: DeployTargetKind,
  project: Project,
): { mode: "redeploy"; link: FormLink } | { mode: "other"; kind: LinkKind; name: string } | { mode: "none" } {
  const kind = linkKindOf(project);
  if (kind === null) return { mode: "none" };
  const offered = kind === form || (kind === "unknown" && form === "managed");
  if (offered && isSiteName(project.deployed_slug!)) return { mode: "redeploy", link: formLink(form, project)! };
  return { mode: "other", kind, name: project.deployed_slug! };
}

/** The sentence that names exactly what a removal takes down, and where. */
export function removalText(form: DeployTargetKind, link: FormLink): string {
  return form === "managed"
    ? `This deletes the ${SITE_DOMAIN} workspace “${link.name}” in your zorvik account and unlinks ${link.project.name}.`
    : `This destroys the Fly.io app “${link.name}” in your own Fly.io account and unlinks ${link.project.name}.`;
}

/** Whole seconds since `startedAt`: "59s", "2m 5s". */
export function formatElapsed(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

/** A job's time: running, up to `now`; finished, fixed at its end. */
export function jobDuration(job: { startedAt: number; finishedAt?: number }, now: number): string {
  return formatElapsed(job.startedAt, job.finishedAt ?? now);
}

/** The clock time a job started at, to the second (two jobs of one name a minute apart differ). */
export function startTime(startedAt: number, locale?: string): string {
  return new Date(startedAt).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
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
