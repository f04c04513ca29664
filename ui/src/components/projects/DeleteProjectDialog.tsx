import type { Project } from "../../bindings";
import { useProjectStore } from "../../stores/project-store";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "../ui/alert-dialog";
import { Button } from "../ui/button";

export function DeleteProjectDialog({ project, onClose }: { project: Project | null; onClose: () => void }) {
  const deleteProject = useProjectStore((s) => s.deleteProject);
  const name = project?.name ?? "";

  return (
    <AlertDialog open={project !== null} onOpenChange={(open) => !open && onClose()}>
      <AlertDialogContent data-dialog="delete-project" dir="ltr">
        <div className="space-y-2">
          <AlertDialogTitle>Delete project?</AlertDialogTitle>
          <AlertDialogDescription className="break-words">
            This will permanently delete{" "}
            <strong className="font-semibold text-foreground">
              <bdi>{name}</bdi>
            </strong>{" "}
            and all its files. This action cannot be undone.
          </AlertDialogDescription>
        </div>
        <div className="flex justify-end gap-2">
          <AlertDialogCancel asChild>
            <Button variant="outline">Cancel</Button>
          </AlertDialogCancel>
          <AlertDialogAction asChild>
            <Button
              variant="destructive"
              onClick={() => {
                if (project) void deleteProject(project.id);
                onClose();
              }}
            >
              Delete
            </Button>
          </AlertDialogAction>
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
}
