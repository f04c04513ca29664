import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cn } from "../../lib/cn";
import { Tooltip } from "./tooltip";

export type IconButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & { label: string };

/** A small square icon button whose label is its accessible name and its tooltip. */
export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, className, type = "button", ...props },
  ref,
) {
  return (
    <Tooltip label={label}>
      <button
        ref={ref}
        type={type}
        aria-label={label}
        className={cn(
          "flex size-6 shrink-0 cursor-pointer items-center justify-center rounded-sm text-muted-foreground transition-colors",
          "hover:bg-accent hover:text-foreground disabled:pointer-events-none disabled:opacity-60 [&_svg]:size-3.5",
          className,
        )}
        {...props}
      />
    </Tooltip>
  );
});
