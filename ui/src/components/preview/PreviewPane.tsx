import { Download, ExternalLink, Monitor, RefreshCw, Smartphone } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { commands, type Project } from "../../bindings";
import { openInBrowser } from "../../lib/browser";
import { cn } from "../../lib/cn";
import { log } from "../../lib/log";
import { notifyUser } from "../../lib/notify";
import { previewUrl, watchReadiness, watchReload } from "../../lib/preview-watch";
import { shell } from "../../lib/shell";
import { Spinner } from "../ui/spinner";
import { Tooltip } from "../ui/tooltip";
import { DeployControl } from "../deploy/DeployControl";
import { liveReloadOffReason, useProjectStore } from "../../stores/project-store";
import { LiveReloadNotice } from "./LiveReloadNotice";

export type ViewSize = "desktop" | "mobile";

/** What the preview frame may do: the page is the agent's work, never the app's. */
export const FRAME_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups";

function Centred({ children, testId, className }: { children: ReactNode; testId: string; className?: string }) {
  return (
    <div data-testid={testId} dir="ltr" className={cn("flex size-full items-center justify-center gap-2 bg-background text-sm text-muted-foreground", className)}>
      {children}
    </div>
  );
}

function ToolButton({
  label,
  onClick,
  selected,
  disabled,
  children,
}: {
  label: string;
  onClick: () => void;
  selected?: boolean;
  disabled?: boolean;
  children: ReactNode;
}) {
  // The toolbar lies under the title bar: its tooltips open below, off the window buttons.
  return (
    <Tooltip label={label} side="bottom">
      <button
        type="button"
        aria-label={label}
        aria-pressed={selected}
        disabled={disabled}
        onClick={onClick}
        className={cn(
          "cursor-pointer flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground transition-colors",
          "hover:bg-accent hover:text-accent-foreground disabled:pointer-events-none disabled:opacity-50",
          selected && "bg-accent text-accent-foreground",
        )}
      >
        {children}
      </button>
    </Tooltip>
  );
}

function Frame({ url, className, onLoad }: { url: string; className?: string; onLoad: () => void }) {
  return <iframe src={url} title="Preview" sandbox={FRAME_SANDBOX} onLoad={onLoad} className={cn("block border-0 bg-white", className)} />;
}

function Starting({ testId = "preview-starting", className }: { testId?: string; className?: string }) {
  return (
    <Centred testId={testId} className={className}>
      <Spinner className="size-5" />
      <span>Starting server...</span>
    </Centred>
  );
}

