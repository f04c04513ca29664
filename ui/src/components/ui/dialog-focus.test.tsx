import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { AlertDialog, AlertDialogCancel, AlertDialogContent, AlertDialogTitle } from "./alert-dialog";
import { Dialog, DialogContent, DialogTitle } from "./dialog";

// Dialogs opened without a trigger (a shortcut, a menu item), one over another: closing each
// gives the focus back to what had it when it opened.
function Stacked({ alert }: { alert: boolean }) {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  const Inner = alert ? (
    <AlertDialog open={inner} onOpenChange={setInner}>
      <AlertDialogContent>
        <AlertDialogTitle>Inner</AlertDialogTitle>
        <AlertDialogCancel>Cancel</AlertDialogCancel>
      </AlertDialogContent>
    </AlertDialog>
  ) : (
    <Dialog open={inner} onOpenChange={setInner}>
      <DialogContent>
        <DialogTitle>Inner</DialogTitle>
      </DialogContent>
    </Dialog>
  );
  return (
    <>
      <button onClick={() => setOuter(true)}>open outer</button>
      <Dialog open={outer} onOpenChange={setOuter}>
        <DialogContent>
          <DialogTitle>Outer</DialogTitle>
          <input placeholder="name" />
          <button onClick={() => setInner(true)}>open inner</button>
        </DialogContent>
      </Dialog>
      {Inner}
    </>
  );
}

describe("dialog focus", () => {
  it.each([{ alert: true }, { alert: false }])("goes back where it was when a dialog closes (alert: $alert)", async ({ alert }) => {
    render(<Stacked alert={alert} />);
    fireEvent.click(screen.getByText("open outer"));
    const field = await screen.findByPlaceholderText("name");
    act(() => field.focus());
    fireEvent.click(screen.getByText("open inner"));
    await screen.findByText("Inner");
    await waitFor(() => expect(document.activeElement).not.toBe(field));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("Inner")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect(screen.getByText("Outer")).toBeTruthy();
  });
});
