import { ExternalLink, Globe, Rocket, Trash2 } from "lucide-react";
import { useState } from "react";
import type { Project } from "../../bindings";
import { openLinkInBrowser } from "../../lib/browser";
import {
  chooseDeployName,
  currentLink,
  domainFor,
  formLinks,
  NAME_MAX_LENGTH,
  removalText,
  type DeployTargetKind,
  type FormLink,
  type LinkKind,
} from "../../lib/deploy";
import { deployTo, isProjectDeploying, removeDeployedSite, useDeployStore } from "../../stores/deploy-store";
import { useProjectStore } from "../../stores/project-store";
import { Button } from "../ui/button";
import { Input } from "../ui/input";
import { Popover, PopoverContent, PopoverTrigger } from "../ui/popover";
import { Spinner } from "../ui/spinner";
import { Tooltip } from "../ui/tooltip";
import { DeployJobsPopover } from "./DeployJobsPopover";

const FORM_TEXT: Record<DeployTargetKind, { title: string; intro: string; placeholder: string; switchTo: string }> = {
  managed: {
    title: `Deploy to ${domainFor("managed")}`,
    intro: "Choose a subdomain for your live site.",
    placeholder: "mysite",
    switchTo: "Use my own Fly.io account instead",
  },
  own: {
    title: "Deploy to Fly.io",
    intro: "Deploy to your own Fly.io account. Choose an app name.",
    placeholder: "my-app",
    switchTo: `Deploy to ${domainFor("managed")} instead`,
  },
};

function DeployingLabel() {
  return (
    <>
      <Spinner className="size-3.5" />
      Deploying...
    </>
  );
}

const KIND_TEXT: Record<LinkKind, string> = {
  managed: `a ${domainFor("managed")} site`,
  own: "an app in your own Fly.io account",
  unknown: "a site or app of unknown kind (deployed by an earlier version)",
};

function DeployedSites({ form }: { form: DeployTargetKind }) {
  const projects = useProjectStore((s) => s.projects);
  const [removing, setRemoving] = useState<ReadonlySet<string>>(new Set());
  // The link of unknown kind whose removal waits for the user's confirmation.
  const [confirming, setConfirming] = useState<string | null>(null);
  const deployed = formLinks(form, projects);
  if (deployed.length === 0) return null;

  const remove = async (project: Project) => {
    setConfirming(null);
    setRemoving((s) => new Set(s).add(project.id));
    try {
      await removeDeployedSite(form, project);
    } finally {
      setRemoving((s) => {
        const next = new Set(s);
        next.delete(project.id);
        return next;
      });
    }
  };

  return (
    <>
      <div className="-mx-4 my-3 h-px bg-border" role="separator" />
      <h4 className="mb-1.5 text-xs font-medium tracking-wide text-muted-foreground uppercase">Deployed Sites</h4>
      <ul className="space-y-0.5" aria-label="Deployed Sites">
        {deployed.map((link: FormLink) => {
          const { project: p, host } = link;
          const busy = removing.has(p.id);
          return (
            <li key={p.id} className="rounded-md py-0.5" data-link-kind={link.kind}>
              <div className="flex items-center gap-2">
                <Globe className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
                <Tooltip label={`${host} — ${p.name}`}>
                  {link.url ? (
                    <a
                      href={link.url}
                      target="_blank"
                      rel="noreferrer"
                      onClick={(e) => openLinkInBrowser(e, host)}
                      className="min-w-0 flex-1 cursor-pointer truncate text-sm text-qv hover:underline dark:text-qv-dark-light"
                    >
                      {host}
                    </a>
                  ) : (
                    // Not a host name: shown, never opened.
                    <span className="min-w-0 flex-1 truncate text-sm" data-testid="deployed-site-name">
                      {link.name}
                    </span>
                  )}
                </Tooltip>
                <Tooltip label={`Remove ${host}`}>
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={`Remove ${host}`}
                    disabled={busy}
                    className="text-muted-foreground hover:text-destructive"
                    onClick={() => (link.confirmRemoval ? setConfirming(p.id) : void remove(p))}
                  >
                    {busy ? <Spinner className="size-3.5" /> : <Trash2 className="size-3.5" />}
                  </Button>
                </Tooltip>
              </div>
              {link.kind === "unknown" && (
                <p className="ms-5.5 text-xs text-muted-foreground">Kind unknown: deployed by an earlier version</p>
              )}
              {confirming === p.id && (
                <div role="group" aria-label={`Confirm removal of ${link.name}`} className="mt-1 ms-5.5 space-y-1.5">
                  <p className="text-xs">{removalText(form, link)}</p>
                  <div className="flex gap-1.5">
                    <Button size="sm" variant="outline" className="h-6 px-2 text-xs" onClick={() => setConfirming(null)}>
                      Cancel
                    </Button>
                    <Button size="sm" variant="destructive" className="h-6 px-2 text-xs" onClick={() => void remove(p)}>
                      Remove
                    </Button>
                  </div>
                </div>
              )}
            </li>
          );
        })}
      </ul>
    </>
  );
}

