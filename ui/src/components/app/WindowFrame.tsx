import type { ReactNode } from "react";
import { TitleBar } from "../titlebar/TitleBar";

/**
 * The frameless window's content: the title bar on every screen (it is the only way to move,
 * minimise or close the window with the mouse), the screen below it.
 */
export function WindowFrame({ workbench = false, children }: { workbench?: boolean; children: ReactNode }) {
  return (
    <div className="flex h-screen w-screen flex-col overflow-hidden bg-background">
      <TitleBar workbench={workbench} />
      <div data-region="screen" className="relative min-h-0 flex-1">{children}</div>
    </div>
  );
}
