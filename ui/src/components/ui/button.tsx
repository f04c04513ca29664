import { cva, type VariantProps } from "class-variance-authority";
import { forwardRef, type ButtonHTMLAttributes } from "react";
import { cn } from "../../lib/cn";

export const buttonVariants = cva(
  [
    "cursor-pointer inline-flex items-center justify-center rounded-md font-medium whitespace-nowrap",
    "transition-colors disabled:pointer-events-none disabled:opacity-50",
  ],
  {
    variants: {
      variant: {
        primary: "bg-primary text-primary-foreground hover:bg-primary/90 shadow-sm",
        brand: "bg-qv text-white hover:bg-qv-hover shadow-sm",
        outline: "border border-border bg-background hover:bg-accent hover:text-accent-foreground shadow-xs",
        ghost: "hover:bg-accent hover:text-accent-foreground",
        // The dark theme's destructive red is light: dark text keeps its contrast on it.
        destructive: "bg-destructive text-white hover:bg-destructive/90 shadow-sm dark:text-neutral-950",
        link: "text-qv underline-offset-4 hover:underline dark:text-qv-dark-light",
      },
      size: {
        sm: "h-8 px-3 text-xs gap-1.5",
        md: "h-9 px-4 text-sm gap-2",
        lg: "h-11 px-5 text-sm gap-2.5",
        // Square icon buttons of the title bar, the sidebars and the pane headers.
        icon: "size-6 gap-0 rounded-sm p-0",
        "icon-md": "size-8 gap-0 p-0",
      },
    },
    defaultVariants: { variant: "primary", size: "md" },
  },
);

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & VariantProps<typeof buttonVariants>;

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant, size, className, type = "button", ...props },
  ref,
) {
  return <button ref={ref} type={type} className={cn(buttonVariants({ variant, size }), className)} {...props} />;
});
