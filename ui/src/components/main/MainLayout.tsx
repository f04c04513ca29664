import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Panel, PanelGroup, PanelResizeHandle, type ImperativePanelGroupHandle } from "react-resizable-panels";
import { commands } from "../../bindings";
import { log } from "../../lib/log";
import { centreMinSize, initialLayout, leftPanelLimits, leftPanelSize, rightPanelLimits } from "../../lib/panel-sizes";
import { START_DELAY_MS } from "../../lib/onboarding";
import { useOnboardingStore } from "../../stores/onboarding-store";
import { useProjectStore } from "../../stores/project-store";
import { useUiStore } from "../../stores/ui-store";
import { CloudSidebar } from "../cloud/CloudSidebar";
import { OnboardingGuide } from "../onboarding/OnboardingGuide";
import { PreferencesDialog } from "../preferences/PreferencesDialog";
import { PreviewPane } from "../preview/PreviewPane";
import { FirstProjectScreen } from "../projects/FirstProjectScreen";
import { ProjectsSidebar } from "../projects/ProjectsSidebar";
import { Button } from "../ui/button";
import { AgentPane } from "./AgentPane";

/** The last active project, made active again when it is still in the list. */
async function restoreLastActive(): Promise<void> {
  if (useProjectStore.getState().projects.length === 0) return;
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
}

/**
 * Loads the list on every showing and, once that load has ended, restores the last active
 * project. Only the loaded list counts: a project created on the first-project screen is made
 * active by its creation, and restoring it as well would start its server a second time.
 */
function useProjectStartup() {
  // Before the first paint, so an empty store shows "Loading..." rather than a flash of the
  // first-project screen.
  useLayoutEffect(() => {
    let shown = true;
    void useProjectStore
      .getState()
      .loadProjects()
      .then(() => {
        if (shown) void restoreLastActive();
      });
    return () => {
      shown = false;
    };
  }, []);
}

/**
 * The first time the workbench has projects and has loaded them, starts the guide for a user
 * who has not asked to stop seeing it; at most once per showing of the workbench.
 */
function useOnboardingStart(ready: boolean): "pending" | "started" | "completed" {
  const [decision, setDecision] = useState<"pending" | "started" | "completed">("pending");
  const asked = useRef(false);
  const shown = useRef(true);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      window.clearTimeout(timer.current);
      // A guide left running would come back with the next showing, over another screen.
      if (useOnboardingStore.getState().active) useOnboardingStore.setState({ active: false, currentStep: 0 });
    };
  }, []);
  useEffect(() => {
    if (!ready || asked.current) return;
    asked.current = true;
    void useOnboardingStore
      .getState()
      .loadOnboardingState()
      .then((completed) => {
        if (!shown.current) return;
        if (completed) return setDecision("completed");
        timer.current = window.setTimeout(() => {
          if (!shown.current) return;
          useOnboardingStore.getState().startGuide();
          setDecision("started");
        }, START_DELAY_MS);
      });
  }, [ready]);
  return decision;
}

/**
 * The window's width, and the left panel brought back to its share of it as it changes, the
 * centre keeping its share: the right panel gives up or takes the difference.
 */
