import { Copy, Maximize2, Minimize2, Minus, PanelLeft, PanelLeftClose, PanelRight, PanelRightClose, Settings, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { executeCommand } from "../../lib/command-registry";
import { cn } from "../../lib/cn";
import { commandContext, zoomCommand } from "../../actions/interface-commands";
import { events } from "../../bindings";
import { Subscriptions } from "../../transport/events";
import { panelSide, usePageDirection } from "../../lib/language";
import { notifyUser } from "../../lib/notify";
import { shell } from "../../lib/shell";
import { lastWindowState, readWindowState, type WindowState } from "../../lib/window-state";
import { useProjectStore } from "../../stores/project-store";
import { useUiStore } from "../../stores/ui-store";
import { IconButton } from "../ui/icon-button";
import { AppMenu } from "./AppMenu";
import { Tooltip } from "../ui/tooltip";

// Title bar icons: 12 px at 70 % of the foreground, full colour under the pointer.
const barIcon = "text-foreground/70 hover:text-foreground [&_svg]:size-3";

/** The attribute the shell's page script turns into a window-drag region. */
export const DRAG_REGION_ATTRIBUTE = "data-zorvik-drag-region";

async function run(id: string): Promise<void> {
  const outcome = await executeCommand(id, commandContext());
  if (!outcome.success) notifyUser.error(outcome.error);
}

/** Follows the Alt key anywhere in the page (it turns maximize into full screen). */
function useAltHeld(): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const down = (e: KeyboardEvent) => e.key === "Alt" && setHeld(true);
    const up = (e: KeyboardEvent) => e.key === "Alt" && setHeld(false);
    const reset = () => setHeld(false);
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    window.addEventListener("blur", reset);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
      window.removeEventListener("blur", reset);
    };
  }, []);
  return held;
}

/** The window's maximized and full-screen state, read again whenever the page is resized. */
function useWindowState(): WindowState {
  const [state, setState] = useState(lastWindowState);
  useEffect(() => {
    let live = true;
    const read = () => {
      readWindowState().then(
        (current) => live && setState(current),
        () => {},
      );
    };
    read();
    window.addEventListener("resize", read);
    const subscriptions = new Subscriptions();
    subscriptions.add(events.onWindowFocusChanged(read));
    // Maximized and full screen can have the same size: no resize tells the one from the other.
    subscriptions.add(events.onWindowStateChanged(read));
    return () => {
      live = false;
      window.removeEventListener("resize", read);
      subscriptions.dispose();
    };
  }, []);
  return state;
}

// They reach the window's edge: the focus ring is drawn inside them, or the edge cuts it off.
const windowButton =
  "flex h-8 w-10 cursor-pointer items-center justify-center text-foreground/70 transition-colors hover:bg-accent hover:text-foreground focus-visible:-outline-offset-2 [&_svg]:size-3.5";

/**
 * Minimize, maximize or restore, and close, at the strip's end as a Linux desktop puts them. In
 * full screen there is no window to minimize or restore: one button leaves full screen.
 */
function WindowButtons({ maximized, fullscreen }: WindowState) {
  const { t } = useTranslation();
  const alt = useAltHeld();
  const zoom = async () => {
    let isFullscreen: boolean | null = null;
    try {
      isFullscreen = await shell.windowIsFullscreen();
    } catch {
      // The choice is made without the full-screen test.
    }
    await run(zoomCommand(isFullscreen, alt));
  };
  if (fullscreen) {
    const label = t("titlebar.exitFullscreen");
    return (
      <div className="flex h-full items-stretch" data-testid="window-buttons">
        <Tooltip label={label}>
          <button type="button" aria-label={label} className={windowButton} onClick={() => void run("window-exit-fullscreen")}>
            <Minimize2 aria-hidden="true" />
          </button>
        </Tooltip>
      </div>
    );
  }
  const zoomLabel = t(alt ? "titlebar.enterFullscreen" : maximized ? "titlebar.restoreWindow" : "titlebar.maximizeWindow");
  return (
    <div className="flex h-full items-stretch" data-testid="window-buttons">
      <Tooltip label={t("titlebar.minimizeWindow")}>
        <button type="button" aria-label={t("titlebar.minimizeWindow")} className={windowButton} onClick={() => void run("window-minimize")}>
          <Minus aria-hidden="true" />
        </button>
      </Tooltip>
      <Tooltip label={zoomLabel}>
        <button type="button" aria-label={zoomLabel} className={windowButton} onClick={() => void zoom()}>
          {alt ? (
            <Maximize2 aria-hidden="true" />
          ) : maximized ? (
            <Copy aria-hidden="true" className="-scale-x-100" />
          ) : (
            <Square aria-hidden="true" className="!size-3" />
          )}
        </button>
      </Tooltip>
      <Tooltip label={t("titlebar.closeWindow")}>
        <button
          type="button"
          aria-label={t("titlebar.closeWindow")}
          className={cn(windowButton, "hover:bg-destructive hover:text-white dark:hover:text-neutral-950")}
          onClick={() => void run("window-close")}
        >
          <X aria-hidden="true" />
        </button>
      </Tooltip>
    </div>
  );
}