/** The running server's page, once it has answered: the toolbar and the frame. */
function LivePreview({
  project,
  url,
  viewSize,
  onViewSize,
  exporting,
  onExport,
}: {
  project: Project;
  url: string;
  viewSize: ViewSize;
  onViewSize: (v: ViewSize) => void;
  exporting: boolean;
  onExport: () => void;
}) {
  // Every load of the address (refresh, reload after a restart) is a new frame at the root.
  const [load, setLoad] = useState(0);
  useEffect(() => watchReload(url, () => setLoad((n) => n + 1)), [url]);
  // Until the frame in place has loaded its page, the starting state covers it.
  const frameKey = `${viewSize}-${load}`;
  const [loaded, setLoaded] = useState<string | null>(null);
  const onLoad = () => setLoaded(frameKey);
  const liveReloadOff = useProjectStore((s) => liveReloadOffReason(s, project));

  return (
    <div data-onboarding="preview-panel" data-testid="preview-ready" className="flex size-full min-h-0 flex-col bg-background">
      <div className="flex h-9 shrink-0 items-center gap-1 border-b border-border px-2">
        <ToolButton label="Desktop preview" selected={viewSize === "desktop"} onClick={() => onViewSize("desktop")}>
          <Monitor className="size-4" aria-hidden="true" />
        </ToolButton>
        <ToolButton label="Mobile preview" selected={viewSize === "mobile"} onClick={() => onViewSize("mobile")}>
          <Smartphone className="size-4" aria-hidden="true" />
        </ToolButton>
        <ToolButton label="Refresh" onClick={() => setLoad((n) => n + 1)}>
          <RefreshCw className="size-4" aria-hidden="true" />
        </ToolButton>
        <div className="min-w-0 flex-1 truncate px-2 text-center font-mono text-xs text-muted-foreground" data-testid="preview-address" dir="ltr">
          localhost:{project.port}
        </div>
        <DeployControl key={project.id} project={project} />
        <ToolButton label="Export project as ZIP" disabled={exporting} onClick={onExport}>
          {exporting ? <Spinner className="size-4" /> : <Download className="size-4" aria-hidden="true" />}
        </ToolButton>
        <ToolButton label="Open in browser" onClick={() => void openInBrowser(url, `localhost:${project.port}`)}>
          <ExternalLink className="size-4" aria-hidden="true" />
        </ToolButton>
      </div>
      {liveReloadOff && (
        <LiveReloadNotice reason={liveReloadOff} onRestart={() => void useProjectStore.getState().startGoServer(project.id)} />
      )}
      <div className="relative flex min-h-0 flex-1 flex-col">
        {viewSize === "desktop" ? (
          <Frame key={frameKey} url={url} onLoad={onLoad} className="min-h-0 w-full flex-1" />
        ) : (
          <div className="flex min-h-0 flex-1 overflow-auto bg-muted p-6" data-testid="preview-phone-area">
            <div
              data-testid="preview-phone"
              className="m-auto flex h-[700px] w-[375px] shrink-0 box-content flex-col overflow-hidden rounded-[2.5rem] border-4 border-neutral-800 bg-white shadow-2xl dark:ring-1 dark:ring-white/20"
            >
              <div className="flex h-7 shrink-0 items-start justify-center">
                <div className="h-6 w-28 rounded-b-2xl bg-neutral-800" />
              </div>
              <Frame key={frameKey} url={url} onLoad={onLoad} className="min-h-0 w-full flex-1 rounded-b-[2rem]" />
            </div>
          </div>
        )}
        {loaded !== frameKey && <Starting testId="preview-frame-loading" className="absolute inset-0" />}
      </div>
    </div>
  );
}

/** Waits for the server to answer (the poll restarts with every new address or start). */
function RunningPreview(props: Parameters<typeof LivePreview>[0]) {
  const [ready, setReady] = useState(false);
  useEffect(() => watchReadiness(props.url, () => setReady(true)), [props.url]);
  if (!ready) return <Starting />;
  return <LivePreview {...props} />;
}

/** The right panel: the active project's running development server, live. */
export function PreviewPane({ project }: { project: Project | null }) {
  const [viewSize, setViewSize] = useState<ViewSize>("desktop");
  const [exporting, setExporting] = useState(false);
  // A start in flight: the pid in the store, if any, is of the server being replaced.
  const starting = useProjectStore((s) => project !== null && (s.serverStarting[project.id] ?? 0) > 0);

  if (!project) return <Centred testId="preview-no-project">Select a project</Centred>;
  if (starting) return <Starting />;
  if (project.go_server_pid == null) return <Centred testId="preview-stopped">Start the server to preview</Centred>;

  const exportProject = async () => {
    let savePath: string | null;
    try {
      savePath = await shell.saveDialog({
        defaultPath: `${project.slug}.zip`,
        filters: [{ name: "ZIP Archive", extensions: ["zip"] }],
      });
    } catch (error) {
      log.warn("The save dialog failed", { error });
      notifyUser.error("Export failed");
      return;
    }
    if (!savePath) return;
    setExporting(true);
    try {
      const result = await commands.exportProject(project.id, savePath);
      if (result.status === "ok") notifyUser.success(`Project exported to ${savePath}`);
      else notifyUser.error("Export failed", result.error.message);
    } catch (error) {
      log.warn("Export failed", { error });
      notifyUser.error("Export failed");
    } finally {
      setExporting(false);
    }
  };

  const url = previewUrl(project.port);
  return (
    <RunningPreview
      key={`${project.id}-${url}-${project.go_server_pid}`}
      project={project}
      url={url}
      viewSize={viewSize}
      onViewSize={setViewSize}
      exporting={exporting}
      onExport={() => void exportProject()}
    />
  );
}
