import { Loader } from "lucide-react";
import { cn } from "../../lib/cn";

/**
 * Eight spokes turned a spoke at a time: the page draws eight frames a second for it instead
 * of one every display frame, which matters where the window is drawn without a GPU (measured:
 * a smooth spinner slowed a starting dev server beside it by a fifth). Hidden from assistive
 * technology unless it is the only sign of a state, then `label` names it.
 */
export function Spinner({ className, label }: { className?: string; label?: string }) {
  return (
    <Loader
      {...(label ? { "aria-label": label } : { "aria-hidden": true })}
      className={cn("size-4 animate-[spin_1s_steps(8)_infinite]", className)}
    />
  );
}
