import * as TooltipPrimitive from "@radix-ui/react-tooltip";
import { useState, type ComponentProps, type ReactElement, type ReactNode } from "react";
import { cn } from "../../lib/cn";

export function TooltipContent({ className, sideOffset = 6, ...props }: ComponentProps<typeof TooltipPrimitive.Content>) {
  return (
    <TooltipPrimitive.Portal>
      <TooltipPrimitive.Content
        sideOffset={sideOffset}
        className={cn(
          "z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background shadow-md select-none",
          className,
        )}
        {...props}
      />
    </TooltipPrimitive.Portal>
  );
}

/** A tooltip around one control: `<Tooltip label="Stop server"><Button …/></Tooltip>`. */
export function Tooltip({
  label,
  side,
  hidden = false,
  children,
}: {
  label: ReactNode;
  side?: ComponentProps<typeof TooltipPrimitive.Content>["side"];
  /** Kept closed meanwhile (a trigger whose own popover is open: the tip would cover it). */
  hidden?: boolean;
  children: ReactElement;
}) {
  const [open, setOpen] = useState(false);
  // Each with its own provider, so a control works wherever it is mounted.
  return (
    <TooltipPrimitive.Provider delayDuration={400}>
      <TooltipPrimitive.Root open={open && !hidden} onOpenChange={setOpen}>
        <TooltipPrimitive.Trigger asChild>{children}</TooltipPrimitive.Trigger>
        <TooltipContent side={side}>{label}</TooltipContent>
      </TooltipPrimitive.Root>
    </TooltipPrimitive.Provider>
  );
}
