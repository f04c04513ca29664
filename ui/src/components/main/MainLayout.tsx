import { useEffect, useLayoutEffect, useRef } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import { commands } from "../../bindings";
import { executeCommand } from "../../lib/command-registry";
import { commandContext } from "../../lib/interface-commands";
import { log } from "../../lib/log";
import { shortcutAction } from "../../lib/shortcuts";
import { useProjectStore } from "../../stores/project-store";
import { useUiStore } from "../../stores/ui-store";
import { CloudSidebar } from "../cloud/CloudSidebar";
import { PreviewPane } from "../preview/PreviewPane";
import { FirstProjectScreen } from "../projects/FirstProjectScreen";
import { ProjectsSidebar } from "../projects/ProjectsSidebar";
import { AgentPane } from "./AgentPane";

/** Ctrl+1, Ctrl+2 and Ctrl+, anywhere in the page, the terminal included; once per press. */
function useShortcuts() {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      const action = shortcutAction(e);
      if (!action) return;
      e.preventDefault();
      if (e.repeat) return;
      const ui = useUiStore.getState();
      if (action === "toggle-left") ui.toggleLeftSidebar();
      else if (action === "toggle-right") ui.toggleRightSidebar();
      else void executeCommand("open-preferences", commandContext());
    };
    // Capture: before any focused widget sees the key.
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, []);
}

/** Loads the list on every showing and restores the last active project once it is there. */
function useProjectStartup() {
  const loading = useProjectStore((s) => s.loading);
  const hasProjects = useProjectStore((s) => s.projects.length > 0);
  const restored = useRef(false);

  // Before the first paint, so an empty store shows "Loading..." rather than a flash of the
  // first-project screen.
  useLayoutEffect(() => {
    void useProjectStore.getState().loadProjects();
  }, []);

  useEffect(() => {
    if (restored.current || loading || !hasProjects) return;
    restored.current = true;
    void (async () => {
      try {
        const prefs = await commands.loadPreferences();
        if (prefs.status === "error") {
          log.warn("Failed to load preferences", { error: prefs.error });
          return;
        }
        const id = prefs.data.last_active_project_id;
        const store = useProjectStore.getState();
        if (id && store.projects.some((p) => p.id === id)) store.setActiveProject(id);
      } catch (error) {
        log.warn("Failed to restore the last active project", { error });
      }
    })();
  }, [loading, hasProjects]);
}

function Workbench() {
  const leftVisible = useUiStore((s) => s.leftSidebarVisible);
  const rightVisible = useUiStore((s) => s.rightSidebarVisible);
  const activeProject = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);

  return (
    <PanelGroup direction="horizontal" className="size-full" data-testid="workbench-panels">
      {leftVisible && (
        <>
          <Panel id="left" order={1} defaultSize={10} minSize={5} maxSize={20} data-testid="left-panel" className="flex flex-col border-r border-border bg-sidebar text-sidebar-foreground">
            <ProjectsSidebar />
            <div className="h-px shrink-0 bg-border" role="separator" />
            <CloudSidebar />
          </Panel>
          <PanelResizeHandle disabled className="w-px" />
        </>
      )}
      <Panel id="centre" order={2} defaultSize={30} minSize={15} data-testid="centre-panel">
        <AgentPane />
      </Panel>
      {rightVisible && (
        <>
          <PanelResizeHandle className="w-1 bg-transparent transition-colors hover:bg-border data-[resize-handle-state=drag]:bg-qv/40" />
          <Panel id="right" order={3} defaultSize={60} minSize={30} maxSize={80} data-testid="right-panel" className="border-l border-border">
            <PreviewPane project={activeProject} />
          </Panel>
        </>
      )}
    </PanelGroup>
  );
}

/** The workbench: the projects, the active project's agent and its preview. */
export function MainLayout() {
  const loading = useProjectStore((s) => s.loading);
  const empty = useProjectStore((s) => s.projects.length === 0);
  useShortcuts();
  useProjectStartup();

  return (
    <div data-screen="main" className="flex size-full min-h-0 flex-col bg-background">
      {loading ? (
        <div className="flex flex-1 items-center justify-center">
          <p className="text-sm text-muted-foreground">Loading...</p>
        </div>
      ) : empty ? (
        <FirstProjectScreen />
      ) : (
        <Workbench />
      )}
    </div>
  );
}
