import { ExternalLink, MoreHorizontal, Play, Square, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import type { Workspace } from "../../bindings";
import { openInBrowser } from "../../lib/browser";
import { cn } from "../../lib/cn";
import { unlinkProjectsFrom } from "../../actions/workspace-links";
import { SITE_DOMAIN } from "../../lib/deploy";
import { isolate } from "../../lib/language";
import { notifyUser } from "../../lib/notify";
import { skipWhilePending } from "../../lib/pending";
import { machineStateView, workspaceHost, workspaceUrl, type StateDot } from "../../lib/workspace-states";
import { useAuthStore } from "../../stores/auth-store";
import { useWorkspaceStore } from "../../stores/workspace-store";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "../ui/alert-dialog";
import { Button } from "../ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../ui/dropdown-menu";
import { ScrollArea } from "../ui/scroll-area";
import { Spinner } from "../ui/spinner";

export const WORKSPACE_REFRESH_MS = 30_000;

const DOT_CLASS: Record<StateDot, string> = {
  green: "bg-green-500",
  yellow: "bg-yellow-500",
  muted: "bg-muted-foreground/50",
  red: "bg-red-500",
  none: "invisible",
};

function WorkspaceRow({ workspace, onDelete }: { workspace: Workspace; onDelete: (w: Workspace) => void }) {
  const actionRunning = useWorkspaceStore((s) => s.actionLoading[workspace.id] === true);
  const startWorkspace = useWorkspaceStore((s) => s.startWorkspace);
  const stopWorkspace = useWorkspaceStore((s) => s.stopWorkspace);
  const view = machineStateView(workspace.machineState);
  const url = workspaceUrl(workspace.slug);
  // A slug that is no host name is shown as itself, not dressed as an address.
  const host = url ? workspaceHost(workspace.slug) : workspace.slug;

  const change = async (action: typeof startWorkspace, failed: string) => {
    const outcome = await action(workspace.id);
    if (!outcome.ok) notifyUser.error(`${failed} ${isolate(workspace.name)}`, outcome.reason);
  };

  const open = () => {
    if (url) void openInBrowser(url, host);
  };

  return (
    <li
      data-workspace={workspace.id}
      data-state={workspace.machineState}
      className="group flex items-center gap-1.5 rounded-md py-1.5 pe-1 ps-2 hover:bg-sidebar-accent"
    >
      <div className="min-w-0 flex-1">
        <div dir="auto" title={workspace.name} className="truncate text-page-start text-sm leading-5 font-medium">
          {workspace.name}
        </div>
        <div className="flex min-w-0 items-center gap-1.5 text-xs leading-4 text-muted-foreground group-hover:text-sidebar-accent-foreground/75">
          <span
            aria-label={workspace.machineState}
            className={cn("size-1.5 shrink-0 rounded-full", DOT_CLASS[view.dot])}
          />
          <span dir="ltr" title={host} className="truncate">
            {host}
          </span>
        </div>
      </div>
      {actionRunning || view.transitional ? (
        <Spinner className="me-1 size-3.5 shrink-0 text-muted-foreground" />
      ) : (
        // Not modal: the delete dialog opens from an item, and a modal menu's clean-up would race it.
        <DropdownMenu modal={false}>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="icon" aria-label={`Actions for ${workspace.name}`} className="shrink-0 text-muted-foreground">
              <MoreHorizontal className="size-4" />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end" className="min-w-[140px]">
            {view.canStop && (
              <DropdownMenuItem onSelect={() => void change(stopWorkspace, "Failed to stop")}>
                <Square className="size-3.5" /> Stop
              </DropdownMenuItem>
            )}
            {view.canStart && (
              <DropdownMenuItem onSelect={() => void change(startWorkspace, "Failed to start")}>
                <Play className="size-3.5" /> Start
              </DropdownMenuItem>
            )}
            <DropdownMenuItem onSelect={open} disabled={url === null}>
              <ExternalLink className="size-3.5" /> Open in browser
            </DropdownMenuItem>
            <DropdownMenuItem
              className="text-destructive data-[highlighted]:text-destructive"
              onSelect={() => onDelete(workspace)}
            >
              <Trash2 className="size-3.5" /> Delete
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      )}
    </li>
  );
}

/**
 * Asks before a deletion and waits there for the service's answer. That answer may be long in
 * coming (a call ends after two minutes of silence, or five in all), so Cancel stays offered: it
 * only closes the dialog, and the deletion's outcome still arrives as a notice (the row keeps its
 * spinner meanwhile).
 */
function DeleteWorkspaceDialog({ workspace, onClose }: { workspace: Workspace | null; onClose: (w: Workspace) => void }) {
  const deleteWorkspace = useWorkspaceStore((s) => s.deleteWorkspace);
  const running = useWorkspaceStore((s) => workspace !== null && s.actionLoading[workspace.id] === true);

  const confirm = async () => {
    if (!workspace) return;
    const target = workspace;
    const outcome = await deleteWorkspace(target.id);
    if (outcome.ok) {
      unlinkProjectsFrom(target.slug);
      notifyUser.success(`Deleted ${isolate(target.name)}`);
    } else {
      notifyUser.error(`Failed to delete ${isolate(target.name)}`, outcome.reason);
    }
    onClose(target);
  };

  return (
    <AlertDialog open={workspace !== null} onOpenChange={(open) => !open && workspace && onClose(workspace)}>
      <AlertDialogContent dir="ltr" data-dialog="delete-workspace">
        <AlertDialogTitle>Delete workspace?</AlertDialogTitle>
        <AlertDialogDescription className="break-words">
          This will permanently destroy{" "}
          <strong className="font-semibold text-foreground">
            <bdi>{workspace?.name}</bdi>
          </strong>{" "}
          and
          all its data on {SITE_DOMAIN}. This action cannot be undone.
        </AlertDialogDescription>
        <div className="flex justify-end gap-2">
          <AlertDialogCancel asChild>
            <Button variant="outline" size="sm">
              Cancel
            </Button>
          </AlertDialogCancel>
          <AlertDialogAction asChild>
            <Button
              variant="destructive"
              size="sm"
              disabled={running}
              onClick={(e) => {
                // The dialog stays until the service has answered.
                e.preventDefault();
                void confirm();
              }}
            >
              {running && <Spinner className="size-3.5" />}
              Delete
            </Button>
          </AlertDialogAction>
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
}

/** The signed-in user's cloud workspaces, below the projects list. */
export function CloudSidebar() {
  // Keyed by the token: another user's sign-in link starts this user's list at once.
  const token = useAuthStore((s) => s.authState?.token ?? null);
  const workspaces = useWorkspaceStore((s) => s.workspaces);
  const loading = useWorkspaceStore((s) => s.loading);
  const listError = useWorkspaceStore((s) => s.listError);
  const [toDelete, setToDelete] = useState<Workspace | null>(null);
  const [loadedOnce, setLoadedOnce] = useState(false);

  useEffect(() => {
    if (token === null) return;
    setLoadedOnce(false);
    // A hung service holds one call, not one more every tick.
    const load = skipWhilePending(() => useWorkspaceStore.getState().loadWorkspaces().finally(() => setLoadedOnce(true)));
    void load();
    const timer = window.setInterval(() => void load(), WORKSPACE_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [token]);

  if (token === null) return null;

  const retry = () => void useWorkspaceStore.getState().loadWorkspaces();

  return (
    <section className="flex min-h-0 flex-1 flex-col" aria-label="Cloud">
      <header className="flex h-9 shrink-0 items-center gap-2 pe-1.5 ps-3">
        <h2 className="text-[11px] font-semibold tracking-wider text-muted-foreground uppercase">Cloud</h2>
        {loading && <Spinner className="size-3 text-muted-foreground" />}
      </header>
      <ScrollArea className="min-h-0 flex-1">
        {workspaces.length > 0 ? (
          <ul className="flex flex-col gap-0.5 px-1.5 pb-2" aria-label="Cloud workspaces">
            {workspaces.map((w) => (
              <WorkspaceRow key={w.id} workspace={w} onDelete={setToDelete} />
            ))}
          </ul>
        ) : (
          // Kept through a refresh, as a list is: the empty list does not blink every tick.
          loadedOnce &&
          listError === null && (
            <p dir="ltr" className="px-3 py-4 text-center text-xs leading-5 text-muted-foreground">
              No cloud workspaces yet.
              <br />
              Deploy a project to get started.
            </p>
          )
        )}
        {!loading && listError && (
          <div role="alert" dir="ltr" data-list-error={listError.kind} className="px-3 py-3 text-center text-xs leading-5">
            <p className="text-destructive">{listError.text}</p>
            {workspaces.length > 0 && <p className="text-muted-foreground">Showing the last list loaded.</p>}
            {listError.kind === "signed-out" ? (
              <Button
                variant="outline"
                size="sm"
                className="mt-1.5 h-6 px-2 text-xs"
                onClick={() =>
                  void useAuthStore
                    .getState()
                    .signOut()
                    .then((failure) => failure !== null && notifyUser.error("Failed to sign out", failure))
                }
              >
                Sign in again
              </Button>
            ) : (
              <Button variant="outline" size="sm" className="mt-1.5 h-6 px-2 text-xs" onClick={retry}>
                Retry
              </Button>
            )}
          </div>
        )}
      </ScrollArea>
      <DeleteWorkspaceDialog workspace={toDelete} onClose={(w) => setToDelete((shown) => (shown?.id === w.id ? null : shown))} />
    </section>
  );
}
