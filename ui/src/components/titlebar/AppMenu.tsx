import * as MenuPrimitive from "@radix-ui/react-dropdown-menu";
import { ChevronLeft, ChevronRight, Menu } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { acceleratorLabel, menuModel, NOT_ON_LINUX, runMenuAction, runStandardItem, type MenuEntry, type StandardItem } from "../../actions/app-menu";
import { cn } from "../../lib/cn";
import { direction } from "../../lib/language";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "../ui/dropdown-menu";

function Row({ text, accelerator }: { text: string; accelerator: string | undefined }): ReactNode {
  return (
    <>
      <span className="flex-1">{text}</span>
      {/* The gap takes the page's direction; only the label is left to right. */}
      {accelerator && (
        <span className="ms-6 text-xs tracking-wide text-muted-foreground in-data-[highlighted]:text-accent-foreground/75">
          <span dir="ltr">{acceleratorLabel(accelerator)}</span>
        </span>
      )}
    </>
  );
}

/**
 * The application menu as a Linux primary menu: a button at the start of the title bar whose
 * dropdown holds the menu bar's submenus. The page handles the accelerators; the labels only
 * show them.
 */
export function AppMenu({ className }: { className?: string }) {
  const { i18n } = useTranslation();
  const dir = direction(i18n.language);
  const Onward = dir === "rtl" ? ChevronLeft : ChevronRight;
  const lastFocus = useRef<HTMLElement | null>(null);
  const pendingEdit = useRef<StandardItem | null>(null);
  const model = menuModel();

  const entry = (e: MenuEntry, i: number) => {
    if (e.kind === "separator") return <DropdownMenuSeparator key={`sep-${i}`} />;
    if (e.kind === "standard") {
      if (NOT_ON_LINUX.has(e.item)) return null;
      return (
        <DropdownMenuItem key={e.item} data-menu-item={e.item} onSelect={() => (pendingEdit.current = e.item)}>
          <Row text={e.text} accelerator={e.accelerator} />
        </DropdownMenuItem>
      );
    }
    return (
      <DropdownMenuItem key={e.id} data-menu-item={e.id} onSelect={() => void runMenuAction(e.id)}>
        <Row text={e.text} accelerator={e.accelerator} />
      </DropdownMenuItem>
    );
  };

  // A separator never begins or ends a submenu, nor follows another (left-out items).
  const entries = (items: MenuEntry[]) =>
    items
      .filter((e) => !(e.kind === "standard" && NOT_ON_LINUX.has(e.item)))
      .filter((e, i, all) => e.kind !== "separator" || (i > 0 && i < all.length - 1 && all[i - 1]!.kind !== "separator"));

  return (
    <DropdownMenu
      dir={dir}
      onOpenChange={(open) => {
        if (open) lastFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      }}
    >
      <DropdownMenuTrigger
        aria-label={model[0]!.text}
        data-testid="app-menu"
        className={cn(
          "flex size-6 cursor-pointer items-center justify-center rounded-sm hover:bg-accent data-[state=open]:bg-accent",
          className,
        )}
      >
        <Menu aria-hidden="true" />
      </DropdownMenuTrigger>
      <DropdownMenuContent
        align="start"
        data-testid="app-menu-content"
        className="min-w-48"
        onCloseAutoFocus={(e) => {
          const item = pendingEdit.current;
          if (!item) return;
          pendingEdit.current = null;
          e.preventDefault();
          lastFocus.current?.focus();
          void runStandardItem(item);
        }}
      >
        {model.map((submenu) => (
          <MenuPrimitive.Sub key={submenu.id}>
            <MenuPrimitive.SubTrigger
              data-submenu={submenu.id}
              className="relative flex cursor-pointer items-center gap-2 rounded-sm px-2 py-1.5 text-sm select-none data-[highlighted]:bg-accent data-[state=open]:bg-accent"
            >
              <span className="flex-1">{submenu.text}</span>
              <Onward className="size-3.5 text-muted-foreground" aria-hidden="true" />
            </MenuPrimitive.SubTrigger>
            <MenuPrimitive.Portal>
              <MenuPrimitive.SubContent
                sideOffset={6}
                data-testid={`app-menu-${submenu.id}`}
                className="z-50 min-w-56 overflow-hidden rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-md"
              >
                {entries(submenu.items).map(entry)}
              </MenuPrimitive.SubContent>
            </MenuPrimitive.Portal>
          </MenuPrimitive.Sub>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