function useWindowWidth(group: React.RefObject<ImperativePanelGroupHandle | null>, leftVisible: boolean): number {
  const [width, setWidth] = useState(window.innerWidth);
  // The panels take the new width's bounds as they render, and the group meets them by moving
  // the centre's edge (each maximize and restore would narrow the centre), so the layout is
  // rebuilt, once they are in place, from the one laid out for the width shown before.
  const shown = useRef({ width, layout: null as number[] | null });
  useEffect(() => {
    const onResize = () => {
      const now = shown.current;
      if (window.innerWidth === now.width) now.layout = null;
      else now.layout ??= group.current?.getLayout() ?? null;
      setWidth(window.innerWidth);
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [group]);
  useLayoutEffect(() => {
    const { layout } = shown.current;
    shown.current = { width, layout: null };
    if (!leftVisible || !layout || layout.length < 2) return;
    const left = leftPanelSize(width);
    const next = [...layout];
    next[next.length - 1] = next.at(-1)! - (left - next[0]!);
    next[0] = left;
    group.current?.setLayout(next);
  }, [group, leftVisible, width]);
  return width;
}

function Workbench() {
  const leftVisible = useUiStore((s) => s.leftSidebarVisible);
  const rightVisible = useUiStore((s) => s.rightSidebarVisible);
  const activeProject = useProjectStore((s) => s.projects.find((p) => p.id === s.activeProjectId) ?? null);
  const group = useRef<ImperativePanelGroupHandle>(null);
  const width = useWindowWidth(group, leftVisible);
  const leftLimits = leftPanelLimits(width);
  const rightLimits = rightPanelLimits(width, leftVisible);
  const layout = initialLayout(width, leftVisible, rightVisible);
  const [leftSize, centreSize, rightSize] = leftVisible ? layout : [0, ...layout];

  return (
    <PanelGroup ref={group} direction="horizontal" className="size-full" data-testid="workbench-panels">
      {leftVisible && (
        <>
          <Panel
            id="left"
            order={1}
            defaultSize={leftSize}
            minSize={leftLimits.minSize}
            maxSize={leftLimits.maxSize}
            data-testid="left-panel"
            data-region="sidebar"
            className="flex flex-col border-e border-border bg-sidebar text-sidebar-foreground"
          >
            <ProjectsSidebar />
            <div className="h-px shrink-0 bg-border" role="separator" />
            <CloudSidebar />
          </Panel>
          <PanelResizeHandle disabled tabIndex={-1} aria-label="Projects sidebar edge" className="w-px" />
        </>
      )}
      <Panel id="centre" order={2} defaultSize={centreSize} minSize={centreMinSize(width)} data-testid="centre-panel" data-region="agent">
        <AgentPane />
      </Panel>
      {rightVisible && (
        <>
          <PanelResizeHandle
            aria-label="Resize the agent and preview panes"
            data-testid="preview-handle"
            className="w-1 bg-transparent transition-colors hover:bg-border data-[resize-handle-state=drag]:bg-qv/40" />
          <Panel
            id="right"
            order={3}
            defaultSize={rightSize}
            minSize={rightLimits.minSize}
            maxSize={rightLimits.maxSize}
            data-testid="right-panel"
            data-region="preview"
            className="border-s border-border"
          >
            <PreviewPane project={activeProject} />
          </Panel>
        </>
      )}
    </PanelGroup>
  );
}

/** A first list that could not be read: not "no projects yet", and it can be asked for again. */
function ProjectsUnreadable({ reason }: { reason: string }) {
  return (
    <div dir="ltr" className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center" role="alert" data-testid="projects-error">
      <p className="max-w-md text-sm text-destructive">Couldn't load your projects: {reason}</p>
      <Button variant="outline" size="sm" onClick={() => void useProjectStore.getState().loadProjects()}>
        Retry
      </Button>
    </div>
  );
}

/** The workbench: the projects, the active project's agent and its preview. */
export function MainLayout() {
  const loading = useProjectStore((s) => s.loading);
  const empty = useProjectStore((s) => s.projects.length === 0);
  const listError = useProjectStore((s) => s.listError);
  useProjectStartup();
  const guide = useOnboardingStart(!loading && !empty);

  return (
    <div data-screen="main" data-onboarding-decision={guide} className="flex size-full min-h-0 flex-col bg-background">
      {loading ? (
        <div className="flex flex-1 items-center justify-center">
          <p dir="ltr" className="text-sm text-muted-foreground">Loading...</p>
        </div>
      ) : empty && listError !== null ? (
        <ProjectsUnreadable reason={listError} />
      ) : empty ? (
        <FirstProjectScreen />
      ) : (
        <Workbench />
      )}
      <PreferencesDialog />
      <OnboardingGuide />
    </div>
  );
}