/**
 * Puts the active project online: as a managed site of the service, or as an app in the
 * user's own Fly.io account. One form is shown at a time; the popover switches between them.
 */
export function DeployControl({ project }: { project: Project }) {
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<DeployTargetKind>("managed");
  const [typed, setTyped] = useState("");
  // A start on its way (the own-account sign-in check included): a second one is not offered.
  const [starting, setStarting] = useState(false);
  const hasJobs = useDeployStore((s) => s.jobs.length > 0);
  const deploying = useDeployStore((s) => isProjectDeploying(s.jobs, project.id));
  const busy = deploying || starting;
  const text = FORM_TEXT[form];
  const domain = domainFor(form);
  const current = currentLink(form, project);
  // Linked by the other form (or of unknown kind): the name is typed, never taken from the
  // project, which would often be the linked name itself.
  const { name, preview } = chooseDeployName(typed, current.mode === "other" ? undefined : project.slug);

  const deploy = async (deployName: string) => {
    if (deployName === "" || busy) return;
    setStarting(true);
    try {
      if (await deployTo(form, project, deployName)) {
        setOpen(false);
        setTyped("");
      }
    } finally {
      setStarting(false);
    }
  };

  const redeploy = (slug: string) => {
    setOpen(false);
    void deploy(slug);
  };

  return (
    <div className="flex items-center gap-1" data-testid="deploy-control">
      <Popover open={open} onOpenChange={setOpen}>
        <Tooltip label={form === "managed" ? `Deploy to ${domain}` : "Deploy to Fly.io"} side="bottom">
          <PopoverTrigger asChild>
            <Button size="sm" disabled={busy} className="h-7 bg-qv-green px-2.5 text-qv-dark hover:bg-qv-green-hover">
              {busy ? (
                <DeployingLabel />
              ) : (
                <>
                  <Rocket className="size-3.5" aria-hidden="true" />
                  Deploy
                </>
              )}
            </Button>
          </PopoverTrigger>
        </Tooltip>
        <PopoverContent align="end" dir="ltr" className="w-80 p-4" aria-label={text.title}>
          <h3 className="mb-1 flex items-center gap-1.5 text-sm font-semibold">
            {text.title}
            {form === "own" && <ExternalLink className="size-3.5 text-muted-foreground" aria-hidden="true" />}
          </h3>
          {current.mode === "redeploy" ? (
            <>
              <p className="mb-3 text-xs text-muted-foreground">
                Current project deploys to <span className="font-medium text-foreground">{current.link.host}</span>
              </p>
              <Button key={form} autoFocus className="w-full" size="sm" disabled={busy} onClick={() => redeploy(current.link.name)}>
                {busy ? <DeployingLabel /> : `Deploy to ${current.link.host}`}
              </Button>
            </>
          ) : (
            <>
              {current.mode === "other" && (
                <p className="mb-2 text-xs text-muted-foreground" data-testid="deploy-other-link">
                  This project is linked to “{current.name}”, {KIND_TEXT[current.kind]}.
                </p>
              )}
              <p className="mb-3 text-xs text-muted-foreground">{text.intro}</p>
              <div className="flex items-center gap-1.5">
                {/* Keyed by the form: the switch link hands the focus to the new form's field. */}
                <Input
                  key={form}
                  autoFocus
                  value={typed}
                  maxLength={NAME_MAX_LENGTH}
                  placeholder={(current.mode !== "other" && project.slug) || text.placeholder}
                  autoComplete="off"
                  autoCorrect="off"
                  autoCapitalize="off"
                  spellCheck={false}
                  aria-label={form === "managed" ? "Subdomain" : "App name"}
                  className="h-8"
                  onChange={(e) => setTyped(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && name !== "") {
                      e.preventDefault();
                      void deploy(name);
                    }
                  }}
                />
                <span className="shrink-0 text-sm text-muted-foreground">.{domain}</span>
              </div>
              {preview && (
                <p className="mt-2 flex min-w-0 items-center gap-1.5 text-xs text-muted-foreground" data-testid="deploy-name-preview">
                  <Globe className="size-3.5 shrink-0" aria-hidden="true" />
                  <span className="truncate">
                    <span className="font-medium text-foreground">{name}</span>.{domain}
                  </span>
                </p>
              )}
              <Button className="mt-3 w-full" size="sm" disabled={name === "" || busy} onClick={() => void deploy(name)}>
                {busy ? <DeployingLabel /> : <span className="truncate">{`Deploy to ${name || "..."}.${domain}`}</span>}
              </Button>
            </>
          )}
          <DeployedSites form={form} />
          <button
            type="button"
            className="mt-3 cursor-pointer text-xs text-muted-foreground hover:text-foreground hover:underline"
            onClick={() => setForm(form === "managed" ? "own" : "managed")}
          >
            {text.switchTo}
          </button>
        </PopoverContent>
      </Popover>
      {hasJobs && <DeployJobsPopover />}
    </div>
  );
}