const PANEL_TOGGLES = {
  left: { shown: { key: "titlebar.hideLeftSidebar", Icon: PanelLeftClose }, hidden: { key: "titlebar.showLeftSidebar", Icon: PanelLeft } },
  right: { shown: { key: "titlebar.hideRightSidebar", Icon: PanelRightClose }, hidden: { key: "titlebar.showRightSidebar", Icon: PanelRight } },
} as const;

/** The toggle of the panel at the row's start or end, named after the side it is on now. */
function PanelToggle({ edge, visible, onToggle, testId }: { edge: "start" | "end"; visible: boolean; onToggle: () => void; testId: string }) {
  const { t } = useTranslation();
  const side = panelSide(edge, usePageDirection());
  const { key, Icon } = PANEL_TOGGLES[side][visible ? "shown" : "hidden"];
  return (
    <IconButton label={t(key)} onClick={onToggle} data-testid={testId} data-side={side} className={barIcon}>
      <Icon aria-hidden="true" />
    </IconButton>
  );
}

/**
 * The 32 px strip at the top of every screen: the window is dragged by its bare parts and its
 * title, as a desktop's title bar is. With
 * `workbench` it carries the panel toggles and the settings button of the main layout.
 */
export function TitleBar({ title, className, workbench = false }: { title?: string; className?: string; workbench?: boolean }) {
  const { t } = useTranslation();
  const leftVisible = useUiStore((s) => s.leftSidebarVisible);
  const rightVisible = useUiStore((s) => s.rightSidebarVisible);
  const toggleLeft = useUiStore((s) => s.toggleLeftSidebar);
  const toggleRight = useUiStore((s) => s.toggleRightSidebar);
  const text = title ?? t("titlebar.default");
  // The panels exist only beside a project: the first-project screen has none to toggle.
  const panels = useProjectStore((s) => workbench && s.projects.length > 0);
  const state = useWindowState();
  // A full-screen window neither moves nor toggles maximize.
  const drag = state.fullscreen ? {} : { [DRAG_REGION_ATTRIBUTE]: "" };

  return (
    <header
      {...drag}
      data-testid="titlebar"
      data-region="titlebar"
      className={cn("relative flex h-8 w-full shrink-0 items-center border-b border-border bg-background select-none", className)}
    >
      {/* Spans over the whole strip but lets the pointer through, so the strip stays draggable. */}
      <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
        <span {...drag} className="pointer-events-auto truncate px-2 text-xs font-medium text-foreground/80" data-testid="titlebar-title">
          {text}
        </span>
      </div>
      {workbench && (
        <div className="relative z-10 flex items-center gap-0.5 ps-2">
          <AppMenu className={barIcon} />
          {panels && <PanelToggle edge="start" visible={leftVisible} onToggle={toggleLeft} testId="toggle-left-sidebar" />}
        </div>
      )}
      <div {...drag} className="h-full flex-1" />
      <div className="relative z-10 flex h-full items-center">
        {workbench && (
          <>
            <div className="flex items-center gap-0.5 pe-2">
              <IconButton label={t("titlebar.settings")} onClick={() => void run("open-preferences")} data-testid="open-settings" className={barIcon}>
                <Settings aria-hidden="true" />
              </IconButton>
              {panels && <PanelToggle edge="end" visible={rightVisible} onToggle={toggleRight} testId="toggle-right-sidebar" />}
            </div>
            <div className="h-5 w-px bg-border" aria-hidden="true" />
          </>
        )}
        <WindowButtons {...state} />
      </div>
    </header>
  );
}
